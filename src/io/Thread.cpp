#include "io/Thread.h"

#include <pthread.h>

namespace {

// A connection thread needs little stack; small stacks let the C library keep
// more of them for reuse, which makes a thread per request cheaper.
constexpr size_t stackBytes = 1024 * 1024;

void* runThread(void* arg)
{
    std::unique_ptr<Thread> self(static_cast<Thread*>(arg));
    self->run();
    return nullptr;
}

}  // namespace

Thread::~Thread() = default;

void Thread::run() {}

int Thread::start(std::unique_ptr<Thread> thread)
{
    pthread_attr_t attr;
    int err = pthread_attr_init(&attr);
    if (err != 0)
        return err;
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_attr_setstacksize(&attr, stackBytes);
    pthread_t id;
    err = pthread_create(&id, &attr, runThread, thread.get());
    pthread_attr_destroy(&attr);
    if (err != 0)
        return err;  // the object (and its connection) goes with thread
    thread.release();  // now owned by the new thread
    return 0;
}
