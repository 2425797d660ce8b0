#include "daemon/ConnectionPool.h"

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

    Serve serve;
    std::mutex mutex;  // guards everything below
    std::condition_variable wake;
    std::deque<Job> jobs;
    std::map<std::string, int> perAddress;
    int threads = 0;
    int idle = 0;
    int busy = 0;
    bool stopping = false;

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

    // Counted as idle from its creation on, so that the job queued for it is its.
    void run() override
    {
        std::unique_lock<std::mutex> lock(state_->mutex);
        while (waitForJob(lock)) {
            lock.unlock();
            serve();
            lock.lock();
            state_->release(job_.address);
            job_ = {};
            ++state_->idle;
        }
        --state_->threads;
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

    // Takes the next job, or returns false when this thread is to end. The caller
    // has counted the thread as idle.
    bool waitForJob(std::unique_lock<std::mutex>& lock)
    {
        State& s = *state_;
        bool timedOut = false;
        while (s.jobs.empty() && !s.stopping) {
            if (timedOut && s.idle > limits_.keptIdle)
                break;
            timedOut = s.wake.wait_for(lock, limits_.idleTime) == std::cv_status::timeout;
        }
        --s.idle;
        if (s.jobs.empty())
            return false;
        job_ = std::move(s.jobs.front());
        s.jobs.pop_front();
        return true;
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
    state_->wake.notify_all();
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
    if (s.busy >= limits_.maxConnections)
        return Admission::tooMany;
    int& fromAddress = s.perAddress[address];
    if (fromAddress >= limits_.maxPerAddress) {
        if (fromAddress == 0)
            s.perAddress.erase(address);
        return Admission::tooManyFromAddress;
    }
    ++fromAddress;
    ++s.busy;
    Socket* mine = socket.get();
    s.jobs.push_back(State::Job{std::move(socket), address});
    // Only threads that no queued job has claimed yet are free.
    if (static_cast<int>(s.jobs.size()) <= s.idle) {
        s.wake.notify_one();
        return Admission::served;
    }
    ++s.threads;
    ++s.idle;
    lock.unlock();
    threadError = Thread::start(std::make_unique<Worker>(state_, limits_));
    if (threadError == 0)
        return Admission::served;

    lock.lock();
    --s.threads;
    --s.idle;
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
