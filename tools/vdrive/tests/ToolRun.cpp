/*
 * Gives each test a fresh temporary folder and runs programs in it with a controlled environment,
 * capturing both output streams and how the process ended. The other helpers that start programs
 * go through run(), and the image, WAV and tree builders put their files in the same folder, so
 * SetUp must have succeeded before they are used. The free functions at the end pick lines out of
 * captured text and build strings.
 */
#include "ToolRun.h"

#include <cerrno>
#include <cstdarg>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

void VdriveTest::SetUp()
{
    // mkdtemp overwrites the X characters in place, so this must be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/vdrive-test.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    // Only the path is set here; the folder itself is not created.
    stateDir_ = dir_ + "/state";
}

void VdriveTest::TearDown()
{
    // A failed test keeps its folder so the files can be inspected.
    if (!dir_.empty() && !HasFailure()) {
        std::string command = "rm -rf '" + dir_ + "'";
        (void)!system(command.c_str());
    }
}

RunResult VdriveTest::run(const std::vector<std::string>& argv, const RunOptions& options) const
{
    RunResult result;
    int outPipe[2], errPipe[2];
    if (pipe(outPipe) != 0 || pipe(errPipe) != 0) {
        ADD_FAILURE() << "pipe failed";
        return result;
    }
    std::vector<std::string> env;
    // Drops inherited entries that are set again below, since a duplicate name would leave it to
    // the program which value wins. The comparison includes the '=', so an extra "FOO=1" removes
    // "FOO=old" but keeps "FOOBAR=x". Each extra entry must therefore contain '='.
    auto overridden = [&](const std::string& entry) {
        for (const std::string& extra : options.env)
            if (entry.compare(0, extra.find('=') + 1, extra, 0, extra.find('=') + 1) == 0)
                return true;
        return entry.rfind("PATH=", 0) == 0 || entry.rfind("ZORVEL_VDRIVE_", 0) == 0 || entry.rfind("MKISOFS=", 0) == 0;
    };
    for (char** e = environ; *e; ++e)
        if (!overridden(*e))
            env.push_back(*e);
    const char* path = getenv("PATH");
    env.push_back(std::string("PATH=") + VDRIVE_BIN_DIR + ":" + (path ? path : "/usr/bin:/bin"));
    env.push_back("ZORVEL_VDRIVE_DIR=" + stateDir_);
    for (const std::string& extra : options.env)
        env.push_back(extra);
    // The pointers refer to the strings in env, so env must be complete before this and must not
    // grow until the exec.
    std::vector<char*> envp;
    for (std::string& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = argv;
    std::vector<char*> argp;
    for (std::string& a : args)
        argp.push_back(a.data());
    argp.push_back(nullptr);
    // The build's own program wins when it exists there; otherwise the bare name is kept and
    // searched for in PATH. The child still sees the original argv[0] either way.
    std::string program = std::string(VDRIVE_BIN_DIR) + "/" + argv[0];
    if (access(program.c_str(), X_OK) != 0)
        program = argv[0];
    std::string input = options.stdinFile.empty() ? "/dev/null" : options.stdinFile;

    pid_t pid = fork();
    if (pid == 0) {
        int in = open(input.c_str(), O_RDONLY);
        dup2(in, 0);
        dup2(outPipe[1], 1);
        dup2(errPipe[1], 2);
        close(outPipe[0]);
        close(errPipe[0]);
        chdir(dir_.c_str());
        // Puts the child in its own process group, so that the timeout can kill it together with
        // the processes it started.
        setpgid(0, 0);
        if (program.find('/') != std::string::npos)
            execve(program.c_str(), argp.data(), envp.data());
        else
            execvpe(program.c_str(), argp.data(), envp.data());
        // _exit skips the exit handlers and stdio buffers copied from the test process. A failed
        // exec shows up as status 127.
        _exit(127);
    }
    // The parent must give up its write ends, or the reads below would never reach end of file.
    close(outPipe[1]);
    close(errPipe[1]);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(options.timeoutSeconds);
    struct pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int open = 2;
    // Reads both pipes together, because a child blocked on a full stderr pipe would hang if only
    // stdout were drained. The loop ends when both reach end of file, so a background process
    // holding one open keeps it waiting until the deadline.
    while (open > 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) {
            result.timedOut = true;
            kill(-pid, SIGKILL);
            break;
        }
        int ready = poll(fds, 2, static_cast<int>(left));
        if (ready < 0 && errno == EINTR)
            continue;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            char buffer[65536];
            ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<size_t>(n));
            } else {
                close(fds[i].fd);
                // poll ignores negative descriptors, and the final cleanup skips them, so nothing
                // is closed twice.
                fds[i].fd = -1;
                --open;
            }
        }
    }
    for (auto& fd : fds)
        if (fd.fd >= 0)
            close(fd.fd);
    int status = 0;
    // Reaps the child after a timeout too; a killed one then reports signal with status left at
    // -1.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status))
        result.status = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        result.signal = WTERMSIG(status);
    return result;
}

