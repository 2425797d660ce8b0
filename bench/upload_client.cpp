// Sends one large upload over loopback and prints how long it took, in seconds.
//
//   upload_client zorvel <port> <bytes>  writer protocol: openSession, then one
//                                        "putFile" of <bytes>, timed from the command
//                                        line to its reply "OK file stored"
//   upload_client raw <port> <bytes>     the same bytes to a plain socket, timed from
//                                        the first byte to the peer closing the
//                                        connection after it stored them
//
// Both send the same 1 MiB pattern again and again, in the same pieces.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

[[noreturn]] void fail(const std::string& what)
{
    std::fprintf(stderr, "upload_client: %s: %s\n", what.c_str(), std::strerror(errno));
    std::exit(2);
}

int connectTo(int port)
{
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        fail("socket");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        fail("connect");
    return fd;
}

void sendAll(int fd, const char* data, size_t size)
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

// Lines up to the final reply ("OK ..." or "ERR ..."); the final one is returned.
std::string readReply(int fd)
{
    std::string line;
    for (;;) {
        char c;
        ssize_t n = ::read(fd, &c, 1);
        if (n <= 0)
            fail("connection ended before the reply");
        if (c != '\n') {
            line += c;
            continue;
        }
        if (line.rfind("OK", 0) == 0 || line.rfind("ERR", 0) == 0)
            return line;
        line.clear();
    }
}

void sendPattern(int fd, long long bytes)
{
    static std::vector<char> pattern(1 << 20);
    unsigned seed = 1;
    for (char& c : pattern) {
        seed = seed * 1103515245u + 12345u;
        c = static_cast<char>(seed >> 16);
    }
    while (bytes > 0) {
        size_t n = static_cast<size_t>(std::min<long long>(bytes, static_cast<long long>(pattern.size())));
        sendAll(fd, pattern.data(), n);
        bytes -= static_cast<long long>(n);
    }
}

double seconds(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s zorvel|raw <port> <bytes>\n", argv[0]);
        return 2;
    }
    const std::string mode = argv[1];
    const int port = std::atoi(argv[2]);
    const long long bytes = std::atoll(argv[3]);
    int fd = connectTo(port);

    if (mode == "raw") {
        auto start = std::chrono::steady_clock::now();
        sendPattern(fd, bytes);
        ::shutdown(fd, SHUT_WR);
        char c;
        while (::read(fd, &c, 1) > 0) {
        }
        std::printf("%.3f\n", seconds(start));
        return 0;
    }

    const char* greeting = "QRLP\n";
    sendAll(fd, greeting, std::strlen(greeting));
    if (readReply(fd) != "OK connected")
        fail("not greeted");
    const char* open = "openSession\n";
    sendAll(fd, open, std::strlen(open));
    if (readReply(fd).rfind("OK", 0) != 0)
        fail("openSession refused");
    std::string line = "putFile big " + std::to_string(bytes) + " 644 0\n";
    auto start = std::chrono::steady_clock::now();
    sendAll(fd, line.data(), line.size());
    sendPattern(fd, bytes);
    std::string reply = readReply(fd);
    double elapsed = seconds(start);
    if (reply != "OK file stored") {
        std::fprintf(stderr, "upload_client: reply %s\n", reply.c_str());
        return 1;
    }
    std::printf("%.3f\n", elapsed);
    const char* quit = "quit\n";
    sendAll(fd, quit, std::strlen(quit));
    readReply(fd);
    ::close(fd);
    return 0;
}
