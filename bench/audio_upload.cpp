// Uploads audio files as the tracks of one session over the writer protocol and
// prints how long the daemon took to turn them into finished WAV tracks.
//
//   audio_upload <port> <type> <spoolDir> <file>...
//
// Opens a session, sends one "putTrack <type> <bytes>" with each file's bytes and
// then "closeSession", which drains the last decoder and writes the track's header.
// Timed from the first putTrack line to the reply of closeSession. Prints one line:
//   <seconds> <bytes of all stored tracks>
// The files are read into memory first, so that the disk is not part of the time.
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "BenchClient.h"

namespace {

void expectOK(int fd, const char* command)
{
    std::string reply = readReply(fd);
    if (reply.rfind("OK", 0) != 0) {
        errno = 0;
        fail(std::string(command) + " answered \"" + reply + "\"");
    }
}

// The bytes of the WAV tracks of the newest session below the spool.
long long storedTrackBytes(const std::filesystem::path& spool)
{
    std::filesystem::path newest;
    auto newestTime = std::filesystem::file_time_type::min();
    for (const auto& entry : std::filesystem::directory_iterator(spool)) {
        if (entry.is_directory() && entry.last_write_time() >= newestTime) {
            newestTime = entry.last_write_time();
            newest = entry.path();
        }
    }
    long long bytes = 0;
    if (!newest.empty())
        for (const auto& entry : std::filesystem::directory_iterator(newest))
            if (entry.path().extension() == ".wav")
                bytes += static_cast<long long>(entry.file_size());
    return bytes;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 5) {
        std::fprintf(stderr, "usage: %s <port> <type> <spoolDir> <file>...\n", argv[0]);
        return 2;
    }
    const int port = std::atoi(argv[1]);
    const std::string type = argv[2];
    std::vector<std::vector<char>> files;
    for (int n = 4; n < argc; ++n) {
        std::ifstream in(argv[n], std::ios::binary);
        if (!in)
            fail(std::string("cannot read ") + argv[n]);
        files.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    int fd = connectTo(port);
    // The switch to the writer protocol and its line end in one write: greeted at once.
    sendLine(fd, "QRLP\n");
    expectOK(fd, "the greeting");
    sendLine(fd, "newSession bench\n");
    expectOK(fd, "newSession");

    auto start = std::chrono::steady_clock::now();
    for (const std::vector<char>& data : files) {
        sendLine(fd, "putTrack " + type + " " + std::to_string(data.size()) + "\n");
        sendAll(fd, data.data(), data.size());
        expectOK(fd, "putTrack");
    }
    sendLine(fd, "closeSession\n");
    expectOK(fd, "closeSession");
    double finished = secondsSince(start);

    long long trackBytes = storedTrackBytes(argv[3]);
    sendLine(fd, "quit\n");
    readReply(fd);
    ::close(fd);
    std::printf("%.3f %lld\n", finished, trackBytes);
    return 0;
}
