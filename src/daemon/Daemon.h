#pragma once

#include <sys/types.h>

#include <atomic>

#include "lang/String.h"

// Start-up of the daemon and its accept loop.
class Daemon {
public:
    Daemon() = delete;

    // The whole program: command line, background, pid file, socket, user
    // switch, log, services, signals, then accepting forever.
    static int main(int argc, char** argv);

    // Reloads the configuration and creates the services when it holds no error.
    static void initServer();
    // Creates the wait queues (only when missing), the store and the accounts.
    // Called again by the status page once a configuration error has cleared.
    static void initServices();

    // Gives up root: the user's groups (initgroups), then setgid, then setuid, each
    // checked. Returns the failure's text ("Cannot switch to user ...: <call> failed:
    // <reason>"), empty when all went through.
    static String dropPrivileges(const String& user, uid_t uid, gid_t gid);
    // Reloads the configuration when its file changed since the last reload (by its
    // modification time) and logs every item that changed. Called on SIGHUP.
    static void reloadIfChanged();

    // True while the configuration holds an error; a protocol session then
    // refuses its client. The same flag as the protocol session's.
    static std::atomic<bool>& configError;
};
