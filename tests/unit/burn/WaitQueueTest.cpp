/*
 * Checks how connections line up for a limited number of devices and how free devices are handed
 * out. Numbers enter a WaitQueue through enqueue, and waitForService then blocks the calling
 * thread until the entry is far enough forward, returning 0 to proceed or 1 when input cancelled
 * the wait. Its last argument is one less than the number of devices. The tests wait for a rank
 * hint before they change the queue, because only then is it certain that the other thread has
 * seen its old place.
 */
#include "io/WaitQueue.h"

#include <gtest/gtest.h>

#include "support/WaitFor.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "burn/DeviceStatus.h"
#include "lang/Exception.h"

namespace {

// A connection in the queue: records its hints, and "types" when told to.
struct Waiter {
    // The callbacks keep a pointer to this object, so it must stay in place while its client is in
    // use. They run in the waiting thread and share typed and hints with the test thread under the
    // mutex.
    explicit Waiter(int number, bool quiet = false)
    {
        client.connectionNumber = number;
        client.quiet = quiet;
        client.inputReadable = [this](int timeoutMs) {
            std::unique_lock<std::mutex> lock(mutex);
            // Returns early once something is typed and false after the timeout. As typed is never
            // reset, input stays readable.
            return changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return typed; });
        };
        client.rankChanged = [this](int rank) {
            std::lock_guard<std::mutex> lock(mutex);
            hints.push_back("rank " + std::to_string(rank));
        };
    }
    void type()
    {
        std::lock_guard<std::mutex> lock(mutex);
        typed = true;
        changed.notify_all();
    }
    std::vector<std::string> hintsNow()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return hints;
    }

    WaitClient client;
    std::mutex mutex;
    std::condition_variable changed;
    bool typed = false;
    std::vector<std::string> hints;
};

TEST(WaitQueue, EntriesKeepArrivalOrderAndTheCapacityHolds)
{
    WaitQueue queue(3);
    queue.enqueue(5);
    queue.enqueue(7);
    // A number may be queued twice, and both entries count towards the capacity of three.
    queue.enqueue(5);
    try {
        queue.enqueue(9);
        FAIL() << "a fourth entry was accepted";
    } catch (const Exception& e) {
        EXPECT_EQ(e.message().str(), "too many users at the same time");
    }
    // Each dequeue removes one entry, the earliest with that number: 5 7 5 becomes 7 5. An unknown
    // number or an empty queue changes nothing.
    struct Step {
        int dequeue;
        std::vector<int> entries;
    } steps[] = {{42, {5, 7, 5}}, {5, {7, 5}}, {5, {7}}, {7, {}}, {7, {}}};
    for (const Step& s : steps) {
        queue.dequeue(s.dequeue);
        EXPECT_EQ(queue.entries(), s.entries) << s.dequeue;
    }
    EXPECT_EQ(queue.position(3), 0);
}

TEST(WaitQueue, WaitersMoveUpWithRankHintsAndProceedInOrder)
{
    WaitQueue queue(10);
    queue.setPollInterval(std::chrono::milliseconds(10));
    Waiter holder(1), second(2), third(3);
    for (int n : {1, 2, 3})
        queue.enqueue(n);
    // One device: only the first entry may proceed.
    EXPECT_EQ(waitForService(queue, holder.client, 0), 0);
    EXPECT_TRUE(holder.hintsNow().empty());

    std::mutex orderLock;
    std::vector<int> order;
    auto wait = [&](Waiter& w) {
        int result = waitForService(queue, w.client, 0);
        std::lock_guard<std::mutex> g(orderLock);
        // A cancelled wait is recorded as a negative number, so 2, 3 at the end also proves that
        // both proceeded.
        order.push_back(result == 0 ? w.client.connectionNumber : -w.client.connectionNumber);
    };
    std::thread t2(wait, std::ref(second)), t3(wait, std::ref(third));
    ASSERT_TRUE(waitFor([&] { return second.hintsNow().size() == 1 && third.hintsNow().size() == 1; }));
    EXPECT_EQ(second.hintsNow(), std::vector<std::string>{"rank 1"});
    EXPECT_EQ(third.hintsNow(), std::vector<std::string>{"rank 2"});

    queue.dequeue(1);
    // Joining here puts 2 into the order before 3 can be released.
    t2.join();
    ASSERT_TRUE(waitFor([&] { return third.hintsNow().size() == 2; }));
    EXPECT_EQ(third.hintsNow(), (std::vector<std::string>{"rank 2", "rank 1"}));
    queue.dequeue(2);
    t3.join();
    EXPECT_EQ(order, (std::vector<int>{2, 3}));
}

