/*
 * Sends the data of a session as a pipeline of commands whose replies are read later. The public
 * methods build a command line and pass it to command, which first makes room in the window by
 * letting collect read replies, then sends the line, through stream when file data follows, and
 * queues it in pending_. A refusal found by collect or a file that shrank in stream is only
 * remembered, in refusal_ and localProblem_. The caller must end with finish, which reads the
 * outstanding replies and turns either into an exception.
 */
#include "Upload.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "ExitCode.h"
#include "Interrupt.h"

namespace {

// Closes a descriptor on every way out.
struct FileHandle {
    int fd;
    ~FileHandle()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

std::string octal(unsigned mode)
{
    // The mask drops the file type bits, so a regular file's 0100644 becomes "644"; at most four
    // digits remain.
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%o", mode & 07777);
    return buffer;
}

int openForReading(const std::string& path, struct stat& st)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw ClientError(exitLocal, "cannot read " + path + ": " + std::strerror(errno));
    // Asks the open descriptor and not the path, so that size and mode belong to the very file
    // that is read. A folder can be opened for reading as well and is turned away here.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        throw ClientError(exitLocal, path + " is not a readable file");
    }
    return fd;
}

}  // namespace

Upload::Upload(ProtocolClient& client, Reporter& reporter, long long totalBytes)
    : client_(client), reporter_(reporter), total_(totalBytes), start_(std::chrono::steady_clock::now())
{
}

void Upload::progress(const std::string& name, bool force)
{
    auto now = std::chrono::steady_clock::now();
    if (!force && now - lastReport_ < std::chrono::milliseconds(200))
        return;
    lastReport_ = now;
    double seconds = std::chrono::duration<double>(now - start_).count();
    Event e("upload");
    e.set("name", name).set("bytes", sent_).set("total", std::max(total_, sent_));
    // Under a twentieth of a second the rate of the first bytes says nothing yet.
    e.set("rate", seconds > 0.05 ? static_cast<double>(sent_) / seconds : 0.0);
    reporter_.report(e);
}

void Upload::collect()
{
    Reply reply = client_.readReply();
    // Replies arrive in the order of the commands, so this one belongs to the oldest entry. Later
    // refusals are still read and taken off the queue, but only the first text is kept.
    Pending done = pending_.front();
    pending_.pop_front();
    pendingBytes_ -= done.bytes;
    if (!reply.ok && refusal_.empty())
        refusal_ = "the server refused " + done.what + ": " + reply.text;
}

void Upload::stream(int fd, long long size, const std::string& name, std::string head)
{
    // Small files travel in one write together with their command line. The buffer
    // is kept from file to file and never larger than the file.
    std::vector<char>& buffer = buffer_;
    // At least one byte, even for an empty file: its command line must still go out, and the loop
    // then runs once with want at 0 and sends the head alone.
    buffer.resize(static_cast<size_t>(std::clamp<long long>(size, 1, 256 * 1024)));
    long long left = size;
    bool shortRead = false;
    while (left > 0 || !head.empty()) {
        size_t want = static_cast<size_t>(std::min<long long>(left, static_cast<long long>(buffer.size())));
        size_t got = 0;
        // A read may give less than was asked, so it is repeated until the block is full. Once the
        // file has ended early, shortRead stops further reading and the remaining blocks are all
        // zeros.
        while (got < want && !shortRead) {
            ssize_t n = ::read(fd, buffer.data() + got, want - got);
            if (n < 0 && errno == EINTR) {
                if (Interrupt::pending() > 0)
                    throw ClientError(exitCancelled, "cancelled");
                continue;
            }
            if (n <= 0) {
                shortRead = true;
                break;
            }
            got += static_cast<size_t>(n);
        }
        if (got < want) {
            // The announced number of bytes must follow, or the server would read
            // the rest of the stream as commands: fill up and fail afterwards.
            std::fill(buffer.begin() + static_cast<long>(got), buffer.begin() + static_cast<long>(want), '\0');
            if (localProblem_.empty())
                localProblem_ = name + " became shorter while it was uploaded; the session is incomplete";
        }
        if (!head.empty()) {
            head.append(buffer.data(), want);
            client_.sendBytes(head.data(), head.size());
            head.clear();
        } else {
            client_.sendBytes(buffer.data(), want);
        }
        left -= static_cast<long long>(want);
        sent_ += static_cast<long long>(want);
        progress(name, false);
    }
}

