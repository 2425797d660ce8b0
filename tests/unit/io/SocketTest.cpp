/*
 * Checks how a connected Socket closes when its object is destroyed, and what name it gives for
 * its peer. The helper connect makes one TCP connection inside the process and returns both ends,
 * the server's with a chosen drain time. The tests then let the client close, stay silent, keep
 * sending or read late while the server's end is destroyed.
 */
#include "io/Socket.h"

#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "IoTestHelpers.h"
#include "io/ServerSocket.h"
#include "io/Sys.h"

// One accepted TCP connection on 127.0.0.1 and the client's end of it.
struct Connection {
    std::unique_ptr<Socket> server;
    Fd client;
};

static Connection connect(milliseconds drainTime)
{
    ServerSocket::Options options;
    options.address = "127.0.0.1";
    options.bindAttempts = 1;
    int port = freePort();
    // Closed on return; the accepted connection lives on without it.
    ServerSocket listener(port, options);
    Connection c;
    c.client = Fd(connectLoopback(port));
    c.server = std::make_unique<Socket>(Sys::accept(listener.getFd()), drainTime);
    return c;
}

enum class Peer { closed, silent, keepsSending };

struct CloseCase {
    const char* name;
    Peer peer;
    long long minMs;
    long long maxMs;
};

// The drain time is 500 ms. A peer that has closed must end the wait before 400, while a silent
// one uses it up, and one that keeps sending must not extend it. The bound of 480 leaves room for
// timer rounding.
static const CloseCase closeCases[] = {
    {"PeerHasClosed", Peer::closed, 0, 400},
    {"PeerStaysSilent", Peer::silent, 480, 2500},
    {"PeerKeepsSending", Peer::keepsSending, 480, 2500},
};

class GracefulClose : public ::testing::TestWithParam<CloseCase> {};

TEST_P(GracefulClose, EndsWhenThePeerIsDoneOrTheDrainTimeIsUp)
{
    const CloseCase& c = GetParam();
    Connection connection = connect(milliseconds(500));
    std::atomic<bool> stop{false};
    std::thread sender;
    if (c.peer == Peer::closed)
        connection.client.close();
    if (c.peer == Peer::keepsSending)
        sender = std::thread([&] {
            // MSG_NOSIGNAL makes a send on the closed connection return an error, which ends the
            // loop, instead of raising SIGPIPE.
            char chunk[512] = {};
            while (!stop && ::send(connection.client.get(), chunk, sizeof chunk, MSG_NOSIGNAL) > 0)
                std::this_thread::sleep_for(milliseconds(10));
        });

    auto start = Clock::now();
    connection.server.reset();
    long long elapsed = millisSince(start);
    stop = true;
    if (sender.joinable())
        sender.join();

    EXPECT_GE(elapsed, c.minMs);
    EXPECT_LT(elapsed, c.maxMs);
}

INSTANTIATE_TEST_SUITE_P(Peers, GracefulClose, ::testing::ValuesIn(closeCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Socket, CloseWithUnreadInputStillDeliversEverythingSent)
{
    Connection connection = connect(milliseconds(5000));
    // The server side of the test does not read this. Closing a TCP socket with unread input
    // normally sends a reset, which can cost the client data still on its way.
    std::string unread(10000, 'u');
    writeAllOrFail(connection.client.get(), unread);

    const size_t total = 300000;
    // On a thread of its own, because 300000 bytes may not fit the socket buffers and the write
    // would then block until the client reads.
    std::thread serverSide([&] {
        std::string data(total, 's');
        writeAllOrFail(connection.server->getFd(), data);
        connection.server.reset();
    });

    size_t received = 0;
    char buffer[8192];
    ssize_t n;
    while ((n = ::read(connection.client.get(), buffer, sizeof buffer)) > 0)
        received += static_cast<size_t>(n);
    // Saved before close and join, which may change errno.
    int readErrno = n < 0 ? errno : 0;
    connection.client.close();
    serverSide.join();

    EXPECT_EQ(readErrno, 0) << "the connection was reset";
    EXPECT_EQ(received, total);
}

TEST(Socket, PeerNameIsUnknownUntilTheSystemNamesAnIpv4Peer)
{
    // A Unix socket pair has no IPv4 address to name.
    FdPair pair = unixStreamPair();
    Socket local(std::move(pair.a), milliseconds(0));
    EXPECT_EQ(local.getPeerName(), "unknown");
    EXPECT_EQ(Socket::defaultDrainTime, milliseconds(10000));
}
