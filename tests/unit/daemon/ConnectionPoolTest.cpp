#include "daemon/ConnectionPool.h"

#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "io/ServerSocket.h"
#include "support/WaitFor.h"

namespace {

using Admission = ConnectionPool::Admission;

// One end of a fresh socket pair as an accepted connection; the other end is closed.
std::unique_ptr<Socket> connection()
{
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
        return nullptr;
    ::close(fds[1]);
    return std::make_unique<Socket>(Fd(fds[0]), std::chrono::milliseconds(0));
}

// Connections that are served until the test lets them go.
struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    bool open = false;
    int waiting = 0;

    void pass()
    {
        std::unique_lock<std::mutex> lock(mutex);
        ++waiting;
        changed.notify_all();
        changed.wait(lock, [&] { return open; });
        --waiting;
    }
    void release()
    {
        std::lock_guard<std::mutex> guard(mutex);
        open = true;
        changed.notify_all();
    }
    int count()
    {
        std::lock_guard<std::mutex> guard(mutex);
        return waiting;
    }
};

Admission submit(ConnectionPool& pool, const std::string& address)
{
    std::unique_ptr<Socket> socket = connection();
    int err = 0;
    Admission result = pool.submit(socket, address, err);
    EXPECT_EQ(err, 0);
    // A refused connection stays with the caller.
    EXPECT_EQ(result == Admission::served, socket == nullptr);
    return result;
}

TEST(ConnectionPool, OneThreadServesConnectionsThatComeOneAfterTheOther)
{
    std::mutex mutex;
    std::set<std::thread::id> servers;
    std::atomic<int> served{0};
    ConnectionPool pool(
        [&](Socket&) {
            std::lock_guard<std::mutex> guard(mutex);
            servers.insert(std::this_thread::get_id());
            ++served;
        },
        ConnectionPool::Limits{});
    for (int n = 1; n <= 20; ++n) {
        EXPECT_EQ(submit(pool, "10.0.0.1"), Admission::served);
        ASSERT_TRUE(waitFor([&] { return served == n && pool.busy() == 0; }));
    }
    EXPECT_EQ(servers.size(), 1u);
    EXPECT_EQ(pool.threads(), 1);
}

TEST(ConnectionPool, LimitsInAllAndPerAddressRefuseUntilAConnectionEnds)
{
    Gate gate;
    ConnectionPool::Limits limits;
    limits.maxConnections = 3;
    limits.maxPerAddress = 2;
    ConnectionPool pool([&](Socket&) { gate.pass(); }, limits);

    EXPECT_EQ(submit(pool, "10.0.0.1"), Admission::served);
    EXPECT_EQ(submit(pool, "10.0.0.1"), Admission::served);
    EXPECT_EQ(submit(pool, "10.0.0.1"), Admission::tooManyFromAddress);
    EXPECT_EQ(submit(pool, "10.0.0.2"), Admission::served);
    EXPECT_EQ(submit(pool, "10.0.0.3"), Admission::tooMany);
    ASSERT_TRUE(waitFor([&] { return gate.count() == 3; }));
    EXPECT_EQ(pool.threads(), 3);

    gate.release();
    ASSERT_TRUE(waitFor([&] { return pool.busy() == 0; }));
    EXPECT_EQ(submit(pool, "10.0.0.1"), Admission::served);
    EXPECT_EQ(submit(pool, "10.0.0.1"), Admission::served);
    ASSERT_TRUE(waitFor([&] { return pool.busy() == 0; }));
    EXPECT_EQ(pool.threads(), 3);  // the waiting threads took them
}

TEST(ConnectionPool, IdleThreadsEndDownToTheKeptOnes)
{
    Gate gate;
    ConnectionPool::Limits limits;
    limits.keptIdle = 1;
    limits.idleTime = std::chrono::milliseconds(50);
    ConnectionPool pool([&](Socket&) { gate.pass(); }, limits);
    for (int n = 0; n < 4; ++n)
        EXPECT_EQ(submit(pool, "10.0.0.1"), Admission::served);
    ASSERT_TRUE(waitFor([&] { return gate.count() == 4; }));
    gate.release();
    EXPECT_TRUE(waitFor([&] { return pool.threads() == 1; }));
}

