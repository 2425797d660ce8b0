#include "io/ServerSocket.h"

#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "IoTestHelpers.h"
#include "lang/Exception.h"

using ::testing::Contains;

// The defaults give one bind attempt and no delay, so a test that counts on a free port fails at
// once instead of hiding the trouble behind a retry.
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
    // EXPECT and not ASSERT, because ASSERT returns without a value and does not compile in a
    // function that returns an Fd.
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
    // Starts at 0, so a getsockopt call that fails leaves it there and the check for 1 fails as
    // well.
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
        // The close may wait for the peer, so it runs on its own thread while this one reads. A
        // result of 0 means the server's end has finished sending; closing the client before that
        // would make the client the side that ended first.
        char byte;
        EXPECT_EQ(::read(client.get(), &byte, 1), 0);
        client.close();
        closer.join();
    }
    // A single attempt, so success cannot come from a retry after the old connection has expired.
    EXPECT_NO_THROW(ServerSocket(port, loopback(1)));
}

struct BindCase {
    const char* name;
    int attempts;
    int delayMs;
    int releaseAfterMs;  // -1: the port stays taken
    bool bound;
    // Lower bound for the time the constructor takes, whether it succeeds or throws.
    long long minMs;
};

// Four attempts 100 ms apart have three delays between them, 300 ms in all, hence the bound of
// 290. In the second case the port comes free after 200 ms; the bound is 150 because the
// releaser's sleep starts before the clock is read.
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
    // Stays empty when the constructor returns, so one comparison below covers both outcomes.
    std::string error;
    try {
        ServerSocket server(port, loopback(c.attempts, c.delayMs));
    } catch (const Exception& e) {
        error = e.message().str();
    }
    long long elapsed = millisSince(start);
    // Joined before holder goes out of scope, because the thread closes it through a reference. A
    // default-constructed thread, as in the case that keeps the port taken, is not joinable.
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

// Every descriptor the process may open is taken (under a lowered limit); given back
// one at a time and all when this goes.
class DescriptorsUsedUp {
public:
    DescriptorsUsedUp()
    {
        ::getrlimit(RLIMIT_NOFILE, &saved_);
        // The entries "." and ".." read as 0 through atoi and cannot raise the maximum.
        int highest = 0;
        if (DIR* open = ::opendir("/proc/self/fd")) {
            while (const struct dirent* entry = ::readdir(open))
                highest = std::max(highest, std::atoi(entry->d_name));
            ::closedir(open);
        }
        // The limit bounds descriptor numbers, not their count: with a highest of 10 it becomes
        // 18, and the loop below fills 11 to 17 and the gaps beneath. The hard limit stays as it
        // was, so the destructor may raise the soft one again without privileges.
        struct rlimit lowered = saved_;
        lowered.rlim_cur = static_cast<rlim_t>(highest + 8);
        ::setrlimit(RLIMIT_NOFILE, &lowered);
        for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;)
            taken_.emplace_back(fd);
    }
    ~DescriptorsUsedUp()
    {
        taken_.clear();
        ::setrlimit(RLIMIT_NOFILE, &saved_);
    }
    // Needs at least one descriptor still held, as pop_back on an empty vector is undefined.
    void giveOneBack() { taken_.pop_back(); }

private:
    struct rlimit saved_ {};
    std::vector<Fd> taken_;
};

TEST(ServerSocket, AShortageThatComesBackAtOnceIsLoggedOnlyOnceItLasts)
{
    LogCapture log;
    int port = freePort();
    ServerSocket server(port, loopback());
    // Connected before the descriptors run out, since the client ends need some too. The
    // connections wait in the kernel's queue.
    std::vector<Fd> clients;
    for (int n = 0; n < 3; ++n)
        clients.emplace_back(connectLoopback(port));
    // Counted while a descriptor is free: reading the log takes one.
    auto logged = [&](const char* text) {
        const std::vector<std::string> lines = log.lines();
        return std::count_if(lines.begin(), lines.end(),
                             [&](const std::string& line) { return line.find(text) != std::string::npos; });
    };
    const std::string waiting = "accept() on port " + std::to_string(port) + ": Too many open files, waiting";
    const std::string again = "accepting connections on port " + std::to_string(port) + " again";
    auto accepted = [&] {
        std::unique_ptr<Socket> socket = server.acceptOnce();
        // The clients stay connected, so without a drain time of 0 each reset below would wait for
        // them.
        if (socket)
            socket->setDrainTime(milliseconds(0));
        return socket;
    };

    DescriptorsUsedUp used;
    EXPECT_EQ(accepted(), nullptr);
    // Reading the log borrows this descriptor and returns it; the accept after that keeps it.
    used.giveOneBack();
    EXPECT_EQ(logged(waiting.c_str()), 1);
    std::unique_ptr<Socket> first = accepted();
    ASSERT_NE(first, nullptr);
    // The connection took what came free: at once short again, and not logged.
    EXPECT_EQ(accepted(), nullptr);
    first.reset();
    EXPECT_EQ(logged(waiting.c_str()), 1);
    EXPECT_EQ(logged(again.c_str()), 1);
    // Nor is the end of that one.
    std::unique_ptr<Socket> second = accepted();
    ASSERT_NE(second, nullptr);
    // One that comes a while after the logged end is logged, and its end.
    std::this_thread::sleep_for(ServerSocket::shortageSettle + milliseconds(100));
    EXPECT_EQ(accepted(), nullptr);
    second.reset();
    // The second logged shortage has begun but not ended, so the counts are 2 and 1 until the
    // third client is accepted below.
    EXPECT_EQ(logged(waiting.c_str()), 2);
    EXPECT_EQ(logged(again.c_str()), 1);
    EXPECT_NE(accepted(), nullptr);
    EXPECT_EQ(logged(again.c_str()), 2);
}
