#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config/Config.h"
#include "io/Fd.h"
#include "lang/Log.h"
#include "lang/LogSettings.h"
#include "support/TempDir.h"

// Fixtures for the web tests: raw input on a descriptor, a temporary folder, an
// installed configuration in it, a private log, and a loopback TCP connection.

// A descriptor that yields exactly the given bytes, then the end of input.
inline Fd inputOf(const std::string& bytes)
{
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
        throw std::runtime_error("socketpair failed");
    Fd reader(fds[0]);
    Fd writer(fds[1]);
    // Large enough for every request the tests send in one piece.
    int size = 1 << 20;
    ::setsockopt(writer.get(), SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(writer.get(), bytes.data() + done, bytes.size() - done);
        if (n <= 0)
            throw std::runtime_error("write failed");
        done += static_cast<std::size_t>(n);
    }
    return reader;
}

// What is left to read on a descriptor (up to its end of input).
inline std::string rest(int fd)
{
    std::string result;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
        result.append(buffer, static_cast<std::size_t>(n));
    return result;
}

// Sends the log to a private file while it lives; lines come back without their
// time and thread prefix ("L1 text").
class LogCapture {
public:
    explicit LogCapture(const TempDir& dir, int level = 4, const char* topics = "") : path_(dir.file("test.log"))
    {
        settings_.logLevel = level;
        settings_.debug = topics;
        Log::get().setSettings(&settings_);
        Log::get().openFile(path_);
    }
    ~LogCapture()
    {
        Log::get().close();
        Log::get().setSettings(nullptr);
    }

    std::vector<std::string> lines() const
    {
        std::vector<std::string> result;
        std::ifstream in(path_);
        for (std::string line; std::getline(in, line);) {
            std::size_t first = line.find(' ');
            std::size_t second = first == std::string::npos ? first : line.find(' ', first + 1);
            result.push_back(second == std::string::npos ? line : line.substr(second + 1));
        }
        return result;
    }

private:
    LogSettings settings_;
    std::string path_;
};

// A client and a server end of one TCP connection over 127.0.0.1.
struct LoopbackPair {
    Fd client;
    Fd server;
};

inline LoopbackPair loopbackPair()
{
    Fd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    struct sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener.get(), 1) != 0 ||
        ::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("cannot listen on 127.0.0.1");
    Fd client(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (::connect(client.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        throw std::runtime_error("cannot connect to 127.0.0.1");
    Fd server(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!server)
        throw std::runtime_error("accept failed");
    return {std::move(client), std::move(server)};
}

// Reads until the peer ends the connection or the deadline passes.
inline std::string readUntilEnd(int fd, std::chrono::milliseconds limit = std::chrono::milliseconds(10000))
{
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + limit;
    std::string result;
    char buffer[4096];
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            ADD_FAILURE() << "no end of the answer in time";
            return result;
        }
        struct pollfd entry {fd, POLLIN, 0};
        if (::poll(&entry, 1, static_cast<int>(left)) <= 0)
            continue;
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0)
            return result;
        result.append(buffer, static_cast<std::size_t>(n));
    }
}
