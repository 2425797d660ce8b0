#include "daemon/ConnectionPool.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <thread>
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
    // other and with the accepting thread. Shared, so that the one who wakes it can do
    // so after letting its lock go (the woken thread then does not wait for that lock).
    struct Waiter {
        std::mutex mutex;  // guards job, handed, stop
        std::condition_variable wake;
        Job job;
        bool handed = false;
        bool lead = false;  // the thread is to wait at the listener
        bool stop = false;
    };

    struct Source {
        Pull pull;
        Refuse refuse;
        int listenFd = -1;  // no leader without one
        Pull acceptReady;
        std::function<void()> admitted;
    };

    State() : stopFd(::eventfd(0, EFD_CLOEXEC)), kickFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
    ~State()
    {
        for (int fd : {stopFd, kickFd})
            if (fd >= 0)
                ::close(fd);
    }

    Serve serve;
    // Readable once the pool stops (wakes the leader).
    const int stopFd;
    // Readable while a pool thread has taken the wait at the listener from the
    // accepting thread (wakes that one).
    const int kickFd;
    std::mutex mutex;  // guards everything below
    std::condition_variable turn;  // the accepting thread's wait while a pool thread leads
    bool leading = false;  // a pool thread waits at the listener, or is about to
    bool mainAccepting = false;  // the accepting thread waits at the listener
    bool leadFailing = false;  // the last accept attempt of a leader failed (logged once)
    std::shared_ptr<const Source> source;
    // The waiting threads; the last one to come takes the next connection (its
    // stack and caches are the warmest).
    std::vector<std::shared_ptr<Waiter>> waiting;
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
    // A thread started to lead waits at the listener first (the pool's leading flag is
    // already set for it) instead of taking a queued connection.
    Worker(std::shared_ptr<State> state, const Limits& limits, bool leads = false)
        : state_(std::move(state)), limits_(limits), leads_(leads) {}

    // Counted as starting from its creation on, so that the job queued for it is its.
    void run() override
    {
        State& s = *state_;
        std::unique_lock<std::mutex> lock(s.mutex);
        if (!leads_)
            --s.starting;
        bool lead = leads_;
        for (;;) {
            if (lead) {
                lead = false;
                if (!leadUntilAccepted(lock))
                    break;
            } else if (!takeJob(lock, lead)) {
                break;
            }
            if (!job_.socket)
                continue;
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

    // Takes the next job into job_, or sets lead (job_ stays empty) when this thread is
    // to wait at the listener; returns false when this thread is to end. Called and
    // returns with the pool's lock held.
    bool takeJob(std::unique_lock<std::mutex>& lock, bool& lead)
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
        if (s.source && s.source->listenFd >= 0 && !s.leading) {
            s.leading = true;
            if (s.mainAccepting) {
                const uint64_t one = 1;
                [[maybe_unused]] ssize_t n = ::write(s.kickFd, &one, sizeof one);
            }
            lead = true;
            return true;
        }
        State::Waiter& me = *me_;
        me.handed = me.lead = me.stop = false;
        s.waiting.push_back(me_);
        lock.unlock();
        std::unique_lock<std::mutex> mine(me.mutex);
        for (;;) {
            if (me.wake.wait_for(mine, limits_.idleTime, [&] { return me.handed || me.lead || me.stop; }))
                break;
            // Idle for long: the thread ends unless it is one of the few kept (the
            // leader counts as idle), or unless it was given something meanwhile.
            mine.unlock();
            lock.lock();
            auto self = std::find(s.waiting.begin(), s.waiting.end(), me_);
            if (self != s.waiting.end() &&
                static_cast<int>(s.waiting.size()) + (s.leading ? 1 : 0) > limits_.keptIdle) {
                s.waiting.erase(self);
                return false;
            }
            lock.unlock();
            mine.lock();
        }
        const bool handed = me.handed;
        lead = me.lead;
        job_ = std::move(me.job);
        mine.unlock();
        lock.lock();
        return handed || lead;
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
            if (take(lock, *source, std::move(socket)))
                return true;
        }
    }

    // Counts socket in and keeps it in job_, or refuses it beyond the limits. Called
    // with the pool's lock released; returns with it held.
    bool take(std::unique_lock<std::mutex>& lock, const State::Source& source, std::unique_ptr<Socket> socket)
    {
        State& s = *state_;
        std::string address = socket->getPeerName().str();
        lock.lock();
        const Admission admission = s.admit(address, limits_);
        if (admission == Admission::served) {
            job_ = State::Job{std::move(socket), std::move(address)};
            if (source.admitted) {
                lock.unlock();
                source.admitted();
                lock.lock();
            }
            return true;
        }
        lock.unlock();
        source.refuse(*socket, admission, address);
        socket.reset();
        lock.lock();
        return false;
    }

    // Waits at the listener until a connection within the limits is accepted (in job_,
    // the wait passed on) or the pool stops (false). Called and returns with the
    // pool's lock held.
    bool leadUntilAccepted(std::unique_lock<std::mutex>& lock)
    {
        State& s = *state_;
        std::shared_ptr<const State::Source> source = s.source;
        for (;;) {
            if (s.stopping) {
                s.leading = false;
                return false;
            }
            lock.unlock();
            struct pollfd fds[2] = {{source->listenFd, POLLIN, 0}, {s.stopFd, POLLIN, 0}};
            std::unique_ptr<Socket> socket;
            if (::poll(fds, 2, -1) > 0 && fds[1].revents == 0 && fds[0].revents != 0) {
                try {
                    socket = source->acceptReady();
                    if (socket)
                        s.leadFailing = false;  // a data race at worst delays the next log line
                } catch (const Exception& e) {
                    // The listener is never given up; a failure that lasts is logged once.
                    lock.lock();
                    const bool first = !s.leadFailing;
                    s.leadFailing = true;
                    lock.unlock();
                    if (first)
                        Log::get().log(1, e.message());
                    std::this_thread::sleep_for(std::chrono::seconds(1));
                }
            }
            if (!socket) {
                lock.lock();
                continue;
            }
            if (take(lock, *source, std::move(socket))) {
                passLead(lock);
                return true;
            }
        }
    }

    // Gives the wait at the listener to the idle thread that came last, or to a new
    // thread; to the accepting thread when none can start. Called and returns with the
    // pool's lock held.
    void passLead(std::unique_lock<std::mutex>& lock)
    {
        State& s = *state_;
        if (!s.waiting.empty()) {
            std::shared_ptr<State::Waiter> waiter = std::move(s.waiting.back());
            s.waiting.pop_back();
            lock.unlock();
            {
                std::lock_guard<std::mutex> theirs(waiter->mutex);
                waiter->lead = true;
            }
            waiter->wake.notify_one();
            lock.lock();
            return;
        }
        ++s.threads;
        lock.unlock();
        const int err = Thread::start(std::make_unique<Worker>(state_, limits_, true));
        lock.lock();
        if (err != 0) {
            --s.threads;
            s.leading = false;
            s.turn.notify_all();
        }
    }

    std::shared_ptr<State> state_;
    const Limits limits_;
    const bool leads_;
    State::Job job_;
    const std::shared_ptr<State::Waiter> me_ = std::make_shared<State::Waiter>();
};

