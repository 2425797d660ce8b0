/*
 * Starts programs with fork and execve and turns their wait status into one integer. spawn gathers
 * what the child needs in Prepared and forks with signals blocked; the child goes through
 * runChild, which ends in execve or _exit. The parent gets just the pid at first and learns of a
 * failed setup later, through wait and resultOf.
 */
#include "io/Child.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "io/Sys.h"
#include "lang/Path.h"

extern char** environ;

namespace {

// Everything the child touches, built before the fork.
struct Prepared {
    // Points into the strings of setup.args and ends with a null pointer. The child has its own
    // copy of that memory after the fork.
    std::vector<char*> argv;
    std::string path;           // empty: the program was not found
    const char* directory = nullptr;
    std::vector<char> tracePath;  // traceDir + "/" and room for the pid digits
    size_t tracePrefix = 0;
    char** environment = nullptr;
};

// --- child side: async-signal-safe calls only ---------------------------------

void marker(int fd, const char* text)
{
    if (fd < 0)
        return;
    size_t len = strlen(text);
    while (len > 0) {
        ssize_t n = ::write(fd, text, len);
        if (n < 0 && errno == EINTR)
            continue;
        // A marker that cannot be written is dropped, so a failing trace does not stop the start
        // of the program.
        if (n <= 0)
            return;
        text += n;
        len -= static_cast<size_t>(n);
    }
}

// A descriptor >= 3, so that the later dup2 onto 0, 1 and 2 cannot clobber it.
int above2(int fd)
{
    if (fd < 0 || fd > 2)
        return fd;
    int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    return moved;
}

void moveTo(int from, int to)
{
    if (from < 0)
        return;
    // dup2 leaves close-on-exec off on the copy, so 0, 1 and 2 stay open across the exec even when
    // their sources carry that flag.
    while (dup2(from, to) < 0 && errno == EINTR) {
    }
}

[[noreturn]] void runChild(const Child::Setup& setup, Prepared& p)
{
    // The parent's handlers must not run here, and a blocked or ignored signal would
    // survive the exec (a child that ignores SIGTERM cannot be terminated).
    struct sigaction dfl;
    memset(&dfl, 0, sizeof dfl);
    dfl.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig) {
        if (sig != SIGKILL && sig != SIGSTOP)
            sigaction(sig, &dfl, nullptr);
    }
    sigset_t none;
    sigemptyset(&none);
    // Unblocking comes after the reset, as a signal that arrived since the fork is delivered here.
    sigprocmask(SIG_SETMASK, &none, nullptr);

