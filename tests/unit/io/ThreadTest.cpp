/*
 * Checks that Thread::start runs the object it is given on another thread and destroys it after
 * run has returned; a probe reports both through variables that belong to the test.
 */
#include "io/Thread.h"

#include <atomic>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "IoTestHelpers.h"

// Records where it ran and when it was destroyed.
class Probe : public Thread {
public:
    Probe(std::atomic<int>& state, std::thread::id& ranOn) : state_(state), ranOn_(ranOn) {}
    // Gives 2 when run has finished before, and -1 when the object goes without having run.
    ~Probe() override { state_ = state_ == 1 ? 2 : -1; }
    void run() override
    {
        ranOn_ = std::this_thread::get_id();
        state_ = 1;
    }

private:
    std::atomic<int>& state_;
    std::thread::id& ranOn_;
};

TEST(Thread, RunsOnItsOwnThreadAndIsDestroyedAfterRun)
{
    std::atomic<int> state{0};
    std::thread::id ranOn;
    EXPECT_EQ(Thread::start(std::make_unique<Probe>(state, ranOn)), 0);
    // Waits past 1 as well, since that value only shows that run was reached and the destructor is
    // still to come.
    ASSERT_TRUE(waitFor([&] { return state != 0 && state != 1; }));
    EXPECT_EQ(state, 2) << "destroyed after run, not before";
    EXPECT_NE(ranOn, std::this_thread::get_id());
}

TEST(Thread, BaseRunDoesNothing)
{
    EXPECT_EQ(Thread::start(std::make_unique<Thread>()), 0);
}
