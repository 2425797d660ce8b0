#pragma once

// Burning on the virtual drive through the real daemon: a client that uploads and
// burns, and readers of what landed on the virtual medium.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include <chrono>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "support/DaemonProcess.h"
#include "support/ProtocolClient.h"
#include "support/TempDir.h"

namespace burntest {

using Lines = std::vector<std::string>;
using std::chrono::milliseconds;

// A burn may take a while on a loaded machine.
inline constexpr milliseconds burnTimeout{240000};

// The daemon on the virtual drive with the settings every burn test shares: trays are
// left where they are, so that the medium of one burn is there for the next one.
inline DaemonProcess::Options burnDaemon(std::vector<std::string> config = {})
{
    DaemonProcess::Options options;
    options.config = {"ejectOnReservation = off", "ejectOnDone = off", "waitForCD = 1", "maxCopies = 5"};
    options.config.insert(options.config.end(), config.begin(), config.end());
    return options;
}

// Runs a program (found through PATH) without a shell; its standard output.
inline std::string runProgram(const std::vector<std::string>& args, int* status = nullptr)
{
    std::vector<char*> argv;
    for (const std::string& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return "";
    pid_t pid = ::fork();
    if (pid == 0) {
        int devNull = ::open("/dev/null", O_RDWR);
        ::dup2(devNull, 0);
        ::dup2(devNull, 2);
        ::dup2(fds[1], 1);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(fds[1]);
    std::string output;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) != 0;) {
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            break;
        output.append(buffer, static_cast<size_t>(n));
    }
    ::close(fds[0]);
    int result = 0;
    if (pid > 0)
        ::waitpid(pid, &result, 0);
    if (status != nullptr)
        *status = pid > 0 && WIFEXITED(result) ? WEXITSTATUS(result) : -1;
    return output;
}

inline Lines splitLines(const std::string& text)
{
    Lines lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// One writer-protocol connection that fills a session and burns it.
class Burner {
public:
    explicit Burner(const DaemonProcess& daemon) : client_(daemon.port()) {}

    // A command that must succeed; its lines.
    Lines ok(const std::string& line)
    {
        Lines reply = client_.command(line);
        EXPECT_FALSE(reply.empty()) << line;
        if (!reply.empty()) {
            EXPECT_EQ(reply.back().substr(0, 2), "OK") << line << ": " << reply.back();
        }
        return reply;
    }

    void newSession(const std::string& id = "disc") { ok("newSession " + id); }

    void putFile(const std::string& name, const std::string& content)
    {
        client_.send("putFile " + name + " " + std::to_string(content.size()) + " 644 0\n" + content);
        Lines reply = client_.readReply();
        EXPECT_EQ(reply, Lines{"OK file stored"}) << name;
    }

    void putTrack(const std::string& type, const std::string& bytes)
    {
        client_.send("putTrack " + type + " " + std::to_string(bytes.size()) + "\n" + bytes);
        Lines reply = client_.readReply(milliseconds(60000));
        EXPECT_EQ(reply, Lines{"OK file stored"}) << type;
    }

    // The whole reply of a burn command, its final line last.
    Lines burn(const std::string& line = "burnSession") { return client_.command(line, burnTimeout); }

    LineConnection& connection() { return client_; }

private:
    ProtocolClient client_;
};

inline std::string finalLine(const Lines& reply)
{
    return reply.empty() ? "(no reply)" : reply.back();
}

// The HINT texts of a reply, without the prefix.
inline Lines hints(const Lines& reply)
{
    Lines found;
    for (const std::string& line : reply) {
        if (line.rfind("HINT ", 0) == 0)
            found.push_back(line.substr(5));
    }
    return found;
}

inline bool holds(const Lines& lines, const std::string& line)
{
    for (const std::string& l : lines) {
        if (l == line)
            return true;
    }
    return false;
}

// The virtual medium in the writer: its file and its tracks ("session S track T data|audio start B length N").
class Medium {
public:
    Medium(const DaemonProcess& daemon, const std::string& device = "/dev/sr0") : daemon_(daemon), device_(device) {}

    std::string path() const
    {
        DaemonProcess::CommandResult result = daemon_.vdrive({"medium-path", device_});
        std::string text = result.output;
        while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
            text.pop_back();
        return text;
    }

    struct Track {
        int session = 0;
        int number = 0;
        bool audio = false;
        long start = 0;
        long length = 0;
    };

    std::vector<Track> tracks() const
    {
        std::vector<Track> found;
        for (const std::string& line : splitLines(daemon_.vdrive({"toc", device_}).output)) {
            Track track;
            char kind[16] = {};
            if (std::sscanf(line.c_str(), "session %d track %d %15s start %ld length %ld", &track.session, &track.number, kind,
                            &track.start, &track.length) == 5) {
                track.audio = std::string(kind) == "audio";
                found.push_back(track);
            }
        }
        return found;
    }

    // The first block of the last session: where its file system starts.
    long lastSessionStart() const
    {
        long start = 0;
        int session = 0;
        for (const Track& track : tracks()) {
            if (track.session > session) {
                session = track.session;
                start = track.start;
            }
        }
        return start;
    }

    // The paths of the last session's file system (Rock Ridge names).
    Lines files() const
    {
        return splitLines(runProgram({"isoinfo", "-R", "-i", path(), "-T", std::to_string(lastSessionStart()), "-f"}));
    }

    std::string file(const std::string& name) const
    {
        return runProgram({"isoinfo", "-R", "-i", path(), "-T", std::to_string(lastSessionStart()), "-x", name});
    }

private:
    const DaemonProcess& daemon_;
    std::string device_;
};

// Runs a vdrive command that must succeed.
inline void vdrive(const DaemonProcess& daemon, const std::vector<std::string>& args)
{
    DaemonProcess::CommandResult result = daemon.vdrive(args);
    ASSERT_EQ(result.status, 0) << args.front() << ": " << result.output;
}

}  // namespace burntest
