// Sends one large upload over loopback and prints how long it took and when the bytes
// were stored: "<seconds> <time of day in seconds since 1970>".
//
//   upload_client zorvel <port> <bytes>  writer protocol: openSession, then one
//                                        "putFile" of <bytes>, timed from the command
//                                        line to its reply "OK file stored"
//   upload_client raw <port> <bytes>     the same bytes to a plain socket, timed from
//                                        the first byte to the peer closing the
//                                        connection after it stored them
//
// Both send the same 1 MiB pattern again and again, in the same pieces. With a fourth
// argument, a file's path, the zorvel form waits for that file to exist before it
// quits, so that no session is removed while other clients still upload.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "BenchClient.h"

namespace {

// The wall clock, as the scripts' `date +%s.%N` reads it.
std::string timeOfDay()
{
    auto now = std::chrono::system_clock::now().time_since_epoch();
    char text[32];
    std::snprintf(text, sizeof text, "%.6f", std::chrono::duration<double>(now).count());
    return text;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 4 && argc != 5) {
        std::fprintf(stderr, "usage: %s zorvel|raw <port> <bytes> [release file]\n", argv[0]);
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
        std::printf("%.3f %s\n", secondsSince(start), timeOfDay().c_str());
        return 0;
    }

    sendLine(fd, "QRLP\n");
    if (readReply(fd) != "OK connected")
        fail("not greeted");
    sendLine(fd, "openSession\n");
    if (readReply(fd).rfind("OK", 0) != 0)
        fail("openSession refused");
    std::string line = "putFile big " + std::to_string(bytes) + " 644 0\n";
    auto start = std::chrono::steady_clock::now();
    sendLine(fd, line);
    sendPattern(fd, bytes);
    std::string reply = readReply(fd);
    double elapsed = secondsSince(start);
    std::string stored = timeOfDay();
    if (reply != "OK file stored") {
        std::fprintf(stderr, "upload_client: reply %s\n", reply.c_str());
        std::printf("failed\n");  // a line all the same: the script counts them
        return 1;
    }
    std::printf("%.3f %s\n", elapsed, stored.c_str());
    std::fflush(stdout);
    if (argc == 5)
        while (::access(argv[4], F_OK) != 0)
            ::usleep(5000);
    sendLine(fd, "quit\n");
    readReply(fd);
    ::close(fd);
    return 0;
}
