#pragma once

#include <chrono>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "lang/String.h"

// What a waiting connection lends the queue wait. The queue knows connections only
// by number; watching the client and talking to it stay with the protocol session.
struct WaitClient {
    int connectionNumber = 0;
    // Who waits, as the status page names it ("tag@peer"); copied into the queue.
    String label;
    // Burning offline: the client's input is not watched, the wait just sleeps.
    bool quiet = false;
    // Waits up to the given milliseconds for client input; true when input became
    // readable (it is left unread). Empty: the wait sleeps as if quiet.
    std::function<bool(int timeoutMs)> inputReadable;
    // Tells the waiter its rank: the connections that must finish first. Empty:
    // nothing is told.
    std::function<void(int rank)> rankChanged;
};

// A first-come-first-served queue of connection numbers. An entry stands for a
// connection that waits for a service and stays while the connection uses it, so the
// first N entries are the holders of N devices or slots.
// The mutex is held only for one append, removal or lookup, never while waiting.
class WaitQueue {
public:
    // One entry as the status page shows it: copies, so that a reader never reaches
    // into the connection behind it.
    struct Waiter {
        int connectionNumber = 0;
        String label;
        time_t since = 0;
    };

    explicit WaitQueue(int capacity);

    WaitQueue(const WaitQueue&) = delete;
    WaitQueue& operator=(const WaitQueue&) = delete;

    // Appends the number with its label and the time. Throws "too many users at the
    // same time" when full.
    void enqueue(int connectionNumber, const String& label = String());
    // Removes the first entry equal to the number; later entries move up. No entry: nothing.
    void dequeue(int connectionNumber);
    // Index of the first entry equal to the number; count() when there is none.
    int position(int connectionNumber) const;
    int count() const;
    int capacity() const { return capacity_; }
    std::vector<int> entries() const;
    // Copies of every entry, in queue order.
    std::vector<Waiter> waiters() const;

    // How often a waiter looks at its position again (one second in the daemon).
    void setPollInterval(std::chrono::milliseconds interval) { pollMs_ = static_cast<int>(interval.count()); }
    int pollIntervalMs() const { return pollMs_; }

    // The writer and the reader queue of the process. Start-up creates them with
    // createDeviceQueues, which leaves queues that exist already in place.
    static void createDeviceQueues(int capacity);
    static bool deviceQueuesExist();
    static WaitQueue& writerQueue();
    static WaitQueue& readerQueue();

private:
    mutable std::mutex mutex_;
    std::vector<Waiter> entries_;
    const int capacity_;
    int pollMs_ = 1000;
};

// Waits until the client's position in the queue is at most limit (the highest
// position that may proceed). The client must already be in the queue. While it
// waits it is told its rank whenever that falls (a protocol client as "HINT rank n");
// any client input cancels the wait. Returns 0 to proceed, 1 when cancelled.
int waitForService(WaitQueue& queue, const WaitClient& client, int limit);
