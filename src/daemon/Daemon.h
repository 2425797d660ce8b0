#pragma once

#include <atomic>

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

    // True while the configuration holds an error; a protocol session then
    // refuses its client. The same flag as the protocol session's.
    static std::atomic<bool>& configError;
};
