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
    double stored = secondsSince(start);
    sendLine(fd, "closeSession\n");
    expectOK(fd, "closeSession");
    double finished = secondsSince(start);

    long long trackSize = storedTrackSize(argv[3]);
    sendLine(fd, "quit\n");
    readReply(fd);
    ::close(fd);
    std::printf("%.3f %.3f %lld\n", finished, stored, trackSize);
    return 0;
}
