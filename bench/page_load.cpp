// A minimal HTTP load generator: CONNECTIONS threads, each sending "GET PATH" on a new
// connection, reading the answer to the server's close, and starting over, for
// SECONDS. Prints the completed requests per second; a request whose answer does not
// start with "HTTP/1.0 200" or "HTTP/1.1 200" ends the program (exit 2).
//
//   page_load <port> <path> <connections> <seconds>
#include <atomic>
#include <thread>
#include <vector>

#include "BenchClient.h"

int main(int argc, char** argv)
{
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s <port> <path> <connections> <seconds>\n", argv[0]);
        return 2;
    }
    const int port = std::atoi(argv[1]);
    const std::string request = std::string("GET ") + argv[2] + " HTTP/1.0\r\nConnection: close\r\n\r\n";
    const int connections = std::atoi(argv[3]);
    const auto length = std::chrono::duration<double>(std::atof(argv[4]));
    std::atomic<long long> done{0};
    const auto start = std::chrono::steady_clock::now();
    const auto end = start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(length);
    std::vector<std::thread> threads;
    for (int n = 0; n < connections; ++n) {
        threads.emplace_back([&] {
            std::vector<char> buffer(65536);
            while (std::chrono::steady_clock::now() < end) {
                int fd = connectTo(port);
                sendLine(fd, request);
                std::string head;
                for (;;) {
                    ssize_t got = ::read(fd, buffer.data(), buffer.size());
                    if (got < 0 && errno == EINTR)
                        continue;
                    if (got <= 0)
                        break;
                    if (head.size() < 16)
                        head.append(buffer.data(), static_cast<size_t>(std::min<ssize_t>(got, 16)));
                }
                ::close(fd);
                if (head.rfind("HTTP/1.0 200", 0) != 0 && head.rfind("HTTP/1.1 200", 0) != 0) {
                    errno = 0;
                    fail("answer \"" + head + "\"");
                }
                ++done;
            }
        });
    }
    for (std::thread& t : threads)
        t.join();
    std::printf("%.1f\n", static_cast<double>(done.load()) / secondsSince(start));
    return 0;
}
