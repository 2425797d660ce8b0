// Uploads against a scripted server on a socketpair: each command is followed by
// exactly the bytes it announces, and the first refusal ends the upload.
#include <gtest/gtest.h>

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
// "OK " unless the command starts with refusePrefix.
class FakeServer {
public:
    FakeServer(int fd, std::string refusePrefix) : fd_(fd), refuse_(std::move(refusePrefix))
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
    void serve()
    {
        std::string line;
        while (readLine(line) && line != "quit") {
            std::istringstream words(line);
            std::string word, a, b;
            words >> word >> a >> b;
            if (word == "putFile")
                skip(std::stol(b));
            else if (word == "putTrack")
                skip(std::stol(b));
            std::string reply = !refuse_.empty() && line.rfind(refuse_, 0) == 0 ? "ERR session to big\n" : "OK \n";
            [[maybe_unused]] ssize_t n = ::write(fd_, reply.data(), reply.size());
        }
    }
    int fd_;
    std::string refuse_;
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
