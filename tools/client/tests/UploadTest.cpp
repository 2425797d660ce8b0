// Uploads against a scripted server on a socketpair: each command is followed by
// exactly the bytes it announces, and the first refusal ends the upload.
#include <gtest/gtest.h>

#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <sstream>
#include <thread>

#include "ExitCode.h"
#include "FolderPlan.h"
#include "Scratch.h"
#include "Upload.h"

namespace {

class Collect : public Reporter {
public:
    void report(const Event& e) override { events.push_back(e); }
    std::vector<Event> events;
};

// Reads commands; after an upload command it reads the announced bytes. Answers
// "OK " unless the command starts with refusePrefix. With holdReplies it answers
// nothing before it has read that many commands (or waited two seconds for the
// next one in vain), so that they are all on their way before the first reply.
// For each command it notes whether the client had read every earlier reply.
class FakeServer {
public:
    FakeServer(int fd, std::string refusePrefix, size_t holdReplies = 0)
        : fd_(fd), refuse_(std::move(refusePrefix)), hold_(holdReplies)
    {
        thread_ = std::thread([this] { serve(); });
    }
    ~FakeServer()
    {
        join();
        ::close(fd_);
    }
    // Everything the client sent, data included, once it has sent "quit" or closed.
    const std::string& join()
    {
        if (thread_.joinable())
            thread_.join();
        return received;
    }
    struct Seen {
        std::string line;
        bool repliesTaken;  // every reply written so far was read by the client
    };
    std::vector<Seen> seen;
    bool waitedInVain = false;

private:
    bool readLine(std::string& line)
    {
        line.clear();
        char c;
        while (::read(fd_, &c, 1) == 1) {
            received += c;
            if (c == '\n')
                return true;
            line += c;
        }
        return false;
    }
    void skip(long n)
    {
        char buffer[4096];
        while (n > 0) {
            ssize_t got = ::read(fd_, buffer, std::min<long>(n, sizeof buffer));
            if (got <= 0)
                return;
            received.append(buffer, static_cast<size_t>(got));
            n -= got;
        }
    }
    void flush()
    {
        [[maybe_unused]] ssize_t n = ::write(fd_, replies_.data(), replies_.size());
        replies_.clear();
    }
    void serve()
    {
        std::string line;
        for (;;) {
            if (seen.size() < hold_) {
                pollfd p{fd_, POLLIN, 0};
                if (::poll(&p, 1, 2000) == 0) {
                    waitedInVain = true;
                    hold_ = 0;
                    flush();
                }
            }
            if (!readLine(line) || line == "quit")
                break;
            // On a socket pair: the kernel's count of what the client has not taken yet.
            int unread = 0;
            ::ioctl(fd_, SIOCOUTQ, &unread);
            seen.push_back({line, unread == 0});
            std::istringstream words(line);
            std::string word, a, b;
            words >> word >> a >> b;
            if (word == "putFile")
                skip(std::stol(b));
            else if (word == "putTrack")
                skip(std::stol(b));
            replies_ += !refuse_.empty() && line.rfind(refuse_, 0) == 0 ? "ERR session to big\n" : "OK \n";
            if (seen.size() >= hold_)
                flush();
        }
    }
    int fd_;
    std::string refuse_;
    size_t hold_;
    std::string replies_;
    std::string received;
    std::thread thread_;
};

struct Pair {
    int client, server;
    Pair()
    {
        int fds[2];
        ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds);
        client = fds[0];
        server = fds[1];
    }
};

TEST(Upload, FolderStream)
{
    Scratch s;
    s.write("top/a b.txt", "A", 1000);
    s.write("top/sub/c.txt", "CCC", 1200);
    s.write("top/empty.txt", "", 900);
    s.touch("top/sub", 1400);
    FolderPlan plan = FolderPlan::build(s.file("top"), true);
    Pair p;
    Collect events;
    FakeServer server(p.server, "");
    ProtocolClient client(Connection(p.client), NameCodec::Mode::Characters);
    Upload upload(client, events, plan.totalBytes);
    for (const UploadItem& item : plan.items) {
        if (item.kind == UploadItem::Kind::Directory)
            upload.directory(item);
        else
            upload.file(item);
    }
    upload.track(s.file("top/sub/c.txt"), "wav");
    upload.linkFile("music/x y.mp3", "x y.mp3");
    upload.linkTrack("music/z.ogg", "ogg");
    upload.finish();
    client.sendLine("quit");
    EXPECT_EQ(server.join(), "putFile a%20b.txt 1 644 1000\nA"
                             "putFile empty.txt 0 644 900\n"
                             "putFile sub/c.txt 3 644 1200\nCCC"
                             "mkdir sub 755 1400\n"
                             "putTrack wav 3\nCCC"
                             "linkFile music/x%20y.mp3 x%20y.mp3\n"
                             "linkTrack music/z.ogg ogg\n"
                             "quit\n");
    ASSERT_FALSE(events.events.empty());
    const Event& done = events.events.back();
    EXPECT_EQ(done.type, "upload-done");
    EXPECT_EQ(done.number("bytes"), 7);
    EXPECT_EQ(done.number("files"), 4);
}