// A listener on a free loopback port whose waiting connections pool threads accept
// themselves, as the daemon's listener; an accept attempt waits 20 ms at the most.
struct Listener {
    ServerSocket server{0, [] {
        ServerSocket::Options options;
        options.address = "127.0.0.1";
        return options;
    }()};
    int port = 0;
    std::mutex mutex;
    std::vector<Admission> refused;

    Listener()
    {
        server.setAcceptWait(std::chrono::milliseconds(20));
        sockaddr_in address{};
        socklen_t length = sizeof address;
        ::getsockname(server.getFd(), reinterpret_cast<sockaddr*>(&address), &length);
        port = ntohs(address.sin_port);
    }
    void feed(ConnectionPool& pool)
    {
        pool.acceptFrom(
            [this] { return server.acceptOnce(); },
            [this](Socket&, Admission admission, const std::string&) {
                std::lock_guard<std::mutex> guard(mutex);
                refused.push_back(admission);
            },
            nullptr);
    }
    // Feeds pool and has it serve one submitted connection: its thread waits at the
    // listener afterwards.
    void feedWithAThreadWaiting(ConnectionPool& pool)
    {
        feed(pool);
        EXPECT_EQ(submit(pool, "10.0.0.1"), Admission::served);
        ASSERT_TRUE(waitFor([&] { return pool.busy() == 0; }));
    }
    // A client connection; closed by the caller.
    int connect() const
    {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        return fd;
    }
    std::vector<Admission> refusals()
    {
        std::lock_guard<std::mutex> guard(mutex);
        return refused;
    }
};

// Serves the first connection at once and holds every later one at the gate.
ConnectionPool::Serve firstAtOnceThenAtGate(std::atomic<int>& served, Gate& gate)
{
    return [&served, &gate](Socket&) {
        if (served++ > 0)
            gate.pass();
    };
}

int processThreads()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("Threads:", 0) == 0)
            return std::stoi(line.substr(8));
    return -1;
}

TEST(ConnectionPool, ALoneConnectionIsServedByTheThreadWaitingAtTheListener)
{
    Listener listener;
    std::mutex mutex;
    std::vector<std::thread::id> servers;
    ConnectionPool::Limits limits;
    limits.keptIdle = 3;
    ConnectionPool pool(
        [&](Socket&) {
            std::lock_guard<std::mutex> guard(mutex);
            servers.push_back(std::this_thread::get_id());
        },
        limits);
    listener.feed(pool);
    // Nobody else accepts: the connections reach the pool only through its threads.
    EXPECT_EQ(submit(pool, "10.0.0.1"), Admission::served);
    for (int n = 2; n <= 6; ++n) {
        int client = listener.connect();
        ASSERT_TRUE(waitFor([&] {
            std::lock_guard<std::mutex> guard(mutex);
            return static_cast<int>(servers.size()) == n;
        }));
        ::close(client);
        ASSERT_TRUE(waitFor([&] { return pool.busy() == 0; }));
    }
    // Each thread that served left the kept number at the listener meanwhile; now all wait there.
    EXPECT_EQ(pool.threads(), limits.keptIdle + 1);
    EXPECT_TRUE(listener.refusals().empty());
}

TEST(ConnectionPool, ConnectionsWaitingAtTheListenerAreTakenByTheThreadsThatComeFree)
{
    Listener listener;
    Gate gate;
    std::atomic<int> served{0};
    ConnectionPool::Limits limits;
    limits.keptIdle = 1;
    ConnectionPool pool(
        [&](Socket& socket) {
            gate.pass();
            ++served;
            socket.setDrainTime(std::chrono::milliseconds(0));
        },
        limits);
    listener.feed(pool);
    // The one thread is busy and none waits at the listener: the connections queue there.
    EXPECT_EQ(submit(pool, "10.0.0.1"), Admission::served);
    ASSERT_TRUE(waitFor([&] { return gate.count() == 1; }));
    std::vector<int> clients;
    for (int n = 0; n < 3; ++n)
        clients.push_back(listener.connect());
    gate.release();
    ASSERT_TRUE(waitFor([&] { return served == 4 && pool.busy() == 0; }));
    for (int fd : clients)
        ::close(fd);
    // At most one thread for each connection and one more at the listener.
    EXPECT_LE(pool.threads(), 5);
    EXPECT_TRUE(listener.refusals().empty());
}

