// Start-up, signals and the pid file of the real daemon binary.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <string>

#include "support/DaemonProcess.h"
#include "support/Network.h"
#include "support/TempDir.h"
#include "support/WaitFor.h"

namespace {

// Runs the daemon binary with the given arguments and environment additions;
// returns the exit status once it ends (the daemon forks away or exits at once).
int runDaemon(const std::vector<std::string>& args, const std::vector<std::string>& env,
              const std::string& outputPath) {
    std::vector<char*> argv;
    std::string binary = DaemonProcess::binary();
    argv.push_back(binary.data());
    // execv() wants pointers to writable characters, so the arguments are copied. The copy must
    // not change once argv points into it, and it has to live until the exec.
    std::vector<std::string> argsCopy = args;
    for (std::string& a : argsCopy)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        // Truncated on each run, so a caller can use the same output path in a loop and read only
        // the latest run. Both stdout and stderr end up there.
        int out = open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(out, 1);
        dup2(out, 2);
        // putenv() keeps the pointer instead of copying the string, which is fine here as env
        // outlives the exec. An entry replaces a variable of the same name, and only in the child:
        // the test's own environment stays as it was.
        for (const std::string& e : env)
            putenv(const_cast<char*>(e.c_str()));
        execv(argv[0], argv.data());
        // Reached only when execv() fails. _exit() keeps the child from running the exit handlers
        // of the test program or flushing its buffers a second time.
        _exit(127);
    }
    int status = 0;
    // Waits for the direct child only. When the daemon goes to the background, that is the process
    // which forked it, not the one that serves. The status is raw, so callers need WIFEXITED and
    // WEXITSTATUS.
    waitpid(pid, &status, 0);
    return status;
}

TEST(DaemonStartup, UnknownArgumentPrintsUsageAndDoesNothingElse) {
    TempDir dir;
    const std::string pidFile = "pidFile=" + dir.file("Zorvel.pid");
    const std::string config = "ZorvelConfig=" + dir.file("etc/config");
    // A valid option doesn't rescue an unknown one after it, and "--fgx" and "--stdout2" would
    // slip through if options were compared by prefix only.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--help"}, {"--fg", "-x"}, {"--fgx"}, {"--stdout2"}}) {
        int status = runDaemon(args, {pidFile, config}, dir.file("out"));
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
        std::string out = dir.read("out");
        // Equality over stdout and stderr together: a single additional line of log would fail.
        EXPECT_EQ(out, "Zorvel 1.0.0\nUsage: " + DaemonProcess::binary() +
                           " [options]\n\t--fg\t\tdo not go to the background\n"
                           "\t--stdout\twrite the log to stdout\n\n");
        EXPECT_FALSE(dir.exists("Zorvel.pid"));
        EXPECT_FALSE(dir.exists("etc/config"));
    }
}

TEST(DaemonStartup, ForegroundLogsBannerConnectionsAndHandlesSignals) {
    DaemonProcess::Options options;
    options.config = {"logVerbose = on"};
    DaemonProcess daemon(options);
    ASSERT_TRUE(daemon.waitForOutput("waiting for request..."));

    const std::string out = daemon.output();
    // The day of the month may be padded with a blank, hence [ \d]\d, which takes " 5" as well as
    // "15".
    EXPECT_TRUE(std::regex_search(out, std::regex(R"(\n?\d{6} T\d{5,} L1 \*\*\* Zorvel 1\.0\.0, \w{3} \w{3} [ \d]\d \d\d:\d\d:\d\d \d{4}<br>\n)")))
        << out;
    // Holds only when the tests run as root.
    EXPECT_TRUE(std::regex_search(out, std::regex(R"(\d{6} T\d{5,} L1 uid = 0, euid = 0, gid = 0, egid = 0\n)")))
        << out;
    EXPECT_EQ(readFile(daemon.dir().file("Zorvel.pid")), std::to_string(daemon.pid()) + "\n");

    // The port is checked once by the launcher: that is connection 1.
    for (int i = 0; i < 2; ++i) {
        int fd = connectLoopback(daemon.port(), std::chrono::milliseconds(5000));
        ASSERT_GE(fd, 0);
        ::close(fd);
    }
    // With the launcher's connection and the two above the count reaches 3. The blanks around the
    // number keep 1 from matching 11.
    for (int n = 1; n <= 3; ++n)
        EXPECT_TRUE(daemon.waitForOutput(" L4 Connection " + std::to_string(n) + " accepted\n")) << n;

    ::kill(daemon.pid(), SIGHUP);
    // Awaited before connecting again, so that connection 4 proves the accept loop outlived the
    // signal and went on counting.
    EXPECT_TRUE(daemon.waitForOutput(" L1 sigHupHandler: reopening the log file\n"));
    int fd = connectLoopback(daemon.port(), std::chrono::milliseconds(5000));
    ASSERT_GE(fd, 0);
    ::close(fd);
    EXPECT_TRUE(daemon.waitForOutput(" L4 Connection 4 accepted\n"));

    int status = daemon.stop();
    // An exit of its own, not a death by SIGTERM: the handler has to end the daemon in an orderly
    // way.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_NE(daemon.output().find(" L1 sigTermHandler: preparing for termination\n"), std::string::npos);
}

