/*
 * Runs the daemon as a child process of the test, in a temporary folder of its own, with a virtual
 * drive beside it. start() serves both the constructors and killAndRestart(): it writes the
 * config, sets up the drives through vdrive(), spawns the daemon and waits until its start-up is
 * over. The drive commands run first, so the daemon finds its drives in place. vdrive() and
 * versionLine() use the same spawn helper but wait for their program to end. pid_ ties the calls
 * together: above 0 it is a child not yet reaped, -1 means none.
 */
#include "DaemonProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/resource.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "Network.h"
#include "WaitFor.h"

extern char** environ;

namespace {

// fork and exec with a prepared environment; the child only duplicates and executes.
pid_t spawn(const std::vector<std::string>& args, const std::vector<std::string>& env, int outputFd,
            int openFileLimit = 0)
{
    // Both arrays are built before the fork, since the child of a process with several threads may
    // only call async-signal-safe functions, which rules out allocating. They just point into args
    // and env, which outlive the call.
    std::vector<char*> argv;
    for (const std::string& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const std::string& entry : env)
        envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);

    pid_t pid = ::fork();
    if (pid == 0) {
        // dup2 makes descriptors 0, 1 and 2 without the close-on-exec flag, so the output file
        // stays open in the new program although the callers open it with O_CLOEXEC.
        int devNull = ::open("/dev/null", O_RDONLY);
        if (devNull >= 0)
            ::dup2(devNull, 0);
        ::dup2(outputFd, 1);
        ::dup2(outputFd, 2);
        // Set in the child alone, so the test keeps its own limit. Soft and hard limit are equal,
        // so an unprivileged program cannot raise it again.
        if (openFileLimit > 0) {
            struct rlimit limit {static_cast<rlim_t>(openFileLimit), static_cast<rlim_t>(openFileLimit)};
            ::setrlimit(RLIMIT_NOFILE, &limit);
        }
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    return pid;
}

// The environment of this process with the given variables replaced.
std::vector<std::string> environmentWith(const std::vector<std::pair<std::string, std::string>>& changes)
{
    std::vector<std::string> env;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        std::string text = *entry;
        bool replaced = false;
        // The prefix includes the equals sign, so a change of PATH drops PATH=/bin but keeps
        // PATHS=x.
        for (const auto& change : changes)
            replaced = replaced || text.rfind(change.first + "=", 0) == 0;
        if (!replaced)
            env.push_back(text);
    }
    for (const auto& change : changes)
        env.push_back(change.first + "=" + change.second);
    return env;
}

// Sends the end of input and waits until the peer closes (or resets) the connection.
bool waitClosedByPeer(int fd, std::chrono::milliseconds timeout)
{
    ::shutdown(fd, SHUT_WR);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        pollfd p{fd, POLLIN, 0};
        int ready = ::poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return false;
        char buffer[512];
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        // Bytes that arrive are thrown away and the loop goes on. A reset counts as closed, while
        // EINTR and EAGAIN lead to another round with the time that is left.
        if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN))
            return true;
    }
}

}  // namespace

std::string DaemonProcess::binDir()
{
    return std::string(ZORVEL_BINARY_DIR) + "/bin";
}

std::string DaemonProcess::binary()
{
    return binDir() + "/Zorvel";
}

DaemonProcess::DaemonProcess() : DaemonProcess(Options{})
{
}

DaemonProcess::DaemonProcess(const Options& options) : dir_("zorvel-daemon")
{
    start(options);
}

DaemonProcess::~DaemonProcess()
{
    stop();
}

