// The "burnSession" command: burns the open spool session and closes it.
#include <cstring>

#include "burn/BurnSession.h"
#include "protocol/CommandTable.h"
#include "protocol/Server.h"
#include "spool/Session.h"

namespace {

void burnSession(Server& server, const Command& command)
{
    server.requireSession();
    // The words are looked for anywhere in the line, as older clients send them.
    if (std::strstr(command.line, "multi") != nullptr)
        server.options.closeCD = false;
    if (std::strstr(command.line, "offline") != nullptr)
        server.options.burnOffline = true;
    if (command.count() == 1 && command.arg(0) == "--reserveWriterOffline") {
        // The client may go away now: nothing more is sent to it.
        server.sendOK("reserving and burning offline");
        server.quiet = true;
        server.options.burnOffline = true;
    }
    try {
        server.runJob("burn", BurnSession::burnSession);
    } catch (...) {
        server.session.reset();
        throw;
    }
    server.session.reset();
}

constexpr CommandEntry entries[] = {
    {"burnSession", burnSession},
};

}  // namespace

CommandGroup burnSessionCommands()
{
    return entries;
}
