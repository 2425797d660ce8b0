#include "io/ServerSocket.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <string>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "IoTestHelpers.h"
#include "lang/Exception.h"

using ::testing::Contains;

static ServerSocket::Options loopback(int attempts = 1, int delayMs = 0)
{
    ServerSocket::Options options;
    options.address = "127.0.0.1";
    options.bindAttempts = attempts;
    options.retryDelay = milliseconds(delayMs);
    return options;
}

// A plain listening socket on 127.0.0.1:port, without SO_REUSEADDR.
static Fd holdPort(int port)
{
    Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    struct sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::listen(fd.get(), 1), 0);
    return fd;
}

TEST(ServerSocket, LogsReuseAddressAndAcceptsWithPeerName)
{
    LogCapture log;
    int port = freePort();
    ServerSocket server(port, loopback());
    EXPECT_THAT(log.lines(), Contains("L1 SO_REUSEADDR activated"));
    EXPECT_EQ(server.getPort(), port);
    EXPECT_TRUE(hasCloseOnExec(server.getFd()));

    Fd client(connectLoopback(port));
    std::unique_ptr<Socket> socket = server.accept();
    ASSERT_NE(socket, nullptr);
    EXPECT_TRUE(hasCloseOnExec(socket->getFd()));
    EXPECT_EQ(socket->getPeerName(), "127.0.0.1");
    EXPECT_NO_THROW(socket->setKeepAlive());
    int on = 0;
    socklen_t length = sizeof on;
    ::getsockopt(socket->getFd(), SOL_SOCKET, SO_KEEPALIVE, &on, &length);
    EXPECT_EQ(on, 1);

    client.close();  // so that the graceful close needs no waiting
    socket.reset();
}

TEST(ServerSocket, RebindsAPortLeftInTimeWait)
{
    int port = freePort();
    {
        ServerSocket server(port, loopback());
        Fd client(connectLoopback(port));
        std::unique_ptr<Socket> socket = server.accept();
        // Our side ends first, so the server's end of the connection stays in TIME_WAIT.
        std::thread closer([&] { socket.reset(); });
        char byte;
        EXPECT_EQ(::read(client.get(), &byte, 1), 0);
        client.close();
        closer.join();
    }
    EXPECT_NO_THROW(ServerSocket(port, loopback(1)));
}

struct BindCase {
    const char* name;
    int attempts;
    int delayMs;
    int releaseAfterMs;  // -1: the port stays taken
    bool bound;
    long long minMs;
};

static const BindCase bindCases[] = {
    {"GivesUpAfterTheLastAttempt", 4, 100, -1, false, 290},
    {"SucceedsOnceThePortIsFree", 100, 50, 200, true, 150},
};

class BindRetry : public ::testing::TestWithParam<BindCase> {};

TEST_P(BindRetry, RetriesOneDelayApart)
{
    const BindCase& c = GetParam();
    int port = freePort();
    Fd holder = holdPort(port);
    std::thread releaser;
    if (c.releaseAfterMs >= 0)
        releaser = std::thread([&] {
            std::this_thread::sleep_for(milliseconds(c.releaseAfterMs));
            holder.close();
        });

    auto start = Clock::now();
    std::string error;
    try {
        ServerSocket server(port, loopback(c.attempts, c.delayMs));
    } catch (const Exception& e) {
        error = e.message().str();
    }
    long long elapsed = millisSince(start);
    if (releaser.joinable())
        releaser.join();

    EXPECT_EQ(error, c.bound ? "" : "cannot bind socket to port " + std::to_string(port));
    EXPECT_GE(elapsed, c.minMs);
    EXPECT_LT(elapsed, 5000);
}

INSTANTIATE_TEST_SUITE_P(Port, BindRetry, ::testing::ValuesIn(bindCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ServerSocket, AcceptFailureNamesThePort)
{
    int port = freePort();
    ServerSocket server(port, loopback());
    ::shutdown(server.getFd(), SHUT_RD);  // a listener shut down this way refuses accept
    try {
        server.accept();
        FAIL() << "no exception";
    } catch (const Exception& e) {
        EXPECT_EQ(e.message(), "accept() failed on port " + std::to_string(port));
    }
}
