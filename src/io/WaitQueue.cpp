/*
 * Keeps connections in first-come-first-served order and lets each wait until its place is low
 * enough to be served. A connection is enqueued first, then waitForService polls its position
 * until that is within the limit or the client cancels. Neither outcome removes the entry, so
 * dequeue has to follow, and that is what moves later waiters up. Each queue guards its entries
 * with its own mutex, while a separate lock covers the creation and lookup of the process's writer
 * and reader queues.
 */
#include "io/WaitQueue.h"

#include <algorithm>
#include <thread>

#include "lang/Exception.h"
#include "lang/Log.h"

// A negative capacity counts as 0, and such a queue refuses every enqueue.
WaitQueue::WaitQueue(int capacity) : capacity_(std::max(capacity, 0))
{
    entries_.reserve(static_cast<size_t>(capacity_));
}

void WaitQueue::enqueue(int connectionNumber, const String& label)
{
    // Built before the lock is taken, so copying the label does not hold up other threads.
    Waiter waiter{connectionNumber, label, std::time(nullptr)};
    std::lock_guard<std::mutex> guard(mutex_);
    if (static_cast<int>(entries_.size()) >= capacity_)
        throw Exception("too many users at the same time");
    entries_.push_back(std::move(waiter));
}

namespace {
auto numbered(int connectionNumber)
{
    return [connectionNumber](const WaitQueue::Waiter& w) { return w.connectionNumber == connectionNumber; };
}
}  // namespace

void WaitQueue::dequeue(int connectionNumber)
{
    std::lock_guard<std::mutex> guard(mutex_);
    auto it = std::find_if(entries_.begin(), entries_.end(), numbered(connectionNumber));
    if (it != entries_.end())
        entries_.erase(it);
}

int WaitQueue::position(int connectionNumber) const
{
    std::lock_guard<std::mutex> guard(mutex_);
    auto it = std::find_if(entries_.begin(), entries_.end(), numbered(connectionNumber));
    // Without a match the iterator is end(), which gives the size: with entries 7, 9, 4, number 9
    // yields 1 and number 5 yields 3.
    return static_cast<int>(it - entries_.begin());
}

int WaitQueue::count() const
{
    std::lock_guard<std::mutex> guard(mutex_);
    return static_cast<int>(entries_.size());
}

std::vector<int> WaitQueue::entries() const
{
    std::lock_guard<std::mutex> guard(mutex_);
    std::vector<int> numbers;
    numbers.reserve(entries_.size());
    for (const Waiter& w : entries_)
        numbers.push_back(w.connectionNumber);
    return numbers;
}

std::vector<WaitQueue::Waiter> WaitQueue::waiters() const
{
    std::lock_guard<std::mutex> guard(mutex_);
    return entries_;
}

namespace {
std::mutex deviceQueuesLock;
std::unique_ptr<WaitQueue> writers;
std::unique_ptr<WaitQueue> readers;
}

void WaitQueue::createDeviceQueues(int capacity)
{
    std::lock_guard<std::mutex> guard(deviceQueuesLock);
    // Each queue is tested on its own; one that exists keeps its entries and its first capacity.
    if (!readers)
        readers = std::make_unique<WaitQueue>(capacity);
    if (!writers)
        writers = std::make_unique<WaitQueue>(capacity);
}

bool WaitQueue::deviceQueuesExist()
{
    std::lock_guard<std::mutex> guard(deviceQueuesLock);
    return writers && readers;
}

// The queues are never replaced once created, so the references stay valid.
WaitQueue& WaitQueue::writerQueue()
{
    std::lock_guard<std::mutex> guard(deviceQueuesLock);
    if (!writers)
        throw Exception("internal error: no writer queue");
    return *writers;
}

WaitQueue& WaitQueue::readerQueue()
{
    std::lock_guard<std::mutex> guard(deviceQueuesLock);
    if (!readers)
        throw Exception("internal error: no reader queue");
    return *readers;
}

static void logProceed(int position, int limit)
{
    Log::get().log(2, emptyString.append("Server::waitForService ").append(position).append(" <= ").append(limit));
}

static void logCancelled() { Log::get().log(2, "Server::waitForService cancelled"); }

int waitForService(WaitQueue& queue, const WaitClient& client, int limit)
{
    Log::get().log(2, emptyString.append("Server::waitForService ").append(limit));
    int position = queue.position(client.connectionNumber);
    // Pretends the place was one worse before, so the first pass of the loop already reports the
    // rank.
    int previous = position + 1;
    if (position <= limit) {
        logProceed(position, limit);
        return 0;
    }
    for (;;) {
        if (position < previous) {
            Log::get().log(3, emptyString.append("Server::waitForService")
                                  .append(" until ")
                                  .append(limit + 1)
                                  .append(" now ")
                                  .append(position + 1));
            // With limit 1 and position 3 the rank is 2: two connections must leave before this
            // one may proceed. No queue lock is held during the call.
            if (client.rankChanged)
                client.rankChanged(position - limit);
        }
        const int pollMs = queue.pollIntervalMs();
        bool cancelled = false;
        if (client.quiet || !client.inputReadable)
            std::this_thread::sleep_for(std::chrono::milliseconds(pollMs));
        else
            cancelled = client.inputReadable(pollMs);
        previous = position;
        // Looked up again even after a cancel, but both branches below then return 1, so a cancel
        // wins over a place that came free in the same round.
        position = queue.position(client.connectionNumber);
        if (position <= limit) {
            if (cancelled) {
                logCancelled();
                return 1;
            }
            logProceed(position, limit);
            return 0;
        }
        if (cancelled) {
            logCancelled();
            return 1;
        }
    }
}
