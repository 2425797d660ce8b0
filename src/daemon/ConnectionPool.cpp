#include "daemon/ConnectionPool.h"

#include <algorithm>
#include <vector>

#include "io/Thread.h"
#include "lang/Exception.h"
#include "lang/Log.h"

// Shared by the pool and its threads, so that a thread that is still serving when
// the pool goes finds it.
struct ConnectionPool::State {
    struct Job {
        std::unique_ptr<Socket> socket;
        std::string address;
    };
    // A thread that waits for a connection. The connection is handed to it alone and
    // it is woken alone: idle threads do not share one wake-up and one lock with each
    // other and with the accepting thread.
    struct Waiter {
        std::mutex mutex;  // guards job, handed, stop
        std::condition_variable wake;
        Job job;
        bool handed = false;
        bool stop = false;
    };

    struct Source {
        Pull pull;
        Refuse refuse;
    };

    Serve serve;
    std::mutex mutex;  // guards everything below
    std::shared_ptr<const Source> source;
    // The waiting threads; the last one to come takes the next connection (its
    // stack and caches are the warmest).
    std::vector<Waiter*> waiting;
    // Connections for threads being started: a started thread takes one before it waits.
    std::deque<Job> jobs;
    std::map<std::string, int> perAddress;
    int threads = 0;
    int starting = 0;
    int busy = 0;
    bool stopping = false;

    // Counts a connection from address in, unless a limit says no.
    Admission admit(const std::string& address, const Limits& limits)
    {
        if (busy >= limits.maxConnections)
            return Admission::tooMany;
        int& fromAddress = perAddress[address];
        if (fromAddress >= limits.maxPerAddress) {
            if (fromAddress == 0)
                perAddress.erase(address);
            return Admission::tooManyFromAddress;
        }
        ++fromAddress;
        ++busy;
        return Admission::served;
    }

    void release(const std::string& address)
    {
        auto entry = perAddress.find(address);
        if (entry != perAddress.end() && --entry->second <= 0)
            perAddress.erase(entry);
        --busy;
    }
};

class ConnectionPool::Worker : public Thread {
public:
    Worker(std::shared_ptr<State> state, const Limits& limits) : state_(std::move(state)), limits_(limits) {}

    // Counted as starting from its creation on, so that the job queued for it is its.
    void run() override
    {
        State& s = *state_;
        std::unique_lock<std::mutex> lock(s.mutex);
        --s.starting;
        while (takeJob(lock)) {
            lock.unlock();
            serve();
            lock.lock();
            s.release(job_.address);
            job_ = {};
        }
        --s.threads;
    }

private:
    void serve()
    {
        try {
            state_->serve(*job_.socket);
        } catch (const Exception& e) {
            Log::get().log(1, emptyString.append("Exception: ").append(e.message()));
        } catch (const std::exception& e) {
            // A connection must never take the daemon down.
            Log::get().log(1, emptyString.append("Exception: ").append(e.what()));
        } catch (...) {
            Log::get().log(1, "connection ended by an unknown exception");
        }
        job_.socket.reset();  // closes the connection before the thread waits
    }

    // Takes the next job into job_, or returns false when this thread is to end.
    // Called and returns with the pool's lock held.
    bool takeJob(std::unique_lock<std::mutex>& lock)
    {
        State& s = *state_;
        if (!s.jobs.empty()) {
            job_ = std::move(s.jobs.front());
            s.jobs.pop_front();
            return true;
        }
        if (s.stopping)
            return false;
        if (pulled(lock))
            return true;
        State::Waiter me;
        s.waiting.push_back(&me);
        lock.unlock();
        std::unique_lock<std::mutex> mine(me.mutex);
        for (;;) {
            if (me.wake.wait_for(mine, limits_.idleTime, [&] { return me.handed || me.stop; }))
                break;
            // Idle for long: the thread ends unless it is one of the few kept, or unless
            // a connection was handed to it meanwhile.
            mine.unlock();
            lock.lock();
            auto self = std::find(s.waiting.begin(), s.waiting.end(), &me);
            if (self != s.waiting.end() && static_cast<int>(s.waiting.size()) > limits_.keptIdle) {
                s.waiting.erase(self);
                return false;
            }
            lock.unlock();
            mine.lock();
        }
        const bool handed = me.handed;
        job_ = std::move(me.job);
        mine.unlock();
        lock.lock();
        return handed;
    }

