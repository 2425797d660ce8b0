// The daemon after bad luck and bad clients: a restart after kill -9 in the middle of
// an upload, client data that must never run as commands, and request heads that
// take too long or are too long.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/DaemonProcess.h"
#include "support/Network.h"
#include "support/Noise.h"
#include "support/ProtocolClient.h"
#include "support/WaitFor.h"

namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

// The stored hash of the password "secret".
const std::string secretHash = "H7ZPWCv/2V6";

ProtocolClient login(const DaemonProcess& daemon)
{
    ProtocolClient client = daemon.connect();
    EXPECT_EQ(client.command("setProtocol 4"), Lines{"OK "});
    EXPECT_EQ(client.command("login bob secret"), Lines{"OK LOGIN completed"});
    return client;
}

std::string receiveAll(int fd, std::chrono::milliseconds timeout)
{
    std::string text;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    char buffer[4096];
    while (std::chrono::steady_clock::now() < deadline) {
        struct timeval tv {0, 100000};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n == 0)
            break;
        if (n > 0)
            text.append(buffer, static_cast<size_t>(n));
    }
    return text;
}

// kill -9 while a file is half uploaded: after the restart the half file is gone,
// the session counts what it really holds, and the temporary session of the killed
// run is gone, so that the next anonymous client (with the same connection number)
// finds an empty session and none of the old client's files.
TEST(Recovery, RestartAfterKillMidUploadKeepsOnlyWhatWasStored)
{
    DaemonProcess daemon;
    daemon.dir().write("etc/accounts", "bob:" + secretHash + ":bob@example.org\n", 0600);
    ProtocolClient anonymous = daemon.connect();
    EXPECT_EQ(anonymous.command("openSession"), (Lines{"HINT files 0", "HINT tracks 0", "OK "}));
    anonymous.send("putFile secret.txt 5 644 0\nhello");
    EXPECT_EQ(anonymous.readReply(), Lines{"OK file stored"});
    ProtocolClient named = login(daemon);
    EXPECT_EQ(named.command("newSession work"), Lines{"OK "});
    named.send("putFile done 3000 644 0\n" + noise(3000, 1));
    EXPECT_EQ(named.readReply(), Lines{"OK file stored"});
    named.send("putFile half 1000000 644 0\n" + noise(300000, 2));
    const fs::path work = fs::path(daemon.spoolDir()) / "bob-work";
    ASSERT_TRUE(waitFor([&] {
        std::error_code ec;
        return fs::file_size(work / "Zorvel.partial", ec) >= 200000 && !ec;
    }));
    EXPECT_FALSE(fs::exists(work / "track001" / "half"));

    daemon.killAndRestart();
    EXPECT_TRUE(daemon.waitForOutput("spool recovery: temporary session :unknown-0001 of an earlier run removed"));
    EXPECT_TRUE(daemon.waitForOutput("spool recovery: incomplete upload removed from session bob-work"));
    EXPECT_FALSE(fs::exists(work / "Zorvel.partial"));
    EXPECT_FALSE(fs::exists(fs::path(daemon.spoolDir()) / ":unknown-0001"));

    ProtocolClient again = daemon.connect();
    EXPECT_EQ(again.command("openSession"), (Lines{"HINT files 0", "HINT tracks 0", "OK "}));
    EXPECT_FALSE(fs::exists(fs::path(daemon.spoolDir()) / ":unknown-0001" / "track001" / "secret.txt"));
    ProtocolClient owner = login(daemon);
    EXPECT_EQ(owner.command("openSession work"), (Lines{"HINT files 1", "HINT tracks 1", "OK "}));
    EXPECT_EQ(daemon.dir().read("spool/bob-work/track001/done"), noise(3000, 1));
}

// Client data after an overlong line never runs as commands: with a size that can be
// read it is skipped, otherwise the connection ends.
TEST(Recovery, AnOverlongUploadLineNeverRunsItsDataAsCommands)
{
    DaemonProcess daemon;
    ProtocolClient client = daemon.connect();
    EXPECT_EQ(client.command("openSession"), (Lines{"HINT files 0", "HINT tracks 0", "OK "}));
    const std::string data = "mkdir X 755 0\n";
    client.send("putFile " + std::string(1200, 'n') + " " + std::to_string(data.size()) + " 644 0\n" + data);
    EXPECT_EQ(client.readReply(), Lines{"ERR command line too long"});
    EXPECT_EQ(client.command("noop"), Lines{"OK "});
    client.send("putFile " + std::string(1200, 'n') + " 12x 644 0\n" + data);
    EXPECT_EQ(client.readReply(), Lines{"ERR command line too long: closing the connection"});
    EXPECT_TRUE(client.waitClosed());
    EXPECT_FALSE(fs::exists(fs::path(daemon.spoolDir()) / ":unknown-0001" / "track001" / "X"));
}

