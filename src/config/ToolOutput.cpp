#include "config/ToolOutput.h"

#include "io/Process.h"

ToolOutput ToolOutput::run(const String& program, const ArgList& args) {
    Process process(program);
    args.addTo(process);
    process.start();
    // Nothing is written to it: a program that reads its input sees the end at once.
    process.closeStdin();
    ToolOutput output;
    while (const char* line = process.readLine(0)) {
        output.lines.emplace_back(line);
    }
    output.result = process.getResult();
    return output;
}