    int trace = -1;
    if (!p.tracePath.empty()) {
        char digits[24];
        int n = 0;
        // Formats the pid by hand, because snprintf is not async-signal-safe. Digits come out
        // lowest first: 4071 is stored as 1, 7, 0, 4 and then copied backwards behind the prefix.
        for (unsigned long pid = static_cast<unsigned long>(getpid()); pid > 0 || n == 0; pid /= 10)
            digits[n++] = static_cast<char>('0' + pid % 10);
        size_t at = p.tracePrefix;
        while (n > 0)
            p.tracePath[at++] = digits[--n];
        p.tracePath[at] = '\0';
        trace = above2(open(p.tracePath.data(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
        marker(trace, "1\n");
    }

    // All sources move out of the way before the first dup2. With stdinFd 1 and stdoutFd 0,
    // copying 1 onto 0 directly would lose the old 0 before it could become the output.
    int in = above2(setup.stdinFd);
    int out = above2(setup.stdoutFd);
    int err = setup.stderrFd == setup.stdoutFd ? out : above2(setup.stderrFd);
    moveTo(in, 0);
    moveTo(out, 1);
    moveTo(err, 2);
    marker(trace, "2\n");

    // Descriptors 0-2 now hold what they should; everything else may go.
    for (int fd : setup.closeFds) {
        // Numbers up to 2 are skipped, since they now name the child's own input, output and
        // error.
        if (fd > 2)
            ::close(fd);
    }
    // With output and error merged, out and err are the same number, and the second close just
    // fails with EBADF.
    for (int fd : {in, out, err}) {
        if (fd > 2)
            ::close(fd);
    }
    marker(trace, "3\n");

    if (p.directory != nullptr && chdir(p.directory) != 0)
        _exit(Child::exitDirectoryFailed);
    marker(trace, "4\n");

    if (!p.path.empty())
        execve(p.path.c_str(), p.argv.data(), p.environment);
    // Reached when execve failed or was skipped for an empty path, so a 5 in the trace marks a
    // program that did not start.
    marker(trace, "5\n");
    if (trace >= 0)
        ::close(trace);
    // _exit, unlike exit, runs no atexit handlers and flushes no stdio buffers copied from the
    // parent.
    _exit(Child::exitExecFailed);
}

}  // namespace

std::string Child::resolveProgram(const std::string& program)
{
    if (program.empty())
        return std::string();
    // Not checked here: a wrong path shows up when execve fails, as exitExecFailed.
    if (program.find('/') != std::string::npos)
        return program;
    const char* pathVar = getenv("PATH");
    std::string dirs = pathVar != nullptr ? pathVar : "/bin:/usr/bin";
    size_t start = 0;
    for (;;) {
        size_t end = dirs.find(':', start);
        std::string dir = dirs.substr(start, end == std::string::npos ? std::string::npos : end - start);
        // An empty entry means the current directory, as the shell has it.
        std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + program;
        struct stat st;
        // access alone would also accept a directory, as its execute bit means search permission.
        if (Sys::tryStat(candidate.c_str(), st) && S_ISREG(st.st_mode) && access(candidate.c_str(), X_OK) == 0)
            return candidate;
        if (end == std::string::npos)
            return std::string();
        start = end + 1;
    }
}

pid_t Child::spawn(const Setup& setup)
{
    Prepared p;
    for (const std::string& arg : setup.args)
        p.argv.push_back(const_cast<char*>(arg.c_str()));
    p.argv.push_back(nullptr);
    if (!setup.args.empty())
        p.path = resolveProgram(setup.args[0]);
    if (!setup.directory.empty())
        p.directory = setup.directory.c_str();
    if (!setup.traceDir.empty()) {
        Path(setup.traceDir).mkdirs();
        std::string prefix = setup.traceDir + "/";
        p.tracePath.assign(prefix.begin(), prefix.end());
        p.tracePrefix = prefix.size();
        // 24 bytes are enough for the 20 digits of the largest 64-bit number and the ending zero.
        p.tracePath.resize(prefix.size() + 24, '\0');
    }
    p.environment = environ;

    // No signal may reach this thread's handlers in the child before it has reset them.
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    pid_t pid = fork();
    if (pid == 0)
        runChild(setup, p);
    int forkErrno = errno;
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    errno = forkErrno;
    return pid;
}

pid_t Child::wait(pid_t pid, int& status, bool noHang)
{
    for (;;) {
        pid_t r = waitpid(pid, &status, noHang ? WNOHANG : 0);
        if (r >= 0 || errno != EINTR)
            return r;
    }
}

int Child::resultOf(int waitStatus)
{
    if (WIFEXITED(waitStatus))
        return WEXITSTATUS(waitStatus);
    // The offset keeps signals apart from exit codes: SIGKILL, signal 9, gives 1009.
    if (WIFSIGNALED(waitStatus))
        return 1000 + WTERMSIG(waitStatus);
    return 257;
}

// The pid must be that of a child not yet waited for, as its number may be reused afterwards. A -1
// from a failed spawn must not get here or to kill: it would address every process the caller may
// signal.
int Child::terminate(pid_t pid)
{
    return ::kill(pid, SIGTERM);
}

int Child::kill(pid_t pid)
{
    return ::kill(pid, SIGKILL);
}
