/*
 * Starts a program with its output going into a pipe, reads until the pipe closes or the time
 * limit passes, then reaps the child and returns text and exit code as a RunResult. Failure to
 * start throws, while a program that fails or is killed still gives a result. RunResult splits the
 * text into lines on request, and TempDir supplies the folder in which a test keeps its files.
 */
#pragma once

// Runs a program for a test and collects what it prints (standard output and
// standard error in one stream, as the daemon reads them) and its exit code.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

struct RunResult {
    int exitCode = -1;
    std::string output;

    // "a\n\nb" gives "a", "" and "b": empty lines are kept, a last line without newline counts,
    // and a final newline adds no empty line.
    std::vector<std::string> lines() const
    {
        std::vector<std::string> result;
        size_t start = 0;
        while (start < output.size()) {
            size_t end = output.find('\n', start);
            if (end == std::string::npos)
                end = output.size();
            result.push_back(output.substr(start, end - start));
            start = end + 1;
        }
        return result;
    }
    std::string lastLine() const
    {
        std::vector<std::string> all = lines();
        return all.empty() ? std::string() : all.back();
    }
    std::vector<std::string> errorLines() const
    {
        std::vector<std::string> result;
        for (const std::string& line : lines())
            if (line.rfind("error:", 0) == 0)
                result.push_back(line);
        return result;
    }
};

// argv[0] is looked up in PATH; pathPrefix, when given, goes in front of it.
inline RunResult runTool(const std::vector<std::string>& argv, const std::string& pathPrefix = {},
                         std::chrono::seconds limit = std::chrono::seconds(120))
{
    int fds[2];
    // Close-on-exec keeps the pipe's own descriptors out of the child; the copies made by dup2
    // below stay open there.
    if (::pipe2(fds, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe2 failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
    // A program that reads its input gets end of file at once instead of waiting for a terminal.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);

    std::vector<std::string> env;
    // With a prefix the inherited PATH is left out, so that the one added below is the only one.
    for (char** e = environ; *e != nullptr; ++e)
        if (pathPrefix.empty() || std::string(*e).rfind("PATH=", 0) != 0)
            env.emplace_back(*e);
    if (!pathPrefix.empty()) {
        const char* path = ::getenv("PATH");
        env.push_back("PATH=" + pathPrefix + ":" + (path ? path : "/usr/bin:/bin"));
    }
    // These hold pointers into the strings of argv and env. Both must stay unchanged until the
    // spawn, as growing env could move its strings.
    std::vector<char*> args, envp;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const std::string& e : env)
        envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    pid_t pid = -1;
    std::string program = argv.at(0);
    // posix_spawnp searches the PATH of this process, not the one in envp, so a program in
    // pathPrefix has to be found here. Names with a slash are left alone.
    if (program.find('/') == std::string::npos && !pathPrefix.empty() &&
        std::filesystem::exists(pathPrefix + "/" + program))
        program = pathPrefix + "/" + program;
    int rc = ::posix_spawnp(&pid, program.c_str(), &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    // The error is the return value; errno is not used for it.
    if (rc != 0) {
        ::close(fds[0]);
        throw std::runtime_error("cannot start " + argv[0]);
    }
    RunResult result;
    auto deadline = std::chrono::steady_clock::now() + limit;
    char buffer[65536];
    for (;;) {
        // Worked out anew in each round, so output arriving bit by bit does not extend the limit.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            ::kill(pid, SIGKILL);
            break;
        }
        pollfd p{fds[0], POLLIN, 0};
        int ready = ::poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR)
            continue;
        // On a timeout the next round finds no time left and kills the child.
        if (ready <= 0)
            continue;
        ssize_t n = ::read(fds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        // Zero means that all write ends are closed. This works because the parent closed its own
        // after the spawn; otherwise the loop would run until the limit.
        if (n <= 0)
            break;
        result.output.append(buffer, static_cast<size_t>(n));
    }
    ::close(fds[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // Death by signal follows the shell's convention: a child killed at the limit gives 128 + 9 =
    // 137.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

// A folder that is removed with everything in it at the end of the test.
class TempDir {
public:
    TempDir()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "kestrify-test-XXXXXX").string();
        // mkdtemp replaces the six X in place with a unique ending, so it needs a writable string,
        // and path_ is set afterwards.
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~TempDir()
    {
        // The overload with an error code keeps a failed removal from throwing out of the
        // destructor.
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    // A copy would remove the folder while the other object still uses it.
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // Joins the name without creating anything. It must be relative, since an absolute name would
    // replace the folder's path.
    std::string operator/(const std::string& name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};
