#include "daemon/ConnectionPool.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <thread>
#include <vector>

#include "io/CoarseClock.h"
#include "io/Thread.h"
#include "lang/Exception.h"
#include "lang/Log.h"

// Shared by the pool and its threads, so that a thread that is still serving when
// the pool goes finds it.
struct ConnectionPool::State {
    using Clock = CoarseClock;
    struct Job {
        std::unique_ptr<Socket> socket;
        std::string address;
    };
    // A thread that waits to be handed a connection (without a listener). The
    // connection is handed to it alone and it is woken alone: idle threads do not
    // share one wake-up and one lock with each other and with the accepting thread.
    // Shared, so that the one who wakes it can do so after letting its lock go (the
    // woken thread then does not wait for that lock).
    struct Waiter {
        std::mutex mutex;  // guards job, handed, stop
        std::condition_variable wake;
        Job job;
        bool handed = false;
        bool stop = false;
    };

    struct Source {
        Accept accept;
        Refuse refuse;
        std::function<void()> admitted;
    };

    State() : kickFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
    ~State()
    {
        if (kickFd >= 0)
            ::close(kickFd);
    }

    Serve serve;
    // Readable while pool threads have taken the wait at the listener from the
    // accepting thread (wakes that one).
    const int kickFd;
    std::mutex mutex;  // guards everything below
    // The accepting thread's wait while pool threads are at the listener; the
    // stopping pool's wait for its threads to leave the listener.
    std::condition_variable turn;
    // Pool threads at the listener, or started to go there.
    int listening = 0;
    bool mainAccepting = false;  // the accepting thread waits at the listener
    // The last accept attempt of a pool thread failed (logged once); read without the lock.
    std::atomic<bool> acceptFailing{false};
    // The last time a thread took a connection from the listener while at most the
    // kept number of threads stayed there: the threads beyond it were not needed since.
    Clock::time_point lastNeeded = Clock::now();
    std::shared_ptr<const Source> source;
    // The threads waiting to be handed a connection; the last one to come takes the
    // next connection (its stack and caches are the warmest).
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

    // A pool thread comes to the listener.
    void enterListener()
    {
        if (listening++ == 0 && mainAccepting) {
            const uint64_t one = 1;
            [[maybe_unused]] ssize_t n = ::write(kickFd, &one, sizeof one);
        }
    }
    // A pool thread leaves the listener for good: the accepting thread takes over
    // when it was the last one, and a stopping pool learns it.
    void leaveListener()
    {
        if (--listening == 0 || stopping)
            turn.notify_all();
    }
};

class ConnectionPool::Worker : public Thread {
public:
    // A thread started for the listener goes there first (it is counted there already)
    // instead of taking a queued connection.
    Worker(std::shared_ptr<State> state, const Limits& limits, bool forListener = false)
        : state_(std::move(state)), limits_(limits), forListener_(forListener) {}

