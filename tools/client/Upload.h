// Sends files, folders, tracks and links into the open session. Each upload
// command is followed by exactly the bytes it announces; up to a window of
// commands (and of their bytes) is sent before their replies are read, so that
// many small files do not each wait for a round trip (the server answers in
// order). A file larger than the window's bytes goes alone, after every earlier
// reply. The first refusal stops the upload: nothing is sent once it is known.
#pragma once

#include <chrono>
#include <deque>
#include <string>
#include <vector>

#include "Event.h"
#include "FolderPlan.h"
#include "ProtocolClient.h"

class Upload {
public:
    // The largest size one command announces (the server reads it as an int).
    static constexpr long long maxChunk = 2147483647LL;
    static constexpr size_t window = 64;
    static constexpr long long windowBytes = 1024 * 1024;

    Upload(ProtocolClient& client, Reporter& reporter, long long totalBytes);

    void directory(const UploadItem& item);
    // A file of the data track, with the mode and time it has now.
    void file(const UploadItem& item);
    // An audio or image track of the given type ("mp3", "ogg", "wav", "iso").
    void track(const std::string& local, const std::string& type);
    void linkFile(const std::string& serverPath, const std::string& name);
    void linkTrack(const std::string& serverPath, const std::string& type);

    // Waits for the outstanding replies and reports the total. Throws
    // ClientError(exitRefused) with the server's text for the first refusal, or
    // ClientError(exitLocal) when a file changed while it was sent.
    void finish();
    bool failed() const { return !refusal_.empty(); }
    int files() const { return files_; }

private:
    struct Pending {
        std::string what;
        long long bytes;
    };
    // Sends one command line with its data (data may be empty); the reply is read
    // later. Sends nothing (and returns false) when a refusal is known by the time
    // there is room.
    bool command(const std::string& line, const std::string& what, int fd = -1, long long size = 0,
                 const std::string& name = "");
    void stream(int fd, long long size, const std::string& name, std::string head);
    void collect();
    void progress(const std::string& name, bool force);

    ProtocolClient& client_;
    Reporter& reporter_;
    std::deque<Pending> pending_;
    long long pendingBytes_ = 0;  // data of the commands in pending_
    std::vector<char> buffer_;
    std::string refusal_;
    std::string localProblem_;
    long long total_;
    long long sent_ = 0;
    int files_ = 0;
    std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::time_point lastReport_{};
};
