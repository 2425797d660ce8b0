#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

// Starting, waiting for and signalling child processes.
//
// The daemon forks while other threads run, so the child may only make
// async-signal-safe calls: spawn resolves the program on PATH, builds the
// argument vector and prepares every file name before the fork; the child then
// only resets its signals, duplicates descriptors, writes its trace markers,
// changes directory and executes. It never returns into the caller's code.
class Child {
public:
    Child() = delete;

    // How the child ends when its setup fails (its wait status carries these).
    static constexpr int exitDirectoryFailed = 129;
    static constexpr int exitExecFailed = 128;

    struct Setup {
        // argv[0] is the program: a path, or a bare name looked up on PATH.
        std::vector<std::string> args;
        // Become the child's descriptors 0, 1 and 2; -1 leaves that one as inherited.
        // The same descriptor may be given twice (output and error merged).
        int stdinFd = -1;
        int stdoutFd = -1;
        int stderrFd = -1;
        // Closed in the child right after the duplication (they are close-on-exec
        // anyway; closing them early keeps the trace markers honest).
        std::vector<int> closeFds;
        // Changed into before the exec; empty stays in the daemon's directory.
        std::string directory;
        // When not empty, the child writes its progress markers "1".."5" into
        // traceDir/<its pid>. spawn creates traceDir (mode 0700) beforehand.
        std::string traceDir;
    };

    // Forks and starts the child. Returns its pid, or -1 when fork failed (errno set).
    // A program that cannot be executed or a directory that cannot be entered does not
    // fail here: the child ends with exitExecFailed / exitDirectoryFailed.
    static pid_t spawn(const Setup& setup);

    // The path execve will be given: program itself when it holds a slash, else the
    // first executable regular file named so in a PATH folder ("/bin:/usr/bin" when
    // PATH is unset); empty when there is none.
    static std::string resolveProgram(const std::string& program);

    // waitpid(2) for one child, repeated while interrupted. Returns the pid, 0 when
    // noHang and the child still runs, -1 on error (errno set).
    static pid_t wait(pid_t pid, int& status, bool noHang = false);

    // The integer result of a wait status: the exit code 0-255, 1000 + the signal
    // that ended the child, 257 when it was only stopped.
    static int resultOf(int waitStatus);
    // The result when waiting failed.
    static constexpr int resultWaitFailed = 256;

    // kill(2) with SIGTERM / SIGKILL. Return kill's result (errno set on -1).
    static int terminate(pid_t pid);
    static int kill(pid_t pid);
};
