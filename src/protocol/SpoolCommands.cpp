// newSession, openSession, closeSession, getSessionInfo and listSessions, and the
// table of the spool command group.
#include "protocol/SpoolCommands.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "lang/Exception.h"
#include "lang/Log.h"
#include "activity/ActivityTime.h"
#include "protocol/CommandTable.h"
#include "protocol/Server.h"
#include "spool/Session.h"
#include "spool/SpoolRecovery.h"
#include "spool/Store.h"

namespace {

constexpr int volumeIDLength = 32;
constexpr int maxListedSessions = 100;

// Padded to four digits: connection 7 gives "0007", connection 12345 gives "12345". The buffer
// holds any int with its sign and terminator.
String connectionSessionId(const Server& server)
{
    char id[16];
    std::snprintf(id, sizeof id, "%04d", server.connectionNumber);
    return String(id);
}

// "newSession" replaces a session of the same ID, "openSession" reopens it.
void openSession(Server& server, const Command& command, bool replace)
{
    requireArgs(command, 0, 1);
    const bool named = command.count() == 1;
    String sessionId = named ? command.arg(0) : connectionSessionId(server);
    String owner = server.userName;
    // Without a login a client works in a session of its connection only.
    if (!server.isLoggedIn()) {
        // The ":" keeps these sessions apart from those of accounts, whose stored names never
        // start with it. An ID sent by the client is dropped here.
        owner = String(":").append(server.userName);
        sessionId = connectionSessionId(server);
    }
    Store& store = spoolStore();
    const bool temporary = !server.isLoggedIn() || !named;
    // A temporary session starts empty, unless this connection made it itself: a
    // folder of that name left by anyone else is not this client's.
    const bool startEmpty =
        replace ||
        (temporary && !(server.temporarySession && *server.temporarySession == Store::sessionName(owner, sessionId)));

    // The old session is released before the new one is created: ~Session writes the info file and
    // unregisters, so reopening the same ID finds the final counters. If createSession throws, the
    // connection is left without a session.
    server.session.reset();
    server.session = store.createSession(server.waitClient(), owner, sessionId, startEmpty);
    if (temporary)
        SpoolRecovery::markTemporary(server.session->directory());

    // A connection keeps at most one temporary session. Opening one of another name removes the
    // earlier one, and its name is forgotten even if the removal fails; reopening the same one
    // keeps it.
    if (server.temporarySession && !(*server.temporarySession == server.session->name())) {
        try {
            store.removeSession(*server.temporarySession);
        } catch (const Exception& e) {
            // Another connection has opened it meanwhile: it stays theirs.
            Log::get().log(1, emptyString.append("Exception: ").append(e.message()));
        }
        server.temporarySession.reset();
    }
    // Remembered so that startEmpty recognises it when this connection opens it again.
    if (temporary)
        server.temporarySession = server.session->name();

    if (!replace) {
        server.sendTagged("HINT", "files %d", server.session->files());
        server.sendTagged("HINT", "tracks %d", server.session->tracks());
    }

    // Must come before the volume ID is set below. Burn options sent before a session is opened go
    // through this reset, so clients set them afterwards.
    server.resetOptions();
    // The default volume ID is the session ID or, without an argument, the current time. A client
    // without a login that sends "photos" on connection 7 gets "0007", since its session ID was
    // replaced above.
    std::string volume = named ? sessionId.str() : ActivityTime::minute(std::time(nullptr)).str();
    if (volume.size() > volumeIDLength)
        volume.resize(volumeIDLength);
    server.options.volumeID = String(std::move(volume));
    server.sendOK();
    server.sessionOpenTime = std::time(nullptr);
}

void newSession(Server& server, const Command& command) { openSession(server, command, true); }

void openSessionCommand(Server& server, const Command& command) { openSession(server, command, false); }

void closeSession(Server& server, const Command&)
{
    // Answers OK even when no session is open. temporarySession is kept, so this connection can
    // still reopen its temporary session with its contents.
    server.session.reset();
    server.sendOK();
}

void getSessionInfo(Server& server, const Command& command)
{
    if (command.count() != 1) {
        server.sendERR("in command %s", command.word.c_str());
        return;
    }
    Session::Counters counters = spoolStore().getSessionInfo(server.userName, command.arg(0));
    server.sendTagged("HINT", "files %d", counters.files);
    server.sendTagged("HINT", "tracks %d", counters.tracks);
    server.sendOK();
}

void listSessions(Server& server, const Command&)
{
    // The ID is passed as an argument to "%s", so a percent sign in it is not taken for a format.
    for (const String& id : spoolStore().listSessions(server.userName, maxListedSessions))
        server.sendTagged("HINT", "%s", id.c_str());
    server.sendOK();
}

constexpr CommandEntry entries[] = {
    {"closeSession", closeSession},
    {"getSessionInfo", getSessionInfo},
    {"linkFile", linkFileCommand},
    {"linkTrack", linkTrackCommand},
    {"list", listCommand},
    {"listProjects", listProjectsCommand},
    {"listSessions", listSessions},
    {"loadProject", loadProjectCommand},
    {"mkdir", mkdirCommand},
    {"newSession", newSession},
    {"openSession", openSessionCommand},
    {"putFile", putFileCommand},
    {"putFileContinue", putFileContinueCommand},
    {"putFileEnd", putFileEndCommand},
    {"putFileStart", putFileStartCommand},
    {"putTrack", putTrackCommand},
    {"remove", removeCommand},
    {"saveProject", saveProjectCommand},
};

}  // namespace

CommandGroup spoolCommands()
{
    return entries;
}

Store& spoolStore()
{
    Store* store = Store::get();
    // Turned into an exception here, so that the handlers can use the reference without a null
    // check.
    if (store == nullptr)
        throw Exception("spoolDir does not exist");
    return *store;
}

bool parseOctal(const String& text, int& value)
{
    const char* start = text.c_str();
    while (std::isspace(static_cast<unsigned char>(*start)))
        ++start;
    const char* digits = start + (*start == '+' || *start == '-' ? 1 : 0);
    // strtol returns 0 both for "0" and for text without a number, so the first digit is checked
    // by hand. "755" gives 493, "79" gives 7 because reading stops at the 9, and "89" is refused.
    if (*digits < '0' || *digits > '7')
        return false;
    // strtol sets errno on overflow but does not clear it on success, so an older ERANGE would
    // otherwise refuse a good number.
    errno = 0;
    long number = std::strtol(start, nullptr, 8);
    if (errno == ERANGE || number < INT_MIN || number > INT_MAX)
        return false;
    value = static_cast<int>(number);
    return true;
}
