#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "io/Fd.h"
#include "io/Sha256.h"

// Hashes uploaded files on a few threads of its own. A worker reads a file back
// (from the page cache: the store has just written the bytes) behind the upload, so
// that a connection thread only says how far the file has grown and goes on
// receiving; it neither copies the bytes nor waits for the hash, during the upload
// or at its end. One file is hashed in order, by one worker at a time.
//
// Locks: the pool's lock_ guards the ready list; each stream's state has its own
// lock. Nobody holds both; a worker reads and hashes with neither held.
class HashPool {
public:
    explicit HashPool(int threads);
    // Stops and joins the threads; files still being hashed are dropped (their
    // callbacks are not called).
    ~HashPool();
    HashPool(const HashPool&) = delete;
    HashPool& operator=(const HashPool&) = delete;

    // The process's pool, started on first use.
    static HashPool& instance();

    struct State;
    // The digest in hex; nullopt when the file could not be read back in full.
    using Done = std::function<void(std::optional<std::string>)>;

    // The hash of one file as it is written.
    class Stream {
    public:
        // file: a readable descriptor of the file; begun: the hash of its first
        // `hashed` bytes, which the pool does not read again.
        Stream(HashPool& pool, Fd file, Sha256 begun, long long hashed);
        // A stream never finished is dropped: nothing more of it is read.
        ~Stream();
        Stream(const Stream&) = delete;
        Stream& operator=(const Stream&) = delete;

        // The file has length more bytes, written already.
        void grew(size_t length);
        // No more bytes come. done is called once, on a worker, when the last byte is
        // hashed (or reading failed); finish returns at once. The stream is spent.
        void finish(Done done);

    private:
        HashPool& pool_;
        std::shared_ptr<State> state_;
    };

private:
    void schedule(std::shared_ptr<State> state);
    void work();
    // Hashes what the file has grown by, a slice at a time, and hands the state on
    // when others wait; calls the state's callback at the end.
    void hashSome(const std::shared_ptr<State>& state, std::vector<unsigned char>& buffer);

    std::mutex lock_;  // guards ready_ and stop_
    std::condition_variable wake_;
    std::deque<std::shared_ptr<State>> ready_;
    bool stop_ = false;
    std::vector<std::thread> threads_;
};