void DaemonProcess::start(const Options& options)
{
    port_ = freePort();
    for (const char* folder : {"etc", "log", "spool", "home", "export"})
        dir_.makeDir(folder);

    std::string config;
    config += "portNo = " + std::to_string(port_) + "\n";
    config += "logDir = " + logDir() + "\n";
    config += "spoolDir = " + spoolDir() + "\n";
    config += "homeDir = " + homeDir() + "\n";
    config += "exportDir = " + exportDir() + "\n";
    config += "user = root\n";
    config += "group = root\n";
    config += "simulation = on\n";
    config += "logLevel = 4\n";
    for (const std::string& line : options.config)
        config += line + "\n";
    dir_.write("etc/config", config);
    if (options.writeGreeting)
        dir_.write("etc/greeting", options.greeting);

    const char* path = std::getenv("PATH");
    // With extraPath /fake the order is /fake, then binDir(), then the test's own PATH, so a fake
    // program hides both the virtual drive's tools and the system's.
    std::string searchPath = binDir() + ":" + (path != nullptr ? path : "/usr/bin:/bin");
    if (!options.extraPath.empty())
        searchPath = options.extraPath + ":" + searchPath;
    std::vector<std::string> env = environmentWith({
        {"ZorvelConfig", configFile()},
        {"pidFile", dir_.file("Zorvel.pid")},
        {"PATH", searchPath},
        {"ZORVEL_VDRIVE_DIR", vdriveDir()},
    });

    // Made before the first vdrive() call, which passes this folder on in ZORVEL_VDRIVE_DIR. The
    // daemon gets the same path in env, so both work on one drive state.
    dir_.makeDir("vdrive");
    if (options.defaultDrives) {
        for (const std::vector<std::string>& command :
             {std::vector<std::string>{"add-writer", "0,0,0", "name=/dev/sr0", "dvd=yes"},
              std::vector<std::string>{"add-reader", "1,0,0", "name=/dev/sr1"}}) {
            CommandResult result = vdrive(command);
            if (result.status != 0)
                throw std::runtime_error("vdrive " + command[0] + " failed:\n" + result.output);
        }
    }
    for (const std::vector<std::string>& command : options.vdrive) {
        CommandResult result = vdrive(command);
        if (result.status != 0)
            throw std::runtime_error("vdrive " + (command.empty() ? std::string() : command[0]) + " failed:\n" +
                                     result.output);
    }

    std::string outputPath = dir_.file("output");
    // O_TRUNC starts the log afresh: after killAndRestart(), output() no longer has the lines of
    // the previous daemon.
    int out = ::open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0)
        throw std::runtime_error("cannot create " + outputPath);
    pid_ = spawn({binary(), "--fg", "--stdout"}, env, out, options.openFileLimit);
    ::close(out);
    if (pid_ < 0)
        throw std::runtime_error("cannot start " + binary());

    // Without this wait a daemon that ends during start-up goes unnoticed here, and running()
    // stays true until the child is reaped.
    if (options.waitForPort) {
        int fd = connectLoopback(port_, std::chrono::milliseconds(30000));
        if (fd < 0)
            throw std::runtime_error("the daemon does not answer on port " + std::to_string(port_) + ":\n" + output());
        // The port listens before the start-up checks run (they run the tools, and may
        // use up a fault a test sets next); connections are accepted only once they are
        // done. An empty connection is served at once and closed: its close tells that
        // start-up is over.
        bool served = waitClosedByPeer(fd, std::chrono::milliseconds(30000));
        ::close(fd);
        if (!served)
            throw std::runtime_error("the daemon does not finish its start-up on port " + std::to_string(port_) +
                                     ":\n" + output());
    }
}

std::string DaemonProcess::output() const
{
    return dir_.read("output");
}

bool DaemonProcess::waitForOutput(const std::string& text, std::chrono::milliseconds timeout) const
{
    return waitFor([&] { return output().find(text) != std::string::npos; }, timeout);
}

int DaemonProcess::stop()
{
    // Guards the kill below, as kill with pid -1 would signal every process the test is allowed to
    // signal. It also makes a second stop(), such as the destructor's after an explicit one, do
    // nothing.
    if (pid_ <= 0)
        return -1;
    ::kill(pid_, SIGTERM);
    int status = -1;
    // WNOHANG makes waitpid return 0 while the daemon runs. The call that returns its pid has also
    // reaped it, so SIGKILL is needed only when the ten seconds pass.
    bool ended = waitFor([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; }, std::chrono::milliseconds(10000));
    if (!ended) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
    }
    pid_ = -1;
    return status;
}

void DaemonProcess::killAndRestart(std::vector<std::string> config)
{
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
    }
    Options options;
    options.config = std::move(config);
    // The drives from the first start are still in the vdrive folder, so they are not added again.
    // Other options, such as extraPath and openFileLimit, fall back to their defaults, and a
    // greeting file already written is left as it is.
    options.defaultDrives = false;
    start(options);
}

std::string DaemonProcess::versionLine()
{
    TempDir dir("zorvel-version");
    std::string outputPath = dir.file("usage");
    int out = ::open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0)
        throw std::runtime_error("cannot create " + outputPath);
    pid_t pid = spawn({binary(), "--version-line"}, environmentWith({}), out);
    ::close(out);
    int status = 0;
    if (pid > 0)
        ::waitpid(pid, &status, 0);
    // Empty when the program could not be run. Without a newline, find gives npos and substr
    // returns the whole text.
    std::string text = readFile(outputPath);
    return text.substr(0, text.find('\n'));
}

DaemonProcess::CommandResult DaemonProcess::vdrive(const std::vector<std::string>& args) const
{
    std::vector<std::string> command{binDir() + "/vdrive"};
    command.insert(command.end(), args.begin(), args.end());
    std::string outputPath = dir_.file("vdrive-output");
    int out = ::open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0)
        throw std::runtime_error("cannot create " + outputPath);
    // extraPath is left out here, so fake programs meant for the daemon do not reach vdrive.
    const char* path = std::getenv("PATH");
    pid_t pid = spawn(command,
                      environmentWith({{"ZORVEL_VDRIVE_DIR", vdriveDir()},
                                       {"PATH", binDir() + ":" + (path != nullptr ? path : "/usr/bin:/bin")}}),
                      out);
    ::close(out);
    CommandResult result;
    // result.status stays -1 when the fork failed or a signal ended the program; 127 is what
    // spawn's child returns when execve fails.
    int status = 0;
    if (pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status))
        result.status = WEXITSTATUS(status);
    result.output = readFile(outputPath);
    return result;
}
