/*
 * Creates connected descriptor pairs owned by Fd objects, writes whole strings into them, inspects
 * descriptor flags and redirects the log to a temporary file. The pair functions and
 * writeAllOrFail report errors through ADD_FAILURE, which marks the running test as failed without
 * leaving it. LogCapture changes the one Log that Log::get() returns, so a test creates it before
 * the code that logs and calls lines() while it still lives.
 */
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "io/Fd.h"
#include "lang/Log.h"
#include "lang/LogSettings.h"
#include "support/Network.h"
#include "support/WaitFor.h"

// Small fixtures for the io tests: descriptor pairs and a log written to a private
// file (ports, loopback connections and polling come from tests/support).

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

inline long long millisSince(Clock::time_point start)
{
    return std::chrono::duration_cast<milliseconds>(Clock::now() - start).count();
}

struct FdPair {
    Fd a;
    Fd b;
};

inline FdPair unixStreamPair()
{
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
        ADD_FAILURE() << "socketpair failed";
    return {Fd(fds[0]), Fd(fds[1])};
}

// The reading end is a and the writing end is b, the order in which pipe2 fills the array.
inline FdPair pipePair()
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        ADD_FAILURE() << "pipe2 failed";
    return {Fd(fds[0]), Fd(fds[1])};
}

inline void writeAllOrFail(int fd, const std::string& bytes)
{
    // write may take only part of the bytes, so each round goes on from the first byte not yet
    // taken.
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) {
            ADD_FAILURE() << "write failed";
            return;
        }
        done += static_cast<size_t>(n);
    }
}

inline bool hasCloseOnExec(int fd)
{
    // fcntl gives -1 for a number that is not open, and -1 has every bit set, so the sign is
    // tested before the flag.
    int flags = ::fcntl(fd, F_GETFD);
    return flags >= 0 && (flags & FD_CLOEXEC) != 0;
}

inline bool isOpen(int fd) { return ::fcntl(fd, F_GETFD) >= 0; }

// Sends the log to a private file for the lifetime of the object and gives back
// the lines without their time and thread prefix ("L1 text").
class LogCapture {
public:
    explicit LogCapture(const char* debugTopics = "")
    {
        settings_.logLevel = 4;
        settings_.debug = debugTopics;
        // The process id keeps test programs that run at the same time apart, the counter the
        // captures within one program.
        path_ = std::filesystem::temp_directory_path() /
                ("io-test-log-" + std::to_string(::getpid()) + "-" + std::to_string(counter_++));
        std::filesystem::remove(path_);
        Log::get().setSettings(&settings_);
        Log::get().openFile(path_.string());
    }
    ~LogCapture()
    {
        Log::get().close();
        // The log was handed the address of settings_, so it is detached before that member is
        // destroyed.
        Log::get().setSettings(nullptr);
        std::filesystem::remove(path_);
    }

    std::vector<std::string> lines() const
    {
        std::vector<std::string> result;
        std::ifstream in(path_);
        for (std::string line; std::getline(in, line);) {
            // "HHMMSS Tnnnnn Ln text"
            size_t first = line.find(' ');
            // For "101500 T00001 L1 text" first is 6 and second is 13, which leaves "L1 text". A
            // line with fewer than two blanks is returned whole.
            size_t second = first == std::string::npos ? first : line.find(' ', first + 1);
            result.push_back(second == std::string::npos ? line : line.substr(second + 1));
        }
        return result;
    }

private:
    LogSettings settings_;
    std::filesystem::path path_;
    static inline int counter_ = 0;
};
