#include "io/Thread.h"

#include <system_error>
#include <thread>

Thread::~Thread() = default;

void Thread::run() {}

int Thread::start(std::unique_ptr<Thread> thread)
{
    try {
        std::thread([self = std::move(thread)] { self->run(); }).detach();
    } catch (const std::system_error& e) {
        // The lambda and with it the object are gone already.
        return e.code().value();
    }
    return 0;
}