// The head of a request has ten seconds over its whole length, on the main port and
// on the status port; a request line of 1 KB or more is answered with 414.
TEST(Recovery, RequestHeadsAreBoundedInTimeAndLength)
{
    const int statusPort = freePort();
    DaemonProcess::Options options;
    options.config = {"statusPortNo = " + std::to_string(statusPort)};
    DaemonProcess daemon(options);

    int fd = connectLoopback(daemon.port());
    ASSERT_GE(fd, 0);
    std::string line = "GET /" + std::string(1100, 'a') + " HTTP/1.0\r\n\r\n";
    ASSERT_EQ(::send(fd, line.data(), line.size(), MSG_NOSIGNAL), static_cast<ssize_t>(line.size()));
    EXPECT_EQ(receiveAll(fd, std::chrono::milliseconds(3000)).substr(0, 12), "HTTP/1.0 414");
    ::close(fd);

    for (int port : {daemon.port(), statusPort}) {
        ASSERT_TRUE(waitFor([&] {
            int probe = connectLoopback(port, std::chrono::milliseconds(200));
            if (probe >= 0)
                ::close(probe);
            return probe >= 0;
        }));
        int slow = connectLoopback(port);
        ASSERT_GE(slow, 0);
        const auto start = std::chrono::steady_clock::now();
        const std::string head = "GET /status.html HTTP/1.0\r\nX: y\r\n";
        bool closed = false;
        // One byte a second: each is in time, the head as a whole is not.
        for (size_t i = 0; i < head.size() && !closed; ++i) {
            closed = ::send(slow, head.data() + i, 1, MSG_NOSIGNAL) < 0;
            char c;
            ssize_t n = ::recv(slow, &c, 1, MSG_DONTWAIT);
            closed = closed || n == 0;
            if (!closed)
                std::this_thread::sleep_for(std::chrono::milliseconds(700));
        }
        ::close(slow);
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_TRUE(closed) << port;
        EXPECT_LT(took, std::chrono::seconds(16)) << port;
    }
}

// Idle protocol connections do not hold their slots: each is closed with a line that
// says why once it has sent no command for the set time.
TEST(Recovery, IdleProtocolConnectionsAreClosedWithTheirReason)
{
    DaemonProcess::Options options;
    options.config = {"connectionIdleTimeout = 2", "maxOpenConnections = 2"};
    DaemonProcess daemon(options);
    ProtocolClient first = daemon.connect();
    ProtocolClient second = daemon.connect();
    EXPECT_EQ(first.readReply(std::chrono::milliseconds(6000)),
              Lines{"ERR no command for 2 seconds: closing the connection"});
    EXPECT_EQ(second.readReply(std::chrono::milliseconds(6000)),
              Lines{"ERR no command for 2 seconds: closing the connection"});
    EXPECT_TRUE(first.waitClosed());
    ProtocolClient third = daemon.connect();
    EXPECT_EQ(third.greeting().back(), "OK connected");
}

// SIGHUP reloads the configuration when its file changed since the last reload, and
// logs what changed; without a change it only reopens the log.
TEST(Recovery, HangupReloadsAChangedConfigurationAndLogsTheChanges)
{
    DaemonProcess::Options options;
    options.config = {"maxCopies = 3"};
    DaemonProcess daemon(options);
    // Greeted: the accept loop runs, so the handlers are in place.
    daemon.connect();
    ::kill(daemon.pid(), SIGHUP);
    ASSERT_TRUE(daemon.waitForOutput("sigHupHandler: reopening the log file"));
    EXPECT_EQ(daemon.output().find("the configuration file changed"), std::string::npos);

    std::string config = daemon.dir().read("etc/config");
    config.replace(config.find("maxCopies = 3"), 13, "maxCopies = 5\ndefaultSpeed = 2");
    // A modification time of its own, also on a file system with coarse times.
    daemon.dir().write("etc/config", config);
    struct timespec times[2] = {{0, UTIME_NOW}, {time(nullptr) + 5, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, daemon.configFile().c_str(), times, 0), 0);
    ::kill(daemon.pid(), SIGHUP);
    ASSERT_TRUE(daemon.waitForOutput("configuration changed: maxCopies = 5 (was 3)")) << daemon.output();
    EXPECT_TRUE(daemon.waitForOutput("configuration changed: defaultSpeed = 2 (was not set)"));
    ProtocolClient client = daemon.connect();
    const Lines& greeting = client.greeting();
    EXPECT_NE(std::find(greeting.begin(), greeting.end(), "HINT maxCopies 5"), greeting.end());
    EXPECT_NE(std::find(greeting.begin(), greeting.end(), "HINT defaultSpeed 2"), greeting.end());
}

}  // namespace