ConnectionPool::ConnectionPool(Serve serve, Limits limits) : state_(std::make_shared<State>()), limits_(limits)
{
    state_->serve = std::move(serve);
}

ConnectionPool::~ConnectionPool()
{
    std::lock_guard<std::mutex> guard(state_->mutex);
    state_->stopping = true;
    for (const std::shared_ptr<State::Waiter>& waiter : state_->waiting) {
        std::lock_guard<std::mutex> mine(waiter->mutex);
        waiter->stop = true;
        waiter->wake.notify_one();
    }
    state_->waiting.clear();
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(state_->stopFd, &one, sizeof one);
    state_->turn.notify_all();
}

void ConnectionPool::leadOn(int listenFd, Pull pull, Pull acceptReady, Refuse refuse, std::function<void()> admitted)
{
    auto source = std::make_shared<const State::Source>(
        State::Source{std::move(pull), std::move(refuse), listenFd, std::move(acceptReady), std::move(admitted)});
    std::lock_guard<std::mutex> guard(state_->mutex);
    state_->source = std::move(source);
}

int ConnectionPool::acceptTurn()
{
    State& s = *state_;
    std::unique_lock<std::mutex> lock(s.mutex);
    s.turn.wait(lock, [&] { return !s.leading || s.stopping; });
    s.mainAccepting = true;
    return s.kickFd;
}

void ConnectionPool::endTurn()
{
    State& s = *state_;
    std::lock_guard<std::mutex> guard(s.mutex);
    s.mainAccepting = false;
    uint64_t count = 0;
    [[maybe_unused]] ssize_t n = ::read(s.kickFd, &count, sizeof count);
}

void ConnectionPool::pullFrom(Pull pull, Refuse refuse)
{
    auto source = std::make_shared<const State::Source>(State::Source{std::move(pull), std::move(refuse), -1, nullptr, nullptr});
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
        std::shared_ptr<State::Waiter> waiter = std::move(s.waiting.back());
        s.waiting.pop_back();
        lock.unlock();
        {
            std::lock_guard<std::mutex> theirs(waiter->mutex);
            waiter->job = State::Job{std::move(socket), address};
            waiter->handed = true;
        }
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
