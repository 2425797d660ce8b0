// Every parser of tool output: cdrecord's lines (with its progress), growisofs and
// dvd+rw-format lines, mkisofs's progress, the bus scan, and the line reader that
// splits redrawn progress output.
#include "FuzzInput.h"
#include "burn/Cdrecord.h"
#include "burn/DVDplusRWLines.h"
#include "burn/MediumInfo.h"
#include "burn/MkisofsCommand.h"
#include "config/DeviceDetection.h"
#include "io/LineReader.h"
#include "lang/Exception.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<std::string> lines;
    {
        Fd fd = fuzz::pipeOf(data, size);
        LineReader reader(fd.get());
        while (const char* line = reader.readLine(0))
            lines.emplace_back(line);
    }
    MediumInfo info;
    info.reset();
    Cdrecord cdrecord(String("cdrecord"), String("0,0,0"), &info);
    GrowisofsLines growisofs(info, String("/dev/sr0"));
    for (const std::string& line : lines) {
        const char* text = line.c_str();
        try {
            cdrecord.examine(text);
        } catch (const Exception&) {
        }
        try {
            growisofs.examine(text);
        } catch (const Exception&) {
        }
        try {
            growisofs.examineBlank(text);
        } catch (const Exception&) {
        }
        GrowisofsLines::bytePercent(text);
        MkisofsLine::parse(text);
        DeviceDetection::parseScanLine(text);
        DeviceDetection::parseDeviceId(text);
    }
    cdrecord.progressMBytes();
    cdrecord.errorText();
    growisofs.finish();
    growisofs.failureText(2);
    return 0;
}
