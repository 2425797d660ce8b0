// Running zorvel-burn against the real daemon on the virtual drive, for the
// end-to-end tests in tests/integration: the client as a child process with its
// output captured, fixtures made by the real tools, and readers of the medium.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "support/DaemonProcess.h"
#include "support/TempDir.h"
#include "support/WaitFor.h"

extern char** environ;

namespace clienttest {

using std::chrono::milliseconds;
// A burn on a loaded machine may take a while.
inline constexpr milliseconds jobTimeout{240000};

struct Result {
    int status = -1;  // exit status; -1 when it did not exit
    std::string out;
    std::string err;
    std::string all() const { return out + err; }
};

inline std::string clientBinary()
{
    return DaemonProcess::binDir() + "/zorvel-burn";
}

// This process's environment without the client's own variables, with changes.
inline std::vector<std::string> environmentFor(const std::map<std::string, std::string>& changes)
{
    static const char* const dropped[] = {"ZORVEL_SERVER=", "ZORVEL_USER=", "ZORVEL_PASSWORD=", "ZORVEL_NEW_PASSWORD="};
    std::vector<std::string> env;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        std::string text = *entry;
        bool drop = false;
        for (const char* d : dropped)
            drop = drop || text.rfind(d, 0) == 0;
        for (const auto& change : changes)
            drop = drop || text.rfind(change.first + "=", 0) == 0;
        if (!drop)
            env.push_back(text);
    }
    for (const auto& change : changes)
        env.push_back(change.first + "=" + change.second);
    return env;
}

