/*
 * Starts real children and checks what Process does with them: arguments, results, the directory,
 * environment, signals and descriptors they start with, time-outs, clean-up and logging. The usual
 * path is to add actions for the test child, start it, read lines until nullptr and then ask for
 * the result; runChild does this in one call. Results follow one scheme: exit codes as they are,
 * 1000 plus the number of a fatal signal, 128 when the program could not be executed and 129 when
 * its directory could not be entered.
 */
#include "io/Process.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "io/Child.h"
#include "lang/Exception.h"
#include "unit/io/ProcessTestSupport.h"

namespace {

using Clock = std::chrono::steady_clock;

// Every line the child writes, then its result.
struct Outcome {
    std::vector<std::string> lines;
    int result;
};

// With separateStderr the collected lines are the child's error output alone; otherwise both
// streams arrive together. An empty directory leaves the child in the directory of the parent.
Outcome runChild(const std::vector<std::string>& actions, bool separateStderr = false,
                 const std::string& directory = "")
{
    Process p(testChild());
    // addArg takes a format, so the text goes through "%s"; a percent sign inside an action would
    // otherwise be interpreted.
    for (const std::string& a : actions)
        p.addArg("%s", a.c_str());
    p.start(directory, separateStderr);
    Outcome out;
    // The output is read to its end before the result is collected, because getResult closes the
    // pipe and would cut off a child that is still writing.
    while (const char* line = p.readLine(30))
        out.lines.push_back(line);
    out.result = p.getResult();
    return out;
}

// Counts the entries of /proc/self/fd, including the descriptor that opendir itself uses. As each
// call includes it, two counts can be compared, although each is one higher than the number open
// outside the function.
int openDescriptors()
{
    int n = 0;
    DIR* dir = opendir("/proc/self/fd");
    while (dirent* e = readdir(dir)) {
        if (e->d_name[0] != '.')
            ++n;
    }
    closedir(dir);
    return n;
}

// Descriptors above 2 that a child inherits legitimately: those this test program was
// itself given without close-on-exec.
int inheritableDescriptors()
{
    int n = 0;
    DIR* dir = opendir("/proc/self/fd");
    while (dirent* e = readdir(dir)) {
        // The descriptor of the directory stream is left out, since it exists only while this loop
        // runs.
        int fd = std::atoi(e->d_name);
        if (e->d_name[0] != '.' && fd > 2 && fd != dirfd(dir) && (fcntl(fd, F_GETFD) & FD_CLOEXEC) == 0)
            ++n;
    }
    closedir(dir);
    return n;
}

// A zombie keeps its /proc entry until it is waited for, so a missing file shows that the child
// was reaped and not merely that it ended.
bool processGone(pid_t pid)
{
    return !fileExists("/proc/" + std::to_string(pid) + "/stat");
}

class ProcessTest : public ProcessLogTest {};

TEST_F(ProcessTest, ArgumentsReachTheChildUnchanged)
{
    // No shell sees them: blanks, quotes and shell syntax stay inside one argument.
    const std::vector<std::string> args = {"two words", "", "$HOME", "a;b|c", "*", "'q' \"d\"", "-x", "\\n"};
    // The args action prints each argument after it on a line of its own in angle brackets, so
    // that even the empty one is visible, as "<>".
    std::vector<std::string> actions = {"args"};
    actions.insert(actions.end(), args.begin(), args.end());
    Outcome out = runChild(actions);
    ASSERT_EQ(out.lines.size(), args.size());
    for (size_t i = 0; i < args.size(); ++i)
        EXPECT_EQ(out.lines[i], "<" + args[i] + ">");
    EXPECT_EQ(out.result, 0);
}

TEST_F(ProcessTest, FormattedArgumentsAreKeptWhole)
{
    Process p(testChild());
    p.addArg("args");
    p.addArg("speed=%d", 8);
    // The length must not matter: 3000 characters and the two brackets come back as one line of
    // 3002.
    p.addArg("%s", std::string(3000, 'a').c_str());
    p.start();
    EXPECT_STREQ(p.readLine(30), "<speed=8>");
    EXPECT_EQ(std::string(p.readLine(30)), "<" + std::string(3000, 'a') + ">");
}

TEST_F(ProcessTest, ArgumentVectorHoldsTheProgramAnd254Arguments)
{
    Process p(testChild());
    p.addArg("args");
    // "args" is argument 1 and the loop adds 2 to 254, which fills the vector. The next call
    // throws but leaves the earlier arguments usable, so the child still starts and prints the 253
    // arguments that follow "args".
    for (int i = 2; i <= 254; ++i)
        p.addArg("%d", i);
    try {
        p.addArg("one too many");
        FAIL() << "no exception";
    } catch (const Exception& e) {
        EXPECT_STREQ(e.message().c_str(), "Process::addArg: to many args");
    }
    p.start();
    std::vector<std::string> lines;
    while (const char* line = p.readLine(30))
        lines.push_back(line);
    ASSERT_EQ(lines.size(), 253u);
    EXPECT_EQ(lines.front(), "<2>");
    EXPECT_EQ(lines.back(), "<254>");
    EXPECT_EQ(p.getResult(), 0);
}

TEST_F(ProcessTest, ResultsOfTheWaysAChildEnds)
{
    TempDir cwd;
    struct Case {
        const char* name;
        std::string program;
        std::vector<std::string> actions;
        std::string directory;
        // Signals are added to 1000, which keeps them apart from exit codes, whose highest value
        // is 255: SIGKILL (9) gives 1009.
        int result;
    } cases[] = {
        {"exit 0", testChild(), {"exit", "0"}, "", 0},
        {"exit 3", testChild(), {"exit", "3"}, "", 3},
        {"exit 255", testChild(), {"exit", "255"}, "", 255},
        {"SIGTERM", testChild(), {"kill", "15"}, "", 1015},
        {"SIGKILL", testChild(), {"kill", "9"}, "", 1009},
        {"no such program", "/nonexistent/zorvel-nothing", {}, "", 128},
        {"not on PATH", "zorvel-no-such-program-anywhere", {}, "", 128},
        {"not executable", "/etc/hostname", {}, "", 128},
        {"no such directory", testChild(), {"exit", "0"}, cwd.file("missing"), 129},
        {"a file as directory", testChild(), {"exit", "0"}, "/etc/hostname", 129},
        {"bare name found on PATH", "true", {}, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Process p(c.program);
        for (const std::string& a : c.actions)
            p.addArg("%s", a.c_str());
        p.start(c.directory, false);
        // Reading to the end first lets the child finish by its own action; collecting earlier
        // would close its pipe.
        while (p.readLine(30) != nullptr) {
        }
        EXPECT_EQ(p.getResult(), c.result);
        // Collected once: a second call returns the same without waiting.
        EXPECT_EQ(p.getResult(), c.result);
    }
}

TEST_F(ProcessTest, ResultBeforeStartIsMinusOne)
{
    // Without start there is no child, so terminate has nothing to act on and the result stays -1.
    Process p(testChild());
    EXPECT_EQ(p.getResult(), -1);
    p.terminate();
    EXPECT_EQ(p.getResult(), -1);
}

TEST(ChildTest, WaitStatusDecoding)
{
    // These are wait statuses in the Linux layout: an exit code sits in bits 8 to 15, a signal in
    // the low 7 bits, and 0x80 marks a core dump. So 3 << 8 gives 3, and SIGSEGV | 0x80, which is
    // 0x8b, gives 1011 because the core bit does not count. A low byte of 0x7f means stopped and
    // has the result 257 whatever the exit and signal rules would give.
    struct Case {
        int status;
        int result;
    } cases[] = {
        {0, 0}, {3 << 8, 3}, {255 << 8, 255},          // exit codes
        {SIGTERM, 1015}, {SIGKILL, 1009}, {SIGSEGV | 0x80, 1011},  // signals, with core
        {0x7f | (SIGSTOP << 8), 257},                    // stopped
    };
    for (const Case& c : cases)
        EXPECT_EQ(Child::resultOf(c.status), c.result) << "status " << c.status;
}

TEST_F(ProcessTest, StandardErrorMergedOrSeparate)
{
    const std::vector<std::string> actions = {"out", "o1", "err", "e1", "out", "o2", "err", "e2"};

    // Merged lines keep the order in which the child wrote them, which reading two separate pipes
    // could not guarantee.
    Outcome merged = runChild(actions, false);
    EXPECT_EQ(merged.lines, (std::vector<std::string>{"o1", "e1", "o2", "e2"}));

    Process p(testChild());
    for (const std::string& a : actions)
        p.addArg("%s", a.c_str());
    p.start(emptyString, true);
    std::vector<std::string> lines;
    // Standard output is left unread during this loop. That works because "o1" and "o2" fit into
    // the pipe; a child with much output would block there and never end its error stream.
    while (const char* line = p.readLine(30))
        lines.push_back(line);
    EXPECT_EQ(lines, (std::vector<std::string>{"e1", "e2"}));
    ASSERT_GE(p.stdoutFd(), 0);
    std::string out;
    char buffer[256];
    // readStdout does not wait, so only 0 ends the loop. On a negative result waitIo sleeps until
    // something happens, which keeps the loop from spinning.
    for (;;) {
        ssize_t n = p.readStdout(buffer, sizeof buffer);
        if (n == 0)
            break;
        if (n > 0)
            out.append(buffer, static_cast<size_t>(n));
        else
            ASSERT_GE(p.waitIo(30000), 0);
    }
    EXPECT_EQ(out, "o1\no2\n");
    EXPECT_EQ(p.getResult(), 0);
}

TEST_F(ProcessTest, ChildGetsDirectoryEnvironmentAndOnlyItsThreeDescriptors)
{
    TempDir cwd;
    ::setenv("ZORVEL_PROCESS_TEST", "inherited value", 1);
    // The variable is set only around this call: the child takes over the environment when it
    // starts, and later children must not find it.
    Outcome out = runChild({"pwd", "env", "ZORVEL_PROCESS_TEST", "fds"}, false, cwd.path());
    ::unsetenv("ZORVEL_PROCESS_TEST");
    // fds prints the number of open descriptors. When this program was given no inheritable ones
    // itself, the expected line is "3".
    EXPECT_EQ(out.lines, (std::vector<std::string>{cwd.path(), "inherited value",
                                                   std::to_string(3 + inheritableDescriptors())}));

    Outcome here = runChild({"pwd"});
    char buffer[4096];
    ASSERT_NE(getcwd(buffer, sizeof buffer), nullptr);
    EXPECT_EQ(here.lines, (std::vector<std::string>{buffer}));
}

TEST_F(ProcessTest, ReadLineTimesOutAndTheChildKeepsRunning)
{
    Process p(testChild());
    p.addArg("out");
    p.addArg("first");
    p.addArg("hang");
    p.start();
    // Once this line is here the child has reached hang, so the next call measures nothing but the
    // wait.
    EXPECT_STREQ(p.readLine(1), "first");
    auto before = Clock::now();
    try {
        p.readLine(1);
        FAIL() << "no timeout";
    } catch (const Exception& e) {
        EXPECT_STREQ(e.message().c_str(), "timeout");
    }
    EXPECT_GE(Clock::now() - before, std::chrono::milliseconds(900));
    // Signal 0 delivers nothing and only checks that the process exists. Together with the 1015
    // after terminate it shows that the time-out did not end the child.
    EXPECT_EQ(::kill(p.getPid(), 0), 0);
    p.terminate();
    EXPECT_EQ(p.getResult(), 1015);
    p.terminate();  // collected already: nothing happens
    EXPECT_EQ(p.getResult(), 1015);
}

TEST_F(ProcessTest, DestructionKillsAndReapsARunningChild)
{
    // Taken before the child exists, so a pipe end left open by Process would show as a higher
    // count at the end.
    const int descriptorsBefore = openDescriptors();
    pid_t pid;
    {
        // Leaving the inner block runs the destructor while the child still hangs.
        Process p(testChild());
        p.addArg("hang");
        p.start();
        pid = p.getPid();
        ASSERT_GT(pid, 0);
        EXPECT_EQ(::kill(pid, 0), 0);
    }
    // Reaped: no zombie is left, and the pid is no child of ours any more.
    int status;
    // A child still running would give 0 here and a zombie its pid; -1 with ECHILD means that it
    // was already collected.
    EXPECT_EQ(::waitpid(pid, &status, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
    EXPECT_TRUE(processGone(pid));
    EXPECT_EQ(openDescriptors(), descriptorsBefore);
}

TEST_F(ProcessTest, ResultOfAChildThatWaitsForItsInputDoesNotHang)
{
    // The parent never writes: collecting the result ends the child's input first.
    Process p(testChild());
    p.addArg("count");
    EXPECT_EQ(p.run(), 0);
}

TEST_F(ProcessTest, ChildStartsWithDefaultSignalsWhateverTheDaemonSet)
{
    // The fixture ignores SIGPIPE; block SIGTERM as well. Neither may reach the child.
    sigset_t term, old;
    // An ignored signal and the signal mask both pass through fork and exec. Without a reset in
    // the child, writer would see a write error in place of SIGPIPE, and sleeper would never act
    // on SIGTERM, so that its result could not be 1015.
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &term, &old);

    Process writer(testChild());
    writer.addArg("bulk");
    writer.addArg("100000000");
    writer.start();
    // Collecting without reading closes the pipe: the child ends by SIGPIPE, not a hang.
    EXPECT_EQ(writer.getResult(), 1000 + SIGPIPE);

    Process sleeper(testChild());
    sleeper.addArg("hang");
    sleeper.start();
    sleeper.terminate();
    EXPECT_EQ(sleeper.getResult(), 1015);

    // The mask belongs to the thread that runs the tests, so it is put back for those that follow.
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

TEST_F(ProcessTest, OutputLinesGoToTheMainLogAtLevel5)
{
    // At level 5 the lines go to the main log and the file named by setOutputLog is not created;
    // above level 8 it is the other way round.
    settings.logLevel = 5;
    Process p(testChild());
    p.addArg("out");
    p.addArg("abc");
    p.setOutputLog(dir.file("user/20240101000000.001"));
    p.start();
    EXPECT_STREQ(p.readLine(30), "abc");
    EXPECT_EQ(p.readLine(30), nullptr);
    char expected[64];
    // The pid is padded to five digits: 123 becomes "S00123".
    snprintf(expected, sizeof expected, "L5 S%05d abc", static_cast<int>(p.getPid()));
    std::vector<std::string> lines = logLines(logFile());
    EXPECT_NE(std::find(lines.begin(), lines.end(), expected), lines.end());
    EXPECT_FALSE(fileExists(dir.file("user/20240101000000.001")));
}

TEST_F(ProcessTest, OutputLinesGoToTheirOwnFileAboveLevel8)
{
    settings.logLevel = 9;
    const std::string copy = dir.file("a/b/20240101000000.001");
    Process p(testChild());
    for (const char* a : {"out", "one", "err", "two"})
        p.addArg("%s", a);
    p.setOutputLog(copy);
    // The test reads no line itself, yet both must reach the copy, so run has to take in the
    // output up to its end.
    EXPECT_EQ(p.run(), 0);
    EXPECT_EQ(readFile(copy), "one\ntwo\n");
    for (const std::string& line : logLines(logFile()))
        EXPECT_EQ(line.find("L5 S"), std::string::npos) << line;
}

TEST_F(ProcessTest, OutputIsNotCopiedWithoutAnOutputLog)
{
    settings.logLevel = 5;
    Process p(testChild());
    p.addArg("out");
    p.addArg("abc");
    EXPECT_EQ(p.run(), 0);
    // Looks for "abc" anywhere in a line, so the output would be found under whatever prefix it
    // was logged.
    for (const std::string& line : logLines(logFile()))
        EXPECT_EQ(line.find("abc"), std::string::npos) << line;
}

TEST_F(ProcessTest, LogArgsWritesTheCommandLineAtLevel4)
{
    settings.logLevel = 4;
    // No child is started here, so the program need not be installed.
    Process p("cdrecord");
    p.addArg("dev=%s", "1,0,0");
    p.addArg("-v");
    p.logArgs();
    EXPECT_EQ(logLines(logFile()),
              (std::vector<std::string>{"L4 Process: <cdrecord>", "L4        1: <dev=1,0,0>", "L4        2: <-v>"}));
}

TEST_F(ProcessTest, TraceMarkersShowHowFarTheChildCame)
{
    // This topic makes the child leave numbered markers on its way. 3 comes before the change of
    // directory and 4 after it, while 5 appears only when exec came back, which it does only on
    // failure; a successful start therefore ends at 4.
    settings.debug = "Process::start";
    TempDir cwd;
    struct Case {
        const char* name;
        std::string program;
        std::string directory;
        const char* markers;
    } cases[] = {
        {"executed", testChild(), "", "1\n2\n3\n4\n"},
        {"exec failed", "/nonexistent/program", "", "1\n2\n3\n4\n5\n"},
        {"directory failed", testChild(), cwd.file("missing"), "1\n2\n3\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Process p(c.program);
        p.start(c.directory, false);
        // Waits for the child's end, so the file named after its pid is complete when it is read.
        p.getResult();
        EXPECT_EQ(readFile(dir.file("childs/") + std::to_string(p.getPid())), c.markers);
    }
}

TEST_F(ProcessTest, NoTraceFilesWithoutTheTopic)
{
    // The shorter name does not switch on the topic "Process::start".
    settings.debug = "Process";
    Process p(testChild());
    p.run();
    EXPECT_FALSE(fileExists(dir.file("childs/") + std::to_string(p.getPid())));
}

TEST_F(ProcessTest, PresetStandardInput)
{
    Sys::Pipe pipe = Sys::pipe();
    Process p(testChild());
    p.addArg("cat");
    p.setStdin(std::move(pipe.readEnd));
    p.start();
    // 14 is the length of the text with its newline.
    Sys::writeAll(pipe.writeEnd.get(), "from the pipe\n", 14);
    // cat reads until every writing end is closed. With this one open, here or inherited by the
    // child, the second readLine would time out.
    pipe.writeEnd.close();
    EXPECT_STREQ(p.readLine(30), "from the pipe");
    EXPECT_EQ(p.readLine(30), nullptr);
    EXPECT_EQ(p.getResult(), 0);
}

}  // namespace

namespace {

// A tool that prints nothing for its silence limit is killed and named; a caller's
// own time limit and a tool that keeps printing are left alone.
TEST(ProcessSilence, AToolSilentPastItsLimitIsKilledWithATextThatSaysSo)
{
    Process p(testChild());
    p.addArg("out");
    p.addArg("first");
    p.addArg("hang");
    // The calls below pass 0, which sets no time limit of their own, so it is this limit of one
    // second that ends the wait after "first".
    p.setSilenceLimit(1);
    p.start();
    ASSERT_NE(p.readLine(0), nullptr);
    const auto start = Clock::now();
    std::string message;
    try {
        p.readLine(0);
    } catch (const Exception& e) {
        message = e.message().str();
        EXPECT_TRUE(e.is(ErrorKind::timeout));
    }
    EXPECT_EQ(message, "zorvel-testchild printed nothing for 1 seconds and was stopped");
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(900));
    // A tool stopped for silence gets SIGKILL and gives 1009, unlike terminate, which gives 1015.
    EXPECT_EQ(p.getResult(), 1000 + SIGKILL);

    Process quiet(testChild());
    quiet.addArg("sleep");
    quiet.addArg("1500");
    // 1500 ms of silence stay below three seconds, so the child ends by itself and readLine gives
    // nullptr.
    quiet.setSilenceLimit(3);
    quiet.start();
    EXPECT_EQ(quiet.readLine(0), nullptr);
    EXPECT_EQ(quiet.getResult(), 0);
}

TEST(ProcessSilence, WaitingOnSeveralToolsStopsTheOneWithTheLimit)
{
    Process writer(testChild());
    writer.addArg("hang");
    writer.setSilenceLimit(1);
    Process maker(testChild());
    maker.addArg("hang");
    writer.start();
    maker.start();
    std::string message;
    try {
        // No time is passed and maker is just as silent, so the wait ends only through the limit
        // set for writer.
        Process::waitLines({&writer, &maker});
    } catch (const Exception& e) {
        message = e.message().str();
    }
    EXPECT_EQ(message, "zorvel-testchild printed nothing for 1 seconds and was stopped");
    EXPECT_EQ(writer.getResult(), 1000 + SIGKILL);
    // maker has no limit and was left running, so it is ended here.
    maker.terminate();
}

}  // namespace
