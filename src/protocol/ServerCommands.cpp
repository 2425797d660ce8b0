// The commands that only talk: quit, noop, client, vm, system and user.
#include "lang/Log.h"
#include "protocol/CommandTable.h"
#include "protocol/Server.h"

namespace {

void quit(Server& server, const Command&)
{
    Log::get().log(3, "connection terminated by client");
    server.terminate = true;
    server.sendOK();
}

// noop, and the client's own notes ("client", "vm"), which the server ignores.
void nothing(Server& server, const Command&)
{
    server.sendOK();
}

void clientSystem(Server& server, const Command& command)
{
    if (command.count() >= 1)
        server.clientSystem = command.arg(0);
    if (command.count() >= 2)
        server.clientSystemVersion = command.arg(1);
    server.sendOK();
}

void user(Server& server, const Command& command)
{
    if (command.count() >= 1 && !(command.arg(0) == "noID")) {
        server.clientUser = command.arg(0);
        server.clientUserSet = true;
    }
    if (command.count() >= 2)
        server.clientTag = command.arg(1);
    // Derived once, for a client that does not log in; a login replaces it. An account
    // may be named "unknown": its login must not be renamed by a later "user".
    if (!server.isLoggedIn() && server.userName == "unknown") {
        String name = server.clientSystem;
        if (server.clientUserSet)
            name.append("-").append(server.clientUser);
        name.append("-").append(server.clientTag);
        server.userName = name;
    }
    server.sendOK();
}

constexpr CommandEntry entries[] = {
    {"client", nothing}, {"noop", nothing}, {"quit", quit}, {"system", clientSystem}, {"user", user}, {"vm", nothing},
};

}  // namespace

CommandGroup basicCommands()
{
    return entries;
}
