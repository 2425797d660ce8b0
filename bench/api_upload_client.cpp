// One large upload through the HTTP job API over loopback; prints how long it took,
// in seconds, from the request line to the answer "201 Created".
//
//   api_upload_client <port> <bytes>
//
// It creates a session first (POST /api/v1/sessions), then sends one PUT of <bytes>
// with the same 1 MiB pattern, in the same pieces, as upload_client sends its putFile,
// and closes the session afterwards.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "BenchClient.h"

namespace {

// The whole answer, until the server closes.
std::string readAnswer(int fd)
{
    std::string answer;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
        answer.append(buffer, static_cast<size_t>(n));
    return answer;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <port> <bytes>\n", argv[0]);
        return 2;
    }
    const int port = std::atoi(argv[1]);
    const long long bytes = std::atoll(argv[2]);

    int fd = connectTo(port);
    sendLine(fd, "POST /api/v1/sessions HTTP/1.0\r\nX-Zorvel-Request: 1\r\nContent-Length: 2\r\n\r\n{}");
    std::string created = readAnswer(fd);
    ::close(fd);
    size_t at = created.find("\"id\": \"");
    if (created.rfind("HTTP/1.0 201", 0) != 0 || at == std::string::npos)
        fail("the session was refused: " + created);
    std::string id = created.substr(at + 7, created.find('"', at + 7) - at - 7);

    fd = connectTo(port);
    std::string head = "PUT /api/v1/sessions/" + id + "/files/big HTTP/1.0\r\nX-Zorvel-Request: 1\r\nContent-Length: " +
                       std::to_string(bytes) + "\r\n\r\n";
    auto start = std::chrono::steady_clock::now();
    sendLine(fd, head);
    sendPattern(fd, bytes);
    std::string answer = readAnswer(fd);
    double elapsed = secondsSince(start);
    ::close(fd);
    if (answer.rfind("HTTP/1.0 201", 0) != 0) {
        std::fprintf(stderr, "api_upload_client: %s\n", answer.c_str());
        return 1;
    }
    // The session gives its slot back, untimed.
    fd = connectTo(port);
    sendLine(fd, "POST /api/v1/sessions/" + id + "/close HTTP/1.0\r\nX-Zorvel-Request: 1\r\nContent-Length: 0\r\n\r\n");
    readAnswer(fd);
    ::close(fd);
    std::printf("%.3f\n", elapsed);
    return 0;
}