TEST(WaitQueue, InputCancelsUnlessTheClientIsQuiet)
{
    WaitQueue queue(10);
    queue.setPollInterval(std::chrono::milliseconds(10));
    Waiter holder(1), talker(2), offline(3, true);
    for (int n : {1, 2, 3})
        queue.enqueue(n);
    std::atomic<int> talkerResult{-1}, offlineResult{-1};
    std::thread t2([&] { talkerResult = waitForService(queue, talker.client, 1); });
    std::thread t3([&] { offlineResult = waitForService(queue, offline.client, 1); });
    t2.join();
    EXPECT_EQ(talkerResult, 0);  // two devices: the second entry proceeds at once
    ASSERT_TRUE(waitFor([&] { return !offline.hintsNow().empty(); }));
    EXPECT_TRUE(talker.hintsNow().empty());

    // The quiet client has input while it still waits, yet its result is 0 once 1 leaves.
    offline.type();
    queue.dequeue(1);
    t3.join();
    EXPECT_EQ(offlineResult, 0);

    // Still waiting, the connection types: the wait ends cancelled.
    Waiter late(4);
    queue.dequeue(2);
    queue.dequeue(3);
    // 5 and 6 take the two devices, so 4 is third and one place short: rank 1.
    for (int n : {5, 6, 4})
        queue.enqueue(n);
    std::atomic<int> lateResult{-1};
    std::thread t4([&] { lateResult = waitForService(queue, late.client, 1); });
    ASSERT_TRUE(waitFor([&] { return !late.hintsNow().empty(); }));
    EXPECT_EQ(late.hintsNow(), std::vector<std::string>{"rank 1"});
    late.type();
    t4.join();
    EXPECT_EQ(lateResult, 1);
}

TEST(DeviceTable, FreeEntriesAreTakenFromTheFirstAndFullFifosDoNotHoldTheDiskBack)
{
    DeviceTable table;
    // Taking an entry also marks it as used, and only the first two are considered; -1 means that
    // neither is free.
    EXPECT_EQ(table.takeFirstFree(2), 0);
    EXPECT_EQ(table.takeFirstFree(2), 1);
    EXPECT_EQ(table.takeFirstFree(2), -1);
    table[0].state = DeviceStatus::free;
    EXPECT_EQ(table.takeFirstFree(2), 0);

    // Only a writer that is writing with its fifo below 100 holds the disk back.
    struct Case {
        int state, fifo;
        bool holdsBack;
    } cases[] = {
        {DeviceStatus::writing, 99, true},  {DeviceStatus::writing, 0, true},
        {DeviceStatus::writing, 100, false}, {DeviceStatus::fixating, 10, false},
        {DeviceStatus::reserved, 10, false},
    };
    for (const Case& c : cases) {
        table.resetAll();
        // An entry well past the first, so the check has to look through the table.
        table[7].state = c.state;
        table[7].fifo = c.fifo;
        EXPECT_EQ(table.writerNeedsDisk(), c.holdsBack) << c.state << " " << c.fifo;
    }
    EXPECT_STREQ(writerStateText(DeviceStatus::writing), "<i18n>writing</i18n> (cdrecord)");
    // An unknown state gives an empty text, not a null pointer.
    EXPECT_STREQ(writerStateText(9), "");
}

}  // namespace
