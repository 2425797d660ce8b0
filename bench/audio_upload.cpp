// Uploads one MP3 file as an audio track over the writer protocol and prints how long
// the daemon took to turn it into a finished WAV track in its spool.
//
//   audio_upload <port> <file.mp3> <spoolDir>
//
// Opens a session, sends "putTrack mp3 <bytes>" with the file's bytes and then
// "closeSession", which drains the decoder and writes the track's header. Timed from
// the putTrack line to the reply of closeSession. Prints one line:
//   <seconds> <seconds to the putTrack reply> <size of the stored track in bytes>
// The file is read into memory first, so that the disk is not part of the time.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

[[noreturn]] void fail(const std::string& what)
{
    std::fprintf(stderr, "audio_upload: %s: %s\n", what.c_str(), errno != 0 ? std::strerror(errno) : "failed");
    std::exit(2);
}

int connectTo(int port)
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

void sendLine(int fd, const std::string& line) { sendAll(fd, line.data(), line.size()); }

// Lines up to the final reply ("OK ..." or "ERR ..."); the final one is returned.
std::string readReply(int fd)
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

void expectOK(int fd, const char* command)
{
    std::string reply = readReply(fd);
    if (reply.rfind("OK", 0) != 0) {
        errno = 0;
        fail(std::string(command) + " answered \"" + reply + "\"");
    }
}

double since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The size of the first track of the newest session below the spool, -1 if none.
long long storedTrackSize(const std::filesystem::path& spool)
{
    long long size = -1;
    auto newest = std::filesystem::file_time_type::min();
    for (const auto& entry : std::filesystem::recursive_directory_iterator(spool)) {
        if (entry.path().filename() == "track001.wav" && entry.last_write_time() >= newest) {
            newest = entry.last_write_time();
            size = static_cast<long long>(entry.file_size());
        }
    }
    return size;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s <port> <file.mp3> <spoolDir>\n", argv[0]);
        return 2;
    }
    const int port = std::atoi(argv[1]);
    std::ifstream in(argv[2], std::ios::binary);
    if (!in)
        fail(std::string("cannot read ") + argv[2]);
    const std::vector<char> mp3((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

    int fd = connectTo(port);
    // The switch to the writer protocol and its line end in one write: greeted at once.
    sendLine(fd, "QRLP\n");
    expectOK(fd, "the greeting");
    sendLine(fd, "newSession bench\n");
    expectOK(fd, "newSession");

    auto start = std::chrono::steady_clock::now();
    sendLine(fd, "putTrack mp3 " + std::to_string(mp3.size()) + "\n");
    sendAll(fd, mp3.data(), mp3.size());
    expectOK(fd, "putTrack");
    double stored = since(start);
    sendLine(fd, "closeSession\n");
    expectOK(fd, "closeSession");
    double finished = since(start);

    long long trackSize = storedTrackSize(argv[3]);
    sendLine(fd, "quit\n");
    readReply(fd);
    ::close(fd);
    std::printf("%.3f %.3f %lld\n", finished, stored, trackSize);
    return 0;
}
