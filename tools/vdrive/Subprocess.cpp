/*
 * Finds the programs to run and starts them by fork and exec, so each argument reaches the child
 * exactly as given. spawn hands back a pid, and the caller passes it to waitChild, which reaps the
 * child and folds its end into one exit code. The search for a mkisofs compares resolved paths,
 * because a symlink on PATH may lead back to this very program.
 */
#include "Subprocess.h"

#include "Text.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

std::string findOnPath(const std::string& name)
{
    if (name.find('/') != std::string::npos)
        return access(name.c_str(), X_OK) == 0 ? name : "";
    const char* path = getenv("PATH");
    for (const std::string& dir : split(path ? path : "/usr/bin:/bin", ':')) {
        // An empty PATH entry stands for the current directory, so an empty dir turns into
        // "./name".
        std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
        struct stat st;
        // access with X_OK also succeeds on a folder that may be entered, so the S_ISREG test is
        // needed.
        if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return "";
}

static std::string resolved(const std::string& path)
{
    char buffer[PATH_MAX];
    return realpath(path.c_str(), buffer) ? buffer : "";
}

std::string ownDirectory()
{
    std::string self = resolved("/proc/self/exe");
    size_t slash = self.find_last_of('/');
    return slash == std::string::npos ? "." : self.substr(0, slash);
}

std::string realMkisofs()
{
    const char* configured = getenv("ZORVEL_VDRIVE_MKISOFS");
    if (configured && *configured)
        return configured;
    std::string found = findOnPath("genisoimage");
    if (!found.empty())
        return found;
    found = findOnPath("mkisofs");
    if (!found.empty() && resolved(found) != resolved("/proc/self/exe"))
        return found;
    return "";
}

pid_t spawn(const std::string& program, const std::vector<std::string>& argv, const ChildIo& io)
{
    std::vector<char*> args;
    for (const std::string& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    pid_t pid = fork();
    if (pid != 0)
        return pid;
    if (io.stdinFd >= 0)
        dup2(io.stdinFd, 0);
    if (io.stdoutFd >= 0)
        dup2(io.stdoutFd, 1);
    if (io.stderrFd >= 0)
        dup2(io.stderrFd, 2);
    // dup2 of a descriptor onto itself does nothing and would leave close-on-exec set, so
    // descriptor 3 gets the flag cleared by hand. In the other case the copy made by dup2 starts
    // without the flag.
    if (io.fd3 >= 0) {
        if (io.fd3 == 3)
            fcntl(3, F_SETFD, 0);
        else
            dup2(io.fd3, 3);
    }
    execv(program.c_str(), args.data());
    // Reached only when execv fails. _exit keeps the child from flushing stdio buffers and running
    // exit handlers it inherited from the parent.
    _exit(127);
}

int waitChild(pid_t pid)
{
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return 255;
    }
    // A child killed by signal 9 gives 137.
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return WEXITSTATUS(status);
}