// A child process with standard output and error in files; killed if still running
// when the object goes.
class Child {
public:
    Child(const std::vector<std::string>& args, const std::vector<std::string>& env, const std::string& outPath,
          const std::string& errPath)
        : outPath_(outPath), errPath_(errPath)
    {
        std::vector<char*> argv;
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (const std::string& e : env)
            envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
        int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        pid_ = ::fork();
        if (pid_ == 0) {
            int devNull = ::open("/dev/null", O_RDONLY);
            ::dup2(devNull, 0);
            ::dup2(out, 1);
            ::dup2(err, 2);
            // The test runner may block SIGINT; the client must see it as a user would.
            ::signal(SIGINT, SIG_DFL);
            ::execvpe(argv[0], argv.data(), envp.data());
            ::_exit(127);
        }
        ::close(out);
        ::close(err);
    }
    ~Child()
    {
        if (pid_ > 0 && !done_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t pid() const { return pid_; }
    std::string out() const { return readFile(outPath_); }
    std::string err() const { return readFile(errPath_); }
    void signal(int sig) const { ::kill(pid_, sig); }

    // True once the child has ended (it is reaped then).
    bool exited()
    {
        int status = 0;
        if (!done_ && ::waitpid(pid_, &status, WNOHANG) == pid_) {
            done_ = true;
            exitStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        return done_;
    }

    // Waits for the end; a child still running after the time is killed (status -1).
    Result finish(milliseconds timeout = jobTimeout)
    {
        if (!waitFor([&] { return exited(); }, timeout, milliseconds(20))) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
            done_ = true;
            exitStatus_ = -1;
        }
        return Result{exitStatus_, out(), err()};
    }

private:
    std::string outPath_, errPath_;
    pid_t pid_ = -1;
    bool done_ = false;
    int exitStatus_ = -1;
};

// Runs a program found through PATH, without a shell; waits for it.
inline Result runProgram(const std::vector<std::string>& args, const TempDir& dir,
                         const std::map<std::string, std::string>& env = {}, milliseconds timeout = jobTimeout)
{
    static int counter = 0;
    std::string base = dir.file("run" + std::to_string(++counter));
    Child child(args, environmentFor(env), base + ".out", base + ".err");
    return child.finish(timeout);
}

// The client, pointed at the daemon, with an environment of its own.
class Client {
public:
    Client(const DaemonProcess& daemon, const TempDir& dir) : daemon_(daemon), dir_(dir) {}

    std::map<std::string, std::string> env() const
    {
        return {{"ZORVEL_SERVER", "127.0.0.1:" + std::to_string(daemon_.port())}};
    }

    Result run(const std::vector<std::string>& args, std::map<std::string, std::string> extra = {},
               milliseconds timeout = jobTimeout) const
    {
        std::unique_ptr<Child> child = start(args, std::move(extra));
        return child->finish(timeout);
    }

    std::unique_ptr<Child> start(const std::vector<std::string>& args, std::map<std::string, std::string> extra = {}) const
    {
        static int counter = 0;
        std::vector<std::string> argv{clientBinary()};
        argv.insert(argv.end(), args.begin(), args.end());
        std::map<std::string, std::string> all = env();
        for (const auto& e : extra)
            all[e.first] = e.second;
        std::string base = dir_.file("client" + std::to_string(++counter));
        return std::make_unique<Child>(argv, environmentFor(all), base + ".out", base + ".err");
    }

private:
    const DaemonProcess& daemon_;
    const TempDir& dir_;
};

inline std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> found;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        found.push_back(line);
    return found;
}

inline std::string joined(const std::vector<std::string>& rows)
{
    std::string text;
    for (const std::string& row : rows)
        text += row + "\n";
    return text;
}

inline bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// The daemon on the virtual drive as the client tests use it: trays stay where they
// are (so that the medium of a burn can be read afterwards), one minute for a disc.
inline DaemonProcess::Options daemonWith(std::vector<std::string> config = {},
                                         std::vector<std::vector<std::string>> vdrive = {})
{
    DaemonProcess::Options options;
    options.config = {"ejectOnReservation = off", "ejectOnDone = off", "waitForCD = 1", "maxCopies = 5"};
    options.config.insert(options.config.end(), config.begin(), config.end());
    options.vdrive = std::move(vdrive);
    return options;
}

inline std::string trimmed(std::string text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    return text;
}

inline std::string mediumPath(const DaemonProcess& daemon, const std::string& device = "/dev/sr0")
{
    return trimmed(daemon.vdrive({"medium-path", device}).output);
}

struct TrackInfo {
    int session = 0;
    int number = 0;
    bool audio = false;
    long length = 0;
};

inline std::vector<TrackInfo> tracks(const DaemonProcess& daemon, const std::string& device = "/dev/sr0")
{
    std::vector<TrackInfo> found;
    for (const std::string& line : lines(daemon.vdrive({"toc", device}).output)) {
        TrackInfo t;
        char kind[16] = {};
        long start = 0;
        if (std::sscanf(line.c_str(), "session %d track %d %15s start %ld length %ld", &t.session, &t.number, kind, &start,
                        &t.length) == 5) {
            t.audio = std::string(kind) == "audio";
            found.push_back(t);
        }
    }
    return found;
}

// The Rock Ridge paths of an ISO 9660 file system ("/docs/a.txt").
inline std::vector<std::string> isoFiles(const std::string& image, const TempDir& dir)
{
    return lines(runProgram({"isoinfo", "-R", "-f", "-i", image}, dir).out);
}

inline std::string isoRead(const std::string& image, const std::string& path, const TempDir& dir)
{
    return runProgram({"isoinfo", "-R", "-i", image, "-x", path}, dir).out;
}

inline std::string isoVolumeId(const std::string& image, const TempDir& dir)
{
    for (const std::string& line : lines(runProgram({"isoinfo", "-d", "-i", image}, dir).out))
        if (line.rfind("Volume id: ", 0) == 0)
            return trimmed(line.substr(11));
    return "";
}

// A CD-format WAV of a sine tone made by sox; MP3 and Ogg are made from it.
inline std::string makeAudio(const TempDir& dir, const std::string& name, int seconds)
{
    std::string wav = dir.file(name + ".source.wav");
    Result made = runProgram({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", wav, "synth", std::to_string(seconds), "sine",
                              "440"},
                             dir);
    EXPECT_EQ(made.status, 0) << made.all();
    std::string ext = name.substr(name.rfind('.') + 1);
    std::string target = dir.file(name);
    Result converted;
    if (ext == "mp3")
        converted = runProgram({"lame", "--quiet", wav, target}, dir);
    else if (ext == "ogg")
        converted = runProgram({"oggenc", "--quiet", "-o", target, wav}, dir);
    else
        converted.status = std::rename(wav.c_str(), target.c_str()) == 0 ? 0 : 1;
    EXPECT_EQ(converted.status, 0) << converted.all();
    return target;
}

// A file of the given size whose bytes depend on their offset and the seed.
inline std::string patterned(size_t size, unsigned seed)
{
    std::string data(size, '\0');
    unsigned x = seed * 2654435761u + 1;
    for (size_t i = 0; i < size; ++i) {
        x = x * 1103515245u + 12345u;
        data[i] = static_cast<char>(x >> 16);
    }
    return data;
}

}  // namespace clienttest