TEST(Upload, TheFirstRefusalStopsTheUploadAndNamesTheFile)
{
    Scratch s;
    for (int i = 0; i < 40; ++i)
        s.write("top/f" + std::string(i < 10 ? "0" : "") + std::to_string(i), std::string(100, 'x'), 1000);
    FolderPlan plan = FolderPlan::build(s.file("top"), true);
    Pair p;
    Collect events;
    FakeServer server(p.server, "putFile f03 ");
    ProtocolClient client(Connection(p.client), NameCodec::Mode::Characters);
    Upload upload(client, events, plan.totalBytes);
    for (const UploadItem& item : plan.items)
        upload.file(item);
    try {
        upload.finish();
        FAIL() << "no refusal";
    } catch (const ClientError& e) {
        EXPECT_EQ(e.code(), exitRefused);
        EXPECT_EQ(std::string(e.what()), "the server refused the file f03: session to big");
    }
    client.sendLine("quit");
    std::string received = server.join();
    // Every command that was sent carried its whole data block, and sending stopped
    // within one window after the refusal came back.
    size_t commands = 0;
    for (size_t at = received.find("putFile"); at != std::string::npos; at = received.find("putFile", at + 1))
        ++commands;
    EXPECT_GE(commands, 4u);
    EXPECT_LE(commands, 4u + Upload::window);
    EXPECT_EQ(received.size(), commands * (std::string("putFile f00 100 644 1000\n").size() + 100) + 5);
}

// Small files go without waiting for their replies; a file larger than the window's
// bytes waits for every earlier reply, so that nothing large is sent after a refusal.
TEST(Upload, ARefusalInTheWindowIsTheFilesAndStopsALargeFileAfterIt)
{
    Scratch s;
    for (int i = 0; i < 10; ++i)
        s.write("top/a/f" + std::to_string(i), std::string(100, 'x'), 1000);
    s.write("top/b/large", std::string(Upload::windowBytes + 1, 'L'), 1000);
    s.write("top/c/g", std::string(100, 'y'), 1000);
    FolderPlan plan = FolderPlan::build(s.file("top"), true);

    struct Case {
        std::string refused;   // the prefix of the command refused, "" for none
        std::string error;     // the client's error, "" for none
        size_t commands;       // upload commands the server gets
    };
    const Case cases[] = {
        {"", "", 12},
        // f7 is refused while f8 and f9 are on their way; they arrive whole, nothing after.
        {"putFile a/f7 ", "the server refused the file a/f7: session to big", 10},
        {"putFile b/large ", "the server refused the file b/large: session to big", 11},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.refused);
        Pair p;
        Collect events;
        // No reply before all ten small files are on their way.
        FakeServer server(p.server, c.refused, 10);
        ProtocolClient client(Connection(p.client), NameCodec::Mode::Characters);
        Upload upload(client, events, plan.totalBytes);
        for (const UploadItem& item : plan.items)
            if (item.kind == UploadItem::Kind::File)
                upload.file(item);
        std::string error;
        try {
            upload.finish();
        } catch (const ClientError& e) {
            EXPECT_EQ(e.code(), exitRefused);
            error = e.what();
        }
        EXPECT_EQ(error, c.error);
        client.sendLine("quit");
        server.join();
        EXPECT_FALSE(server.waitedInVain);
        ASSERT_EQ(server.seen.size(), c.commands);
        size_t bytes = 5;
        for (size_t i = 0; i < c.commands; ++i) {
            const FakeServer::Seen& seen = server.seen[i];
            if (i < 10) {
                EXPECT_EQ(seen.line, "putFile a/f" + std::to_string(i) + " 100 644 1000");
                bytes += seen.line.size() + 1 + 100;
            } else if (i == 10) {
                EXPECT_EQ(seen.line, "putFile b/large " + std::to_string(Upload::windowBytes + 1) + " 644 1000");
                EXPECT_TRUE(seen.repliesTaken);
                bytes += seen.line.size() + 1 + Upload::windowBytes + 1;
            } else {
                EXPECT_EQ(seen.line, "putFile c/g 100 644 1000");
                // Nothing follows the large file's data before its reply is read.
                EXPECT_TRUE(seen.repliesTaken);
                bytes += seen.line.size() + 1 + 100;
            }
        }
        // Every command that was sent carried its whole data block.
        EXPECT_EQ(server.join().size(), bytes);
    }
}

TEST(Upload, ALineTheServerWouldMisreadIsNeverSent)
{
    Pair p;
    Collect events;
    FakeServer server(p.server, "");
    ProtocolClient client(Connection(p.client), NameCodec::Mode::Characters);
    try {
        client.line("mkdir", {std::string(1100, 'd'), "755", "0"});
        FAIL();
    } catch (const ClientError& e) {
        EXPECT_EQ(e.code(), exitLocal);
        EXPECT_EQ(std::string(e.what()), "the command \"mkdir\" would be 1112 characters long; the server reads at most 1023");
    }
    EXPECT_EQ(client.line("mkdir", {std::string(1000, 'd'), "755", "1000000"}).size(), 1018u);
    // An empty word would vanish when the server splits the line.
    try {
        client.line("linkFile", {"x", ""});
        FAIL();
    } catch (const ClientError& e) {
        EXPECT_EQ(e.code(), exitUsage);
    }
    client.sendLine("quit");
    EXPECT_EQ(server.join(), "quit\n");
}

}  // namespace