std::string VdriveTest::vdrive(const std::vector<std::string>& args) const
{
    std::vector<std::string> argv = {"vdrive"};
    argv.insert(argv.end(), args.begin(), args.end());
    RunResult r = run(argv);
    EXPECT_EQ(r.status, 0) << "vdrive failed: " << r.err;
    return r.out;
}

std::string VdriveTest::mediumPath(const std::string& device) const
{
    std::string path = vdrive({"medium-path", device});
    // Strips the trailing newlines so the result can be used directly as a file path.
    while (!path.empty() && path.back() == '\n')
        path.pop_back();
    return path;
}

std::string VdriveTest::makeTree(const std::string& name, const std::vector<std::pair<std::string, std::string>>& files) const
{
    std::string tree = dir_ + "/" + name;
    mkdir(tree.c_str(), 0755);
    // Only the top folder is created, so file names must not contain subfolders.
    for (const auto& [file, content] : files) {
        std::ofstream stream(tree + "/" + file, std::ios::binary);
        stream << content;
    }
    return tree;
}

std::string VdriveTest::makeIso(const std::string& tree, const std::vector<std::string>& extra) const
{
    // The image lands beside the tree, not inside it, so it does not become part of its own input.
    std::string iso = tree + ".iso";
    std::vector<std::string> argv = {"genisoimage", "-quiet", "-r", "-J", "-o", iso};
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.push_back(tree);
    RunResult r = run(argv);
    EXPECT_EQ(r.status, 0) << r.err;
    return iso;
}

std::string VdriveTest::makeWav(const std::string& name, long frames) const
{
    std::string path = dir_ + "/" + name;
    std::ofstream wav(path, std::ios::binary);
    auto le32 = [&](uint32_t v) { wav.put(static_cast<char>(v)).put(static_cast<char>(v >> 8)).put(static_cast<char>(v >> 16)).put(static_cast<char>(v >> 24)); };
    auto le16 = [&](uint16_t v) { wav.put(static_cast<char>(v)).put(static_cast<char>(v >> 8)); };
    // A frame is two 16-bit channels, 4 bytes.
    uint32_t bytes = static_cast<uint32_t>(frames * 4);
    wav << "RIFF";
    // The RIFF size leaves out its own 8-byte header: 4 for "WAVE", 24 for the format chunk and 8
    // for the data header make 36. One frame gives 40.
    le32(36 + bytes);
    wav << "WAVEfmt ";
    le32(16);
    le16(1);
    le16(2);
    le32(44100);
    le32(44100 * 4);
    le16(4);
    le16(16);
    wav << "data";
    le32(bytes);
    // The odd multiplier, taken modulo 2^32, gives every frame index below 2^32 a different value,
    // so shifted or missing audio shows up in a comparison.
    for (long i = 0; i < frames; ++i)
        le32(static_cast<uint32_t>(i * 2654435761u));
    return path;
}

long long VdriveTest::fileSize(const std::string& path) const
{
    struct stat st;
    // -1 tells a missing file from an empty one.
    return stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> result;
    std::string current;
    for (char c : text) {
        if (c == '\n' || c == '\r') {
            // Empty lines are dropped, so "a\r\n\nb" gives just "a" and "b", and hasLine can never
            // find an empty line.
            if (!current.empty())
                result.push_back(current);
            current.clear();
        } else {
            current += c;
        }
    }
    if (!current.empty())
        result.push_back(current);
    return result;
}

bool hasLine(const std::string& text, const std::string& line)
{
    for (const std::string& l : lines(text))
        if (l == line)
            return true;
    return false;
}

std::string lineStartingWith(const std::string& text, const std::string& prefix)
{
    for (const std::string& l : lines(text))
        if (l.rfind(prefix, 0) == 0)
            return l;
    // An empty result means no match, since lines() never yields an empty string.
    return "";
}

std::string format(const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    char buffer[4096];
    // Longer results are cut to 4095 characters plus the terminator.
    vsnprintf(buffer, sizeof buffer, fmt, args);
    va_end(args);
    return buffer;
}
