#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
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
        // Idle threads beyond this many end once that many stayed unused for idleTime;
        // with a listener, this many are kept waiting there. The system hands
        // connections to the waiting threads in turn: with more of them each has rested
        // longer when its turn comes, and is woken beside its client sooner (16 serve
        // a page request at a time about 3 % faster than 8, 8 about 10 % faster than 2).
        int keptIdle = 16;
        std::chrono::milliseconds idleTime{30000};
    };
    enum class Admission { served, tooMany, tooManyFromAddress, noThread };
    using Serve = std::function<void(Socket& socket)>;

    ConnectionPool(Serve serve, Limits limits);
    // Idle threads end; busy ones end after their connection.
    ~ConnectionPool();
    ConnectionPool(const ConnectionPool&) = delete;
    ConnectionPool& operator=(const ConnectionPool&) = delete;

    // Where idle threads wait: each makes accept attempts at the listener itself (one
    // attempt waits for a connection, at most a bounded while; nullptr when it got none)
    // and serves what it accepts. The system gives each connection to one of the
    // threads waiting there, so that a connection goes from the listener to the thread
    // that serves it without a hand-off, and a thread that has served one takes the
    // next waiting one itself. A thread that leaves fewer than keptIdle (at least one)
    // at the listener starts another one before it serves. Such connections count as
    // submitted ones; beyond the limits refuse gets them. admitted is called for each
    // connection taken within the limits. Set once, before connections come; a pool
    // that stops waits for its threads' attempts to end.
    using Accept = std::function<std::unique_ptr<Socket>()>;
    using Refuse = std::function<void(Socket& socket, Admission admission, const std::string& address)>;
    void acceptFrom(Accept accept, Refuse refuse, std::function<void()> admitted);

    // For the thread that accepts beside the pool: waits while a pool thread waits at
    // the listener, then returns a descriptor that becomes readable when one is there
    // again (the accepting thread then calls endTurn and comes back here).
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
