#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "io/Sha256.h"

// Hashes the pieces of uploaded files on a few threads of its own, so that a
// connection thread only copies each piece and goes on receiving; the pieces of one
// file are hashed in order, by one thread at a time.
//
// Locks: the pool's lock_ guards the ready list; each stream has its own lock. A
// worker never holds both; add() takes the stream's lock, then (released) the pool's.
class HashPool {
public:
    explicit HashPool(int threads);
    // Stops and joins the threads; streams still open are dropped.
    ~HashPool();
    HashPool(const HashPool&) = delete;
    HashPool& operator=(const HashPool&) = delete;

    // The process's pool, started on first use.
    static HashPool& instance();

    struct State;

    // The hash of one file: pieces go in with add(), the digest comes out of finish().
    class Stream {
    public:
        Stream(HashPool& pool, Sha256 begun);
        // Pieces not hashed yet are dropped.
        ~Stream();
        Stream(const Stream&) = delete;
        Stream& operator=(const Stream&) = delete;

        // Copies the bytes; waits while too many of this file's pieces are still to
        // be hashed, so that a slow hash holds the upload back instead of growing.
        void add(const void* data, size_t length);
        // Waits for the last piece; the digest in hex. The stream is spent afterwards.
        std::string finish();

    private:
        HashPool& pool_;
        std::shared_ptr<State> state_;
    };

private:
    void schedule(std::shared_ptr<State> state);
    void work();

    std::mutex lock_;  // guards ready_ and stop_
    std::condition_variable wake_;
    std::deque<std::shared_ptr<State>> ready_;
    bool stop_ = false;
    std::vector<std::thread> threads_;
};
