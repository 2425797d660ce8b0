#pragma once

// The daemon's signal handling. The handlers only note the signal in a
// self-pipe; one ordinary thread does the work they ask for (reopening the
// log, ending the daemon), so that no handler ever waits for the log's lock.
// Crashes (SIGABRT, SIGBUS, SIGSEGV) cannot be deferred: their handler logs
// and ends the process at once.
class Signals {
public:
    Signals() = delete;

    // Installs the handlers (SIGABRT, SIGBUS, SIGHUP, SIGPIPE, SIGSEGV, SIGTERM,
    // in this order, restarting interrupted calls) and starts the thread that
    // serves them. On SIGHUP the thread reopens the log, then calls onHangup. Throws Exception when the pipe or the thread cannot be made.
    static void install(void (*onHangup)() = nullptr);
};
