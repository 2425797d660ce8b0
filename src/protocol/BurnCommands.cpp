// The commands that use a writer without a spool session: blank and burnCopy.
#include "protocol/BurnCommands.h"

#include <string>

#include "burn/Blank.h"
#include "burn/CopyCD.h"
#include "config/Config.h"
#include "lang/Exception.h"
#include "protocol/CommandTable.h"
#include "protocol/Server.h"

String blankMode(const char* commandLine)
{
    // The added blank lets a mode at the very end of the line match, since each word is looked for
    // with a blank on both sides; "blankall" therefore asks for no mode.
    const std::string line = std::string(commandLine) + " ";
    // The order of this list decides, not that of the line: "blank session all" gives "all".
    for (const char* mode : {"all", "fast", "session"}) {
        if (line.find(std::string(" ") + mode + " ") != std::string::npos)
            return String(mode);
    }
    return String("help");
}

namespace {

void blankCommand(Server& server, const Command& command)
{
    const String mode = blankMode(command.line);
    // The job borrows mode, which lives only until this function returns.
    server.runJob("blank", [&mode](BurnJob& job, JobEvents& events) { blank(job, events, mode); });
}

void burnCopyCommand(Server& server, const Command&)
{
    const Config& config = Config::get();
    if (!config.copySupport || config.CDROMs.empty())
        throw Exception("not supported");
    server.runJob("copy", burnCopy);
}

constexpr CommandEntry entries[] = {
    {"blank", blankCommand},
    {"burnCopy", burnCopyCommand},
};

}  // namespace

CommandGroup burnCommands()
{
    return entries;
}