TEST(ConnectionPool, ThreadsAtTheListenerThatAreNotNeededEndDownToTheKeptOnes)
{
    Listener listener;
    Gate gate;
    ConnectionPool::Limits limits;
    limits.keptIdle = 1;
    limits.idleTime = std::chrono::milliseconds(50);
    std::atomic<int> served{0};
    ConnectionPool pool(firstAtOnceThenAtGate(served, gate), limits);
    ASSERT_NO_FATAL_FAILURE(listener.feedWithAThreadWaiting(pool));
    std::vector<int> clients;
    for (int n = 0; n < 4; ++n)
        clients.push_back(listener.connect());
    ASSERT_TRUE(waitFor([&] { return gate.count() == 4; }));
    EXPECT_EQ(pool.threads(), 5);  // one more waits at the listener
    gate.release();
    for (int fd : clients)
        ::close(fd);
    EXPECT_TRUE(waitFor([&] { return pool.threads() == 1; }));
    // The one kept still serves.
    ::close(listener.connect());
    ASSERT_TRUE(waitFor([&] { return served == 6 && pool.busy() == 0; }));
    EXPECT_LE(pool.threads(), 2);
}

TEST(ConnectionPool, ConnectionsBeyondTheLimitsAreRefusedWhileThreadsWaitAtTheListener)
{
    Listener listener;
    Gate gate;
    std::atomic<int> served{0};
    ConnectionPool::Limits limits;
    limits.maxConnections = 3;
    limits.maxPerAddress = 2;
    ConnectionPool pool(firstAtOnceThenAtGate(served, gate), limits);
    ASSERT_NO_FATAL_FAILURE(listener.feedWithAThreadWaiting(pool));

    std::vector<int> clients;
    clients.push_back(listener.connect());
    clients.push_back(listener.connect());
    ASSERT_TRUE(waitFor([&] { return gate.count() == 2; }));
    // Two from 127.0.0.1 held: the third from there is beyond the per-address limit.
    clients.push_back(listener.connect());
    ASSERT_TRUE(waitFor([&] { return listener.refusals().size() == 1; }));
    // Three held in all: the next one is beyond the limit in all.
    EXPECT_EQ(submit(pool, "10.0.0.2"), Admission::served);
    ASSERT_TRUE(waitFor([&] { return gate.count() == 3; }));
    clients.push_back(listener.connect());
    ASSERT_TRUE(waitFor([&] { return listener.refusals().size() == 2; }));
    EXPECT_EQ(listener.refusals(), (std::vector<Admission>{Admission::tooManyFromAddress, Admission::tooMany}));
    EXPECT_EQ(pool.busy(), 3);

    // The accepted sockets wait for their peers' end when they close.
    for (int fd : clients)
        ::close(fd);
    gate.release();
    ASSERT_TRUE(waitFor([&] { return pool.busy() == 0; }));
    int client = listener.connect();
    ASSERT_TRUE(waitFor([&] { return served == 5; }));
    ::close(client);
    ASSERT_TRUE(waitFor([&] { return pool.busy() == 0; }));
    EXPECT_EQ(listener.refusals().size(), 2u);
}

TEST(ConnectionPool, StoppingEndsTheThreadsWaitingAtTheListener)
{
    const int before = processThreads();
    Listener listener;
    {
        Gate gate;
        ConnectionPool pool([&](Socket&) { gate.pass(); }, ConnectionPool::Limits{});
        listener.feed(pool);
        for (int n = 0; n < 3; ++n)
            EXPECT_EQ(submit(pool, "10.0.0.1"), Admission::served);
        ASSERT_TRUE(waitFor([&] { return gate.count() == 3; }));
        gate.release();
        ASSERT_TRUE(waitFor([&] { return pool.busy() == 0; }));
        EXPECT_GT(processThreads(), before);
    }
    // At most as many as before: threads of earlier tests' pools may still have been ending then.
    EXPECT_TRUE(waitFor([&] { return processThreads() <= before; }))
        << processThreads() << " threads, " << before << " before";
    // No thread is left at the listener: a connection now stays queued there.
    ::close(listener.connect());
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_NE(listener.server.acceptOnce(), nullptr);
}

}  // namespace