bool Upload::command(const std::string& line, const std::string& what, int fd, long long size, const std::string& name)
{
    if (Interrupt::pending() > 0)
        throw ClientError(exitCancelled, "cancelled");
    const long long bytes = fd >= 0 ? size : 0;
    // With two files of 400000 bytes outstanding, a third would make 1200000, above the limit of
    // 1048576, so a reply is read first. The test for an empty queue lets a file above the limit
    // through, which could otherwise never be sent.
    while (!pending_.empty() && (pending_.size() >= window || pendingBytes_ + bytes > windowBytes))
        collect();
    // Tested after the loop, because the replies just read may contain the first refusal.
    if (failed())
        return false;
    if (fd >= 0)
        stream(fd, size, name, line + "\n");
    else
        client_.sendLine(line);
    pending_.push_back({what, bytes});
    pendingBytes_ += bytes;
    return true;
}

void Upload::directory(const UploadItem& item)
{
    if (failed())
        return;
    command(client_.line("mkdir", {item.remote, octal(item.mode), std::to_string(item.mtime)}), "the folder " + item.remote);
}

void Upload::file(const UploadItem& item)
{
    if (failed())
        return;
    struct stat st {};
    FileHandle handle{openForReading(item.local, st)};
    std::string mode = octal(st.st_mode), time = std::to_string(st.st_mtime);
    std::string what = "the file " + item.remote;
    // Puts the present size in place of the planned one: planned 1000 and now 1200 adds 200 to the
    // total.
    total_ += st.st_size - item.size;
    if (st.st_size <= maxChunk) {
        command(client_.line("putFile", {item.remote, std::to_string(st.st_size), mode, time}), what, handle.fd, st.st_size,
                item.remote);
    } else {
        command(client_.line("putFileStart", {item.remote}), what);
        for (long long left = st.st_size; left > 0 && !failed();) {
            // A file of 2684354560 bytes goes as two pieces of 1073741824 and one of 536870912,
            // each read on from where the descriptor stands.
            long long chunk = std::min(left, 1LL << 30);
            command("putFileContinue " + std::to_string(chunk), what, handle.fd, chunk, item.remote);
            left -= chunk;
        }
        command(client_.line("putFileEnd", {mode, time}), what);
    }
    ++files_;
}

void Upload::track(const std::string& local, const std::string& type)
{
    if (failed())
        return;
    struct stat st {};
    FileHandle handle{openForReading(local, st)};
    std::string what = "the track " + local;
    std::string name = local.substr(local.rfind('/') + 1);
    long long left = st.st_size;
    std::string kind = type;
    // Runs at least once, so an empty file is still announced, with size 0. Of 3000000000 bytes
    // the first command carries 2147483647 under the given type and the second the other 852516353
    // as "continue".
    do {
        long long chunk = std::min(left, maxChunk);
        command(client_.line("putTrack", {kind, std::to_string(chunk)}), what, handle.fd, chunk, name);
        left -= chunk;
        kind = "continue";
    } while (left > 0 && !failed());
    ++files_;
}

void Upload::linkFile(const std::string& serverPath, const std::string& name)
{
    if (failed())
        return;
    // The event tells that the command was sent, not that the server accepted it; its reply is
    // read by a later collect.
    if (command(client_.line("linkFile", {serverPath, name}), "the link to " + serverPath))
        reporter_.report(Event("link").set("source", serverPath).set("name", name));
}

void Upload::linkTrack(const std::string& serverPath, const std::string& type)
{
    if (failed())
        return;
    if (command(client_.line("linkTrack", {serverPath, type}), "the track " + serverPath + " on the server"))
        reporter_.report(Event("link").set("source", serverPath).set("type", type));
}

void Upload::finish()
{
    while (!pending_.empty())
        collect();
    // When both happened, the server's refusal is reported and not the local problem.
    if (!refusal_.empty())
        throw ClientError(exitRefused, refusal_);
    if (!localProblem_.empty())
        throw ClientError(exitLocal, localProblem_);
    progress("", true);
    // The whole upload, however quick: its time is at least a millisecond.
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    reporter_.report(Event("upload-done")
                         .set("bytes", sent_)
                         .set("files", files_)
                         .set("rate", static_cast<double>(sent_) / std::max(seconds, 0.001)));
}
