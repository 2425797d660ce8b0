// Uploads audio files as the tracks of one session over the writer protocol and
// prints how long the daemon took to turn them into finished WAV tracks.
//
//   audio_upload <port> <type> <spoolDir> [--compare|--compare-size <prefix>] <file>...
//
// Opens a session, sends one "putTrack <type> <bytes>" with each file's bytes and
// then "closeSession", which drains the last decoder and writes the track's header.
// Timed from the first putTrack line to the reply of closeSession. Prints one line:
//   <seconds> <bytes of all stored tracks>
// The files are read into memory first, so that the disk is not part of the time.
// With --compare, track n's audio (after its 44-byte header) must be the bytes of
// <prefix>n.raw, with --compare-size as many; otherwise it fails (before the session
// ends with "quit").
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

std::filesystem::path newestSession(const std::filesystem::path& spool)
{
    std::filesystem::path newest;
    auto newestTime = std::filesystem::file_time_type::min();
    for (const auto& entry : std::filesystem::directory_iterator(spool)) {
        if (entry.is_directory() && entry.last_write_time() >= newestTime) {
            newestTime = entry.last_write_time();
            newest = entry.path();
        }
    }
    return newest;
}

std::string contentOf(const std::filesystem::path& path, std::streamoff from = 0)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        fail("cannot read " + path.string());
    in.seekg(from);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Track n of the newest session against <prefix>n.raw.
void compareTracks(const std::filesystem::path& spool, const std::string& prefix, size_t count, bool sizeOnly)
{
    const std::filesystem::path session = newestSession(spool);
    for (size_t n = 1; n <= count; ++n) {
        char name[32];
        std::snprintf(name, sizeof name, "track%03zu.wav", n);
        const std::filesystem::path track = session / name;
        const std::filesystem::path expected = prefix + std::to_string(n) + ".raw";
        errno = 0;
        if (sizeOnly) {
            if (std::filesystem::file_size(track) != std::filesystem::file_size(expected) + 44)
                fail(track.string() + " differs in size from " + expected.string());
        } else if (contentOf(track, 44) != contentOf(expected)) {
            fail(track.string() + " differs from " + expected.string());
        }
    }
}

// The bytes of the WAV tracks of the newest session below the spool.
long long storedTrackBytes(const std::filesystem::path& spool)
{
    const std::filesystem::path newest = newestSession(spool);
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
    int first = 4;
    std::string comparePrefix;
    bool sizeOnly = false;
    if (argc > 6 && (std::string(argv[4]) == "--compare" || std::string(argv[4]) == "--compare-size")) {
        sizeOnly = std::string(argv[4]) == "--compare-size";
        comparePrefix = argv[5];
        first = 6;
    }
    std::vector<std::vector<char>> files;
    for (int n = first; n < argc; ++n) {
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
    if (!comparePrefix.empty())
        compareTracks(argv[3], comparePrefix, files.size(), sizeOnly);
    sendLine(fd, "quit\n");
    readReply(fd);
    ::close(fd);
    std::printf("%.3f %lld\n", finished, trackBytes);
    return 0;
}
