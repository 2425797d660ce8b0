#pragma once

#include <memory>

// Base of the daemon's threads. Each object runs on a detached thread of its own,
// which owns it: when run returns, the thread destroys the object. No thread is
// ever joined.
class Thread {
public:
    Thread() = default;
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;
    virtual ~Thread();

    // The thread's work; the base class does nothing.
    virtual void run();

    // Starts thread on a new detached thread that runs it and then destroys it.
    // Returns 0, or the error number when no thread could be created; the object
    // is then destroyed at once, so that its resources (a connection) are released.
    static int start(std::unique_ptr<Thread> thread);
};
