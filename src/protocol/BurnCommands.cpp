// The commands that use a writer without a spool session: blank and burnCopy.
#include "burn/Blank.h"
#include "burn/CopyCD.h"
#include "config/Config.h"
#include "lang/Exception.h"
#include "protocol/CommandTable.h"
#include "protocol/Server.h"

namespace {

void blankCommand(Server& server, const Command& command)
{
    blank(server, command.line);
}

void burnCopyCommand(Server& server, const Command&)
{
    const Config& config = Config::get();
    if (!config.copySupport || config.CDROMs.empty())
        throw Exception("not supported");
    burnCopy(server);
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