    // Counted as starting from its creation on, so that the job queued for it is its.
    void run() override
    {
        State& s = *state_;
        std::unique_lock<std::mutex> lock(s.mutex);
        if (!forListener_)
            --s.starting;
        bool counted = forListener_;
        for (;;) {
            if (!takeJob(lock, counted))
                break;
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

    // Takes the next connection into job_; false when this thread is to end. counted:
    // the thread is counted at the listener already (and is no longer after the call).
    // Called and returns with the pool's lock held.
    bool takeJob(std::unique_lock<std::mutex>& lock, bool& counted)
    {
        State& s = *state_;
        const bool wasCounted = counted;
        counted = false;
        if (!s.jobs.empty() && !wasCounted) {
            job_ = std::move(s.jobs.front());
            s.jobs.pop_front();
            return true;
        }
        if (s.stopping) {
            if (wasCounted)
                s.leaveListener();
            return false;
        }
        if (s.source)
            return acceptAtListener(lock, wasCounted);
        return waitToBeHanded(lock);
    }

    // Waits until a connection is handed to this thread (true) or it is to end.
    bool waitToBeHanded(std::unique_lock<std::mutex>& lock)
    {
        State& s = *state_;
        State::Waiter& me = *me_;
        me.handed = me.stop = false;
        s.waiting.push_back(me_);
        lock.unlock();
        std::unique_lock<std::mutex> mine(me.mutex);
        for (;;) {
            if (me.wake.wait_for(mine, limits_.idleTime, [&] { return me.handed || me.stop; }))
                break;
            // Idle for long: the thread ends unless it is one of the few kept, or
            // unless it was given something meanwhile.
            mine.unlock();
            lock.lock();
            auto self = std::find(s.waiting.begin(), s.waiting.end(), me_);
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

    // Whether this thread may end: the others at the listener are at least the kept
    // number, and none beyond that number was needed for idleTime.
    bool spare(int others, State::Clock::time_point now) const
    {
        return others >= limits_.keptIdle && now - state_->lastNeeded >= limits_.idleTime;
    }

    // Makes accept attempts at the listener until one gives a connection within the
    // limits (in job_: true), the pool stops or the thread is spare (false). Called and
    // returns with the pool's lock held.
    bool acceptAtListener(std::unique_lock<std::mutex>& lock, bool counted)
    {
        State& s = *state_;
        std::shared_ptr<const State::Source> source = s.source;
        if (!counted) {
            if (spare(s.listening, State::Clock::now()))
                return false;
            s.enterListener();
        }
        for (;;) {
            lock.unlock();
            std::unique_ptr<Socket> socket = attempt(*source);
            std::string address = socket ? socket->getPeerName().str() : std::string();
            lock.lock();
            if (s.stopping) {
                s.leaveListener();
                lock.unlock();
                if (socket)
                    socket->setDrainTime(std::chrono::milliseconds(0));
                socket.reset();
                lock.lock();
                return false;
            }
            const auto now = State::Clock::now();
            if (!socket) {
                if (spare(s.listening - 1, now)) {
                    s.leaveListener();
                    return false;
                }
                continue;
            }
            // Out of the count without leaving. While fewer than the kept number stay
            // at the listener a replacement is started first, so that one is always
            // there and consecutive connections go to threads that rested meanwhile.
            --s.listening;
            if (s.listening <= limits_.keptIdle)
                s.lastNeeded = now;
            if (s.listening < std::max(limits_.keptIdle, 1))
                startForListener(lock);
            if (take(lock, *source, std::move(socket), std::move(address)))
                return true;
            s.enterListener();
        }
    }

    // One accept attempt; a failure that lasts is logged once, and waited out.
    std::unique_ptr<Socket> attempt(const State::Source& source)
    {
        State& s = *state_;
        try {
            std::unique_ptr<Socket> socket = source.accept();
            if (socket && s.acceptFailing.load(std::memory_order_relaxed))
                s.acceptFailing = false;
            return socket;
        } catch (const Exception& e) {
            // The listener is never given up.
            if (!s.acceptFailing.exchange(true))
                Log::get().log(1, e.message());
            std::this_thread::sleep_for(std::chrono::seconds(1));
            return nullptr;
        }
    }

    // Starts a thread that goes to the listener; when none can start, the accepting
    // thread takes the listener over. Called and returns with the pool's lock held.
    void startForListener(std::unique_lock<std::mutex>& lock)
    {
        State& s = *state_;
        ++s.threads;
        s.enterListener();
        lock.unlock();
        const int err = Thread::start(std::make_unique<Worker>(state_, limits_, true));
        lock.lock();
        if (err != 0) {
            --s.threads;
            s.leaveListener();
        }
    }

    // Counts socket from address in and keeps it in job_, or refuses it beyond the
    // limits. Called and returns with the pool's lock held.
    bool take(std::unique_lock<std::mutex>& lock, const State::Source& source, std::unique_ptr<Socket> socket,
              std::string address)
    {
        State& s = *state_;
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

    std::shared_ptr<State> state_;
    const Limits limits_;
    const bool forListener_;
    State::Job job_;
    const std::shared_ptr<State::Waiter> me_ = std::make_shared<State::Waiter>();
};

ConnectionPool::ConnectionPool(Serve serve, Limits limits) : state_(std::make_shared<State>()), limits_(limits)
{
    state_->serve = std::move(serve);
}

ConnectionPool::~ConnectionPool()
{
    State& s = *state_;
    std::unique_lock<std::mutex> lock(s.mutex);
    s.stopping = true;
    for (const std::shared_ptr<State::Waiter>& waiter : s.waiting) {
        std::lock_guard<std::mutex> mine(waiter->mutex);
        waiter->stop = true;
        waiter->wake.notify_one();
    }
    s.waiting.clear();
    s.turn.notify_all();
    // The threads' accept attempts use what the source holds.
    s.turn.wait(lock, [&] { return s.listening == 0; });
}

void ConnectionPool::acceptFrom(Accept accept, Refuse refuse, std::function<void()> admitted)
{
    auto source = std::make_shared<const State::Source>(
        State::Source{std::move(accept), std::move(refuse), std::move(admitted)});
    std::lock_guard<std::mutex> guard(state_->mutex);
    state_->source = std::move(source);
}

int ConnectionPool::acceptTurn()
{
    State& s = *state_;
    std::unique_lock<std::mutex> lock(s.mutex);
    s.turn.wait(lock, [&] { return s.listening == 0 || s.stopping; });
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
