#include "history/HashPool.h"

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace {

// What a worker reads at once, and how much of one file it hashes in a turn before
// a file that waits gets the worker.
constexpr size_t readPiece = 1 << 20;
constexpr long long turnBytes = 16LL << 20;
constexpr int workerNice = 19;

}  // namespace

struct HashPool::State {
    State(Fd f, Sha256 begun, long long alreadyHashed)
        : written(alreadyHashed), file(std::move(f)), sha(std::move(begun)), hashed(alreadyHashed)
    {
    }
    std::mutex lock;  // guards the fields up to done
    long long written;
    bool scheduled = false;
    bool finished = false;
    bool dropped = false;
    Done done;
    // Only the worker that has the state scheduled touches these.
    Fd file;
    Sha256 sha;
    long long hashed;
    bool failed = false;
};

HashPool::HashPool(int threads)
{
    for (int i = 0; i < std::max(threads, 1); ++i)
        threads_.emplace_back([this] { work(); });
}

HashPool::~HashPool()
{
    {
        std::lock_guard<std::mutex> guard(lock_);
        stop_ = true;
    }
    wake_.notify_all();
    for (std::thread& thread : threads_)
        thread.join();
    // Whoever waits for a file left unhashed is told that there is no digest.
    for (const std::shared_ptr<State>& state : ready_) {
        Done done;
        {
            std::lock_guard<std::mutex> guard(state->lock);
            if (state->finished)
                done = std::move(state->done);
        }
        if (done)
            done(std::nullopt);
    }
}

HashPool& HashPool::instance()
{
    static HashPool pool(static_cast<int>(std::clamp(std::thread::hardware_concurrency() / 2, 1u, 8u)));
    return pool;
}

void HashPool::schedule(std::shared_ptr<State> state)
{
    {
        std::lock_guard<std::mutex> guard(lock_);
        ready_.push_back(std::move(state));
    }
    wake_.notify_one();
}

void HashPool::work()
{
    // Hashing is background work: the connections that receive the bytes come first,
    // and a worker runs on what processor time they leave (Linux schedules each
    // thread by its own policy). Where the idle policy is refused, a high nice value.
    struct sched_param idle {};
    if (::sched_setscheduler(0, SCHED_IDLE, &idle) != 0)
        ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), workerNice);
    std::vector<unsigned char> buffer(readPiece);
    for (;;) {
        std::shared_ptr<State> state;
        {
            std::unique_lock<std::mutex> guard(lock_);
            wake_.wait(guard, [this] { return stop_ || !ready_.empty(); });
            if (stop_)
                return;
            state = std::move(ready_.front());
            ready_.pop_front();
        }
        hashSome(state, buffer);
    }
}

void HashPool::hashSome(const std::shared_ptr<State>& state, std::vector<unsigned char>& buffer)
{
    long long turn = 0;
    for (;;) {
        long long until = 0;
        {
            std::lock_guard<std::mutex> guard(state->lock);
            if (state->dropped) {
                state->scheduled = false;
                return;
            }
            until = state->failed ? state->hashed : state->written;
            if (state->hashed == until) {
                state->scheduled = false;
                if (!state->finished)
                    return;  // the next grew() schedules it again
            }
        }
        if (state->hashed == until) {
            // Finished: the callback runs without any lock held, exactly once.
            Done done = std::move(state->done);
            if (done)
                done(state->failed ? std::nullopt : std::optional<std::string>(state->sha.finishHex()));
            return;
        }
        if (turn >= turnBytes) {
            bool othersWait = false;
            {
                std::lock_guard<std::mutex> guard(lock_);
                othersWait = !ready_.empty();
            }
            if (othersWait) {
                schedule(state);  // still scheduled: nobody else queues it meanwhile
                return;
            }
            turn = 0;
        }
        size_t want = static_cast<size_t>(std::min<long long>(until - state->hashed, static_cast<long long>(buffer.size())));
        ssize_t got = ::pread(state->file.get(), buffer.data(), want, state->hashed);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            // Cut short or unreadable: no digest. A manifest then reads the file itself.
            state->failed = true;
            continue;
        }
        state->sha.update(buffer.data(), static_cast<size_t>(got));
        state->hashed += got;
        turn += got;
    }
}

HashPool::Stream::Stream(HashPool& pool, Fd file, Sha256 begun, long long hashed)
    : pool_(pool), state_(std::make_shared<State>(std::move(file), std::move(begun), hashed))
{
}

HashPool::Stream::~Stream()
{
    if (!state_)
        return;
    std::lock_guard<std::mutex> guard(state_->lock);
    state_->dropped = true;
}

void HashPool::Stream::grew(size_t length)
{
    bool wasIdle = false;
    {
        std::lock_guard<std::mutex> guard(state_->lock);
        state_->written += static_cast<long long>(length);
        wasIdle = !state_->scheduled;
        state_->scheduled = true;
    }
    if (wasIdle)
        pool_.schedule(state_);
}

void HashPool::Stream::finish(Done done)
{
    std::shared_ptr<State> state = std::move(state_);
    bool wasIdle = false;
    {
        std::lock_guard<std::mutex> guard(state->lock);
        state->done = std::move(done);
        state->finished = true;
        wasIdle = !state->scheduled;
        state->scheduled = true;
    }
    if (wasIdle)
        pool_.schedule(std::move(state));
}
