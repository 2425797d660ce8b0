// Writer-protocol workloads for the benchmarks; prints the seconds they took.
//
//   protocol_client replies <port> <nodelay 0|1> <count>
//       sends "getSessionInfo bench" (two HINT lines and OK) count times, each reply
//       awaited; the client's own socket with or without TCP_NODELAY
//   protocol_client files <port> <folder>
//       one "putFile" per regular file of the folder (not below it), each reply
//       awaited before the next file is sent; TCP_NODELAY as the command-line
//       client has it
#include <dirent.h>
#include <netinet/tcp.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "BenchClient.h"

namespace {

void expectOK(int fd, const std::string& what)
{
    std::string reply = readReply(fd);
    if (reply.rfind("OK", 0) != 0) {
        errno = 0;
        fail(what + " answered \"" + reply + "\"");
    }
}

int open(int port, bool nodelay)
{
    int fd = connectTo(port);
    int on = nodelay ? 1 : 0;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    sendLine(fd, "QRLP\n");
    expectOK(fd, "greeting");
    sendLine(fd, "openSession\n");
    expectOK(fd, "openSession");
    return fd;
}

void putFile(int fd, const std::string& name, const std::string& data)
{
    std::string command = "putFile " + name + " " + std::to_string(data.size()) + " 644 0\n";
    sendLine(fd, command + data);
    expectOK(fd, "putFile " + name);
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "replies" && argc == 5) {
        int fd = open(std::atoi(argv[2]), std::atoi(argv[3]) != 0);
        const int count = std::atoi(argv[4]);
        auto start = std::chrono::steady_clock::now();
        for (int n = 0; n < count; ++n) {
            sendLine(fd, "getSessionInfo bench\n");
            expectOK(fd, "getSessionInfo");
        }
        std::printf("%.4f\n", secondsSince(start));
        return 0;
    }
    if (mode == "files" && argc == 4) {
        std::vector<std::pair<std::string, std::string>> files;
        DIR* dir = ::opendir(argv[3]);
        if (dir == nullptr)
            fail("opendir");
        int fd = open(std::atoi(argv[2]), true);
        auto start = std::chrono::steady_clock::now();
        while (const dirent* entry = ::readdir(dir)) {
            std::string path = std::string(argv[3]) + "/" + entry->d_name;
            struct stat st;
            if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
                continue;
            std::ifstream in(path, std::ios::binary);
            putFile(fd, entry->d_name, std::string(std::istreambuf_iterator<char>(in), {}));
        }
        std::printf("%.4f\n", secondsSince(start));
        ::closedir(dir);
        return 0;
    }
    std::fprintf(stderr, "usage: %s replies <port> <nodelay> <count> | files <port> <folder>\n", argv[0]);
    return 2;
}
