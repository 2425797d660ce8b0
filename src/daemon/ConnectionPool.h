#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "io/Socket.h"

// The threads that serve accepted connections. A thread that has served one
// connection waits for the next instead of ending, so that a page request costs no
// thread start; threads idle for long end, down to a few kept for the next burst.
// The number of connections served at once is bounded, in all and per peer address,
// so that neither a flood nor one peer can take every thread.
class ConnectionPool {
public:
    struct Limits {
        int maxConnections = 512;
        int maxPerAddress = 256;
        // Idle threads beyond this many end after idleTime.
        int keptIdle = 8;
        std::chrono::milliseconds idleTime{30000};
    };
    enum class Admission { served, tooMany, tooManyFromAddress, noThread };
    using Serve = std::function<void(Socket& socket)>;

    ConnectionPool(Serve serve, Limits limits);
    // Idle threads end; busy ones end after their connection.
    ~ConnectionPool();
    ConnectionPool(const ConnectionPool&) = delete;
    ConnectionPool& operator=(const ConnectionPool&) = delete;

    // Where a thread that has served a connection takes the next one that waits to be
    // accepted (nullptr when none waits), before it waits to be handed one: under
    // load, connections go from the listener to a thread without a hand-off. Such a
    // connection counts as a submitted one; beyond the limits refuse gets it. Set
    // once, before connections come.
    using Pull = std::function<std::unique_ptr<Socket>()>;
    using Refuse = std::function<void(Socket& socket, Admission admission, const std::string& address)>;
    void pullFrom(Pull pull, Refuse refuse);

    // As pullFrom, and besides one idle thread (the leader) waits at the listener listenFd
    // itself and serves what acceptReady gives it (one accept attempt for a readable
    // listener; nullptr when it got none), so that a lone connection goes from the
    // listener to the thread that serves it without a hand-off. Before it serves, the
    // leader passes the wait to an idle thread, or to a thread it starts. admitted is
    // called for each connection the threads take within the limits. Set once, before
    // connections come.
    void leadOn(int listenFd, Pull pull, Pull acceptReady, Refuse refuse, std::function<void()> admitted);

    // For the thread that accepts beside the pool: waits while a pool thread waits at
    // the listener, then returns a descriptor that becomes readable when one takes the
    // wait again (the accepting thread then calls endTurn and comes back here).
    int acceptTurn();
    void endTurn();

    // Hands the connection from address to a waiting thread or a new one. Unless the
    // result is served, the socket is left with the caller (and the error number of a
    // thread that could not start is in threadError).
    Admission submit(std::unique_ptr<Socket>& socket, const std::string& address, int& threadError);

    const Limits& limits() const { return limits_; }
    int threads() const;
    int busy() const;

private:
    struct State;
    class Worker;

    std::shared_ptr<State> state_;
    const Limits limits_;
};
