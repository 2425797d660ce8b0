#include "history/HashPool.h"

#include <algorithm>

namespace {

// The pieces of one file that may wait for its hash.
constexpr size_t maxQueued = 16;

}  // namespace

struct HashPool::State {
    explicit State(Sha256 begun) : sha(std::move(begun)) {}
    std::mutex lock;  // guards everything but sha, which only the scheduled worker or,
                      // once idle, the finishing caller touches
    std::condition_variable changed;
    std::deque<std::string> pending;
    bool scheduled = false;
    bool dropped = false;
    Sha256 sha;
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
}

HashPool& HashPool::instance()
{
    static HashPool pool(static_cast<int>(std::clamp(std::thread::hardware_concurrency() / 2, 1u, 4u)));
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
        std::unique_lock<std::mutex> guard(state->lock);
        while (!state->pending.empty() && !state->dropped) {
            std::string& piece = state->pending.front();
            guard.unlock();
            state->sha.update(piece.data(), piece.size());
            guard.lock();
            state->pending.pop_front();
            state->changed.notify_all();
        }
        state->pending.clear();
        state->scheduled = false;
        state->changed.notify_all();
    }
}

HashPool::Stream::Stream(HashPool& pool, Sha256 begun)
    : pool_(pool), state_(std::make_shared<State>(std::move(begun)))
{
}

HashPool::Stream::~Stream()
{
    std::lock_guard<std::mutex> guard(state_->lock);
    state_->dropped = true;
}

void HashPool::Stream::add(const void* data, size_t length)
{
    std::string piece(static_cast<const char*>(data), length);
    bool wasIdle = false;
    {
        std::unique_lock<std::mutex> guard(state_->lock);
        state_->changed.wait(guard, [this] { return state_->pending.size() < maxQueued; });
        state_->pending.push_back(std::move(piece));
        wasIdle = !state_->scheduled;
        state_->scheduled = true;
    }
    if (wasIdle)
        pool_.schedule(state_);
}

std::string HashPool::Stream::finish()
{
    std::unique_lock<std::mutex> guard(state_->lock);
    state_->changed.wait(guard, [this] { return state_->pending.empty() && !state_->scheduled; });
    return state_->sha.finishHex();
}
