/*
 * One mutex and one condition variable serve both directions: give sets busy_ and wakes run, and
 * run clears it and wakes whoever waits in give, finish or the destructor.
 */
#include "spool/TapWorker.h"

// thread_ is declared last, so run finds the mutex and the flags already constructed.
TapWorker::TapWorker(UploadTap& tap) : tap_(tap), thread_([this] { run(); }) {}

TapWorker::~TapWorker()
{
    {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return !busy_; });
        stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

void TapWorker::give(const void* data, size_t length)
{
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return !busy_; });
    data_ = data;
    length_ = length;
    busy_ = true;
    changed_.notify_all();
}

void TapWorker::finish()
{
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return !busy_; });
}

void TapWorker::run()
{
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return busy_ || stopping_; });
        if (!busy_)
            return;
        // The tap works without the lock; busy_ keeps give from replacing data_ and length_
        // meanwhile.
        lock.unlock();
        tap_.piece(data_, length_);
        lock.lock();
        busy_ = false;
        changed_.notify_all();
    }
}
