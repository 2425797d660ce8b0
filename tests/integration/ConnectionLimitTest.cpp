// The accept loop under pressure: descriptors running out, and one peer that opens
// more connections than its share. The daemon refuses or waits, and serves again
// as soon as the pressure is gone.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "daemon/ConnectionPool.h"
#include "support/DaemonProcess.h"
#include "support/LineConnection.h"
#include "support/Network.h"
#include "support/WaitFor.h"

namespace {

// The first line a page request gets, or "" when none comes.
std::string statusLine(const DaemonProcess& daemon)
{
    int fd = connectLoopback(daemon.port());
    if (fd < 0)
        return "";
    LineConnection connection(fd);
    connection.send("GET /missing.html HTTP/1.0\r\n\r\n");
    return connection.readLine().value_or("");
}

// A connection to the daemon from a loopback address of its own choosing.
int connectFrom(const char* source, int port)
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, source, &local.sin_addr);
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(static_cast<uint16_t>(port));
    remote.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0) {
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    return fd;
}

TEST(ConnectionLimit, RunningOutOfDescriptorsIsWaitedOutAndLoggedOnce)
{
    DaemonProcess::Options options;
    options.openFileLimit = 64;
    DaemonProcess daemon(options);
    ASSERT_EQ(statusLine(daemon).rfind("HTTP/1.0 404", 0), 0u);

    // Each sends a byte of a request and stalls: a thread and descriptors held each.
    std::vector<LineConnection> stalled;
    for (int n = 0; n < 60; ++n) {
        int fd = connectLoopback(daemon.port());
        ASSERT_GE(fd, 0);
        stalled.emplace_back(fd);
        stalled.back().send("G");
    }
    const std::string shortage = "Too many open files, waiting";
    ASSERT_TRUE(daemon.waitForOutput(shortage)) << daemon.output();

    stalled.clear();
    EXPECT_TRUE(waitFor([&] { return statusLine(daemon).rfind("HTTP/1.0 404", 0) == 0; }));
    EXPECT_TRUE(daemon.waitForOutput("accepting connections on port " + std::to_string(daemon.port()) + " again"));
    std::string output = daemon.output();
    EXPECT_EQ(output.find(shortage), output.rfind(shortage)) << "logged more than once" << output;
    EXPECT_EQ(::kill(daemon.pid(), 0), 0);
}

TEST(ConnectionLimit, OneAddressCannotTakeEveryConnection)
{
    DaemonProcess daemon;
    const int perAddress = ConnectionPool::Limits{}.maxPerAddress;
    // Silent connections: each holds a thread until it is taken for a protocol client.
    std::vector<LineConnection> idle;
    for (int n = 0; n < perAddress; ++n) {
        int fd = connectLoopback(daemon.port());
        ASSERT_GE(fd, 0);
        idle.emplace_back(fd);
    }
    LineConnection refused(connectLoopback(daemon.port()));
    EXPECT_EQ(refused.readLine().value_or(""), "ERR too many connections from 127.0.0.1 (the maximum is " +
                                                   std::to_string(perAddress) + " per address)");
    EXPECT_TRUE(refused.waitClosed());

    // Another peer is served at once.
    int fd = connectFrom("127.0.0.2", daemon.port());
    ASSERT_GE(fd, 0);
    LineConnection other(fd);
    other.send("QRLP\n");
    std::vector<std::string> greeting = other.readReply();
    ASSERT_FALSE(greeting.empty());
    EXPECT_EQ(greeting.back(), "OK connected");

    // Once the idle ones go, the first peer is welcome again.
    idle.clear();
    EXPECT_TRUE(waitFor([&] { return statusLine(daemon).rfind("HTTP/1.0 404", 0) == 0; }));
}

}  // namespace