    // Takes a connection that waits at the listener into job_; false when none waits.
    // Called and returns with the pool's lock held.
    bool pulled(std::unique_lock<std::mutex>& lock)
    {
        State& s = *state_;
        std::shared_ptr<const State::Source> source = s.source;
        if (!source)
            return false;
        for (;;) {
            lock.unlock();
            std::unique_ptr<Socket> socket = source->pull();
            if (!socket) {
                lock.lock();
                return false;
            }
            std::string address = socket->getPeerName().str();
            lock.lock();
            const Admission admission = s.admit(address, limits_);
            if (admission == Admission::served) {
                job_ = State::Job{std::move(socket), std::move(address)};
                return true;
            }
            lock.unlock();
            source->refuse(*socket, admission, address);
            socket.reset();
            lock.lock();
        }
    }

    std::shared_ptr<State> state_;
    const Limits limits_;
    State::Job job_;
};

ConnectionPool::ConnectionPool(Serve serve, Limits limits) : state_(std::make_shared<State>()), limits_(limits)
{
    state_->serve = std::move(serve);
}

ConnectionPool::~ConnectionPool()
{
    std::lock_guard<std::mutex> guard(state_->mutex);
    state_->stopping = true;
    for (State::Waiter* waiter : state_->waiting) {
        std::lock_guard<std::mutex> mine(waiter->mutex);
        waiter->stop = true;
        waiter->wake.notify_one();
    }
    state_->waiting.clear();
}

void ConnectionPool::pullFrom(Pull pull, Refuse refuse)
{
    auto source = std::make_shared<const State::Source>(State::Source{std::move(pull), std::move(refuse)});
    std::lock_guard<std::mutex> guard(state_->mutex);
    state_->source = std::move(source);
}

int ConnectionPool::threads() const
{
    std::lock_guard<std::mutex> guard(state_->mutex);
    return state_->threads;
}

int ConnectionPool::busy() const
{
    std::lock_guard<std::mutex> guard(state_->mutex);
    return state_->busy;
}

ConnectionPool::Admission ConnectionPool::submit(std::unique_ptr<Socket>& socket, const std::string& address,
                                                 int& threadError)
{
    threadError = 0;
    State& s = *state_;
    std::unique_lock<std::mutex> lock(s.mutex);
    if (Admission admission = s.admit(address, limits_); admission != Admission::served)
        return admission;
    if (!s.waiting.empty()) {
        State::Waiter* waiter = s.waiting.back();
        s.waiting.pop_back();
        lock.unlock();
        std::lock_guard<std::mutex> mine(waiter->mutex);
        waiter->job = State::Job{std::move(socket), address};
        waiter->handed = true;
        waiter->wake.notify_one();
        return Admission::served;
    }
    Socket* mine = socket.get();
    s.jobs.push_back(State::Job{std::move(socket), address});
    // Threads being started that no queued job has claimed yet take it.
    if (static_cast<int>(s.jobs.size()) <= s.starting)
        return Admission::served;
    ++s.threads;
    ++s.starting;
    lock.unlock();
    threadError = Thread::start(std::make_unique<Worker>(state_, limits_));
    if (threadError == 0)
        return Admission::served;

    lock.lock();
    --s.threads;
    --s.starting;
    for (auto job = s.jobs.begin(); job != s.jobs.end(); ++job) {
        if (job->socket.get() == mine) {
            socket = std::move(job->socket);
            s.jobs.erase(job);
            s.release(address);
            return Admission::noThread;
        }
    }
    return Admission::served;  // a thread that came free took it meanwhile
}