TEST(DaemonStartup, BackgroundProcessWritesItsOwnPidAndReopensItsLogFile) {
    TempDir dir;
    for (const char* folder : {"etc", "log", "spool", "home"})
        dir.makeDir(folder);
    const int port = freePort();
    dir.write("etc/config", "portNo = " + std::to_string(port) + "\nlogDir = " + dir.file("log") +
                                "\nspoolDir = " + dir.file("spool") + "\nhomeDir = " + dir.file("home") +
                                "\nuser = root\ngroup = root\nsimulation = on\nlogVerbose = on\n");
    // Replaces PATH for the daemon, with binDir() ahead of the directories already there, so that
    // programs in it are found first. PATH must be set in the environment of the tests.
    const std::string path = std::string("PATH=") + DaemonProcess::binDir() + ":" + std::getenv("PATH");
    int status = runDaemon({}, {"pidFile=" + dir.file("Zorvel.pid"), "ZorvelConfig=" + dir.file("etc/config"), path},
                           dir.file("out"));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);

    // The first process may exit before the pid file is written. The newline comes after the
    // number, so once it is there stoi() can't see half a pid.
    ASSERT_TRUE(waitFor([&] { return dir.read("Zorvel.pid").find('\n') != std::string::npos; }));
    const pid_t pid = std::stoi(dir.read("Zorvel.pid"));
    ASSERT_GT(pid, 0);
    // Signal 0 delivers nothing and only asks whether the process exists.
    EXPECT_EQ(::kill(pid, 0), 0);
    int fd = connectLoopback(port, std::chrono::milliseconds(30000));
    ASSERT_GE(fd, 0);
    ::close(fd);
    // Signal handlers are in place once the accept loop runs.
    ASSERT_TRUE(waitFor([&] { return dir.read("log/log").find("waiting for request...") != std::string::npos; },
                        std::chrono::milliseconds(30000)));

    // A rotated log: after SIGHUP the daemon writes to a new file at the same place.
    ASSERT_EQ(::rename(dir.file("log/log").c_str(), dir.file("log/log.1").c_str()), 0);
    ::kill(pid, SIGHUP);
    // The rename doesn't touch the descriptor the daemon has open, so the line announcing the
    // reopening still goes to the moved file.
    EXPECT_TRUE(waitFor([&] {
        return dir.read("log/log.1").find(" L1 sigHupHandler: reopening the log file\n") != std::string::npos;
    }));
    EXPECT_TRUE(waitFor([&] { return dir.exists("log/log"); }));
    fd = connectLoopback(port, std::chrono::milliseconds(5000));
    ASSERT_GE(fd, 0);
    ::close(fd);
    // The connection made before the rotation was logged in log.1, so a match here has to come
    // from the one just made.
    EXPECT_TRUE(waitFor([&] { return dir.read("log/log").find(" accepted\n") != std::string::npos; }));
    ::kill(pid, SIGTERM);
    // The daemon is no child of the test and can't be waited for with waitpid(), so its pid is
    // polled until kill() finds no such process.
    EXPECT_TRUE(waitFor([&] { return ::kill(pid, 0) != 0; }));
}

}  // namespace
