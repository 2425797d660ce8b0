/*
 * Runs the setScheduler program as a separate process for each table row and compares its exit
 * code and output with the row. A test starts a sleeping child, puts real process ids in place of
 * the row's markers, runs the tool and, where the row names a class, asks the kernel for the
 * child's class and priority. The child gives the real-time classes a target that does no work of
 * its own.
 */
#include "RunTool.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

const std::string setScheduler = SETSCHEDULER_PATH;

// A process the test may change: it sleeps until the test ends it.
class Sleeper {
public:
    Sleeper()
    {
        const char* argv[] = {"sleep", "120", nullptr};
        if (::posix_spawnp(&pid_, "sleep", nullptr, nullptr, const_cast<char**>(argv), environ) != 0)
            pid_ = -1;
    }
    ~Sleeper()
    {
        // pid_ is -1 when the spawn failed, and kill() with -1 signals every process the caller
        // may signal, so this condition must stay. waitpid() reaps the child, which would
        // otherwise remain a zombie while further tests run.
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
};

// The id of a process that has ended.
pid_t goneProcess()
{
    const char* argv[] = {"true", nullptr};
    // The wait below matters as much as the spawn: until it is reaped, an ended process still
    // holds its id.
    pid_t pid = -1;
    ::posix_spawnp(&pid, "true", nullptr, nullptr, const_cast<char**>(argv), environ);
    ::waitpid(pid, nullptr, 0);
    return pid;
}

struct SchedulerCase {
    const char* name;
    std::vector<std::string> args;  // "@child", "@self" and "@gone" are replaced by process ids
    int exitCode;
    std::string output;
    // SCHED_OTHER is 0 on Linux and PriorityTooHigh checks for it, so "not checked" has to be a
    // negative value.
    int policy;  // expected class of the child afterwards, -1 when not checked
    int priority;
};

const std::vector<SchedulerCase> schedulerCases = {
    {"OwnProcessOther", {"@self", "OTHER", "0"}, 0, "", -1, 0},
    {"RoundRobin", {"@child", "RR", "97"}, 0, "", SCHED_RR, 97},
    {"FifoWithPrefixInLowerCase", {"@child", "sched_fifo", "5"}, 0, "", SCHED_FIFO, 5},
    {"Batch", {"@child", "BATCH", "0"}, 0, "", SCHED_BATCH, 0},
    {"Idle", {"@child", "IDLE", "0"}, 0, "", SCHED_IDLE, 0},
    {"NoArguments", {}, 2,
     "usage: setScheduler PID CLASS PRIORITY\n  CLASS is one of FIFO, RR, OTHER, BATCH, IDLE\n", -1, 0},
    {"BadPid", {"12x", "RR", "1"}, 2, "setScheduler: invalid process id: 12x\n", -1, 0},
    {"ZeroPid", {"0", "RR", "1"}, 2, "setScheduler: invalid process id: 0\n", -1, 0},
    {"UnknownClass", {"@child", "FAST", "1"}, 2, "setScheduler: unknown scheduling class: FAST\n", -1, 0},
    {"BadPriority", {"@child", "RR", ""}, 2, "setScheduler: invalid priority: \n", -1, 0},
    {"PriorityTooHigh", {"@child", "RR", "100"}, 2,
     "setScheduler: priority 100 is outside 1..99 for RR\n", SCHED_OTHER, 0},
    {"PriorityForOther", {"@child", "OTHER", "5"}, 2,
     "setScheduler: priority 5 is outside 0..0 for OTHER\n", -1, 0},
    {"NoSuchProcess", {"@gone", "OTHER", "0"}, 1,
     "setScheduler: sched_setscheduler(@gone, OTHER, 0) failed: No such process\n", -1, 0},
};

void PrintTo(const SchedulerCase& c, std::ostream* os) { *os << c.name; }

class SetSchedulerTest : public testing::TestWithParam<SchedulerCase> {};

TEST_P(SetSchedulerTest, SetsTheClassOrSaysWhyNot)
{
    const SchedulerCase& c = GetParam();
    // PriorityTooHigh asks for RR as well, but it expects a refusal and a child still in
    // SCHED_OTHER, so it runs without root.
    if (c.policy == SCHED_RR || c.policy == SCHED_FIFO) {
        if (::geteuid() != 0)
            GTEST_SKIP() << "real-time classes need root";
    }
    Sleeper child;
    ASSERT_GT(child.pid(), 0);
    std::string gone = std::to_string(goneProcess());
    auto fill = [&](std::string text) {
        for (auto [key, value] : {std::pair<std::string, std::string>{"@child", std::to_string(child.pid())},
                                  {"@self", std::to_string(::getpid())},
                                  {"@gone", gone}})
            if (size_t at = text.find(key); at != std::string::npos)
                text.replace(at, key.size(), value);
        return text;
    };
    std::vector<std::string> argv{setScheduler};
    for (const std::string& a : c.args)
        argv.push_back(fill(a));
    RunResult r = runTool(argv);
    EXPECT_EQ(r.exitCode, c.exitCode);
    // The expected text goes through fill() too, because a message can quote an id: "@gone" in
    // NoSuchProcess becomes the number the tool was given.
    EXPECT_EQ(r.output, fill(c.output));
    if (c.policy >= 0) {
        EXPECT_EQ(::sched_getscheduler(child.pid()), c.policy);
        sched_param param{};
        ASSERT_EQ(::sched_getparam(child.pid(), &param), 0);
        EXPECT_EQ(param.sched_priority, c.priority);
    }
}

// GoogleTest wants these names unique and made of letters and digits, which limits what a row may
// be called.
INSTANTIATE_TEST_SUITE_P(SetScheduler, SetSchedulerTest, testing::ValuesIn(schedulerCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
