/*
 * Runs a helper program with its standard output on a pipe, reads until the pipe closes, then
 * collects the exit status and takes the first output line as the path.
 */
#include "MediumPath.h"

#include "UniqueFd.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

std::optional<std::string> virtualMediumPath(const std::string& device, int* exitCode)
{
    *exitCode = -1;
    int fds[2];
    // Close-on-exec keeps both pipe ends out of the new program; the copy that dup2 puts on
    // standard output lacks the flag and stays open.
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return std::nullopt;
    UniqueFd readEnd(fds[0]);
    UniqueFd writeEnd(fds[1]);
    const char* argv[] = {"vdrive", "medium-path", device.c_str(), nullptr};
    pid_t pid = ::fork();
    if (pid < 0)
        return std::nullopt;
    if (pid == 0) {
        ::dup2(writeEnd.get(), STDOUT_FILENO);
        ::execvp(argv[0], const_cast<char* const*>(argv));
        // Reached only if exec failed. _exit does not flush stdio buffers inherited from the
        // parent, which would print their text twice.
        _exit(127);
    }
    // While the parent holds a write end, read() would never see the end of the output.
    writeEnd.reset();
    std::string output;
    char buffer[4096];
    for (;;) {
        ssize_t n = ::read(readEnd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        output.append(buffer, static_cast<size_t>(n));
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    *exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (*exitCode != 0)
        return std::nullopt;
    std::string path = output.substr(0, output.find('\n'));
    while (!path.empty() && (path.back() == '\r' || path.back() == ' '))
        path.pop_back();
    if (path.empty())
        return std::nullopt;
    return path;
}
