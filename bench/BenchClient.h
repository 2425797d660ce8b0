// The client side the benchmark drivers share: a loopback connection to the daemon,
// whole sends and the final reply of a command. Any failure ends the program (exit 2)
// with a line on standard error named after the program.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <string>
#include <vector>

[[noreturn]] inline void fail(const std::string& what)
{
    std::fprintf(stderr, "%s: %s: %s\n", program_invocation_short_name, what.c_str(),
                 errno != 0 ? std::strerror(errno) : "failed");
    std::exit(2);
}

inline int connectTo(int port)
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        fail("socket");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        fail("connect to port " + std::to_string(port));
    return fd;
}

inline void sendAll(int fd, const char* data, size_t size)
{
    while (size > 0) {
        ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            fail("send");
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
}

// The same pseudo-random megabyte, repeated, so that every upload benchmark sends
// the same bytes whatever the front.
inline void sendPattern(int fd, long long bytes)
{
    static const std::vector<char> pattern = [] {
        std::vector<char> bytes(1 << 20);
        unsigned seed = 1;
        for (char& c : bytes) {
            seed = seed * 1103515245u + 12345u;
            c = static_cast<char>(seed >> 16);
        }
        return bytes;
    }();
    while (bytes > 0) {
        size_t n = static_cast<size_t>(std::min<long long>(bytes, static_cast<long long>(pattern.size())));
        sendAll(fd, pattern.data(), n);
        bytes -= static_cast<long long>(n);
    }
}

inline void sendLine(int fd, const std::string& line) { sendAll(fd, line.data(), line.size()); }

// Lines up to the final reply ("OK ..." or "ERR ..."); the final one is returned.
inline std::string readReply(int fd)
{
    std::string line;
    for (;;) {
        // One byte at a time: nothing after the reply may be taken from the socket.
        char c;
        ssize_t n = ::read(fd, &c, 1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            errno = 0;
            fail("connection ended before the reply");
        }
        if (c != '\n') {
            line += c;
            continue;
        }
        if (line.rfind("OK", 0) == 0 || line.rfind("ERR", 0) == 0)
            return line;
        line.clear();
    }
}

inline double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}
