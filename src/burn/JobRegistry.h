#pragma once

#include <condition_variable>
#include <ctime>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "burn/BurnJob.h"
#include "burn/JobEvents.h"
#include "lang/String.h"

class Session;

enum class JobKind { burn, blank, copy, check };
// "burn", "blank", "copy", "check".
const char* jobKindName(JobKind kind);

// Where a job stands. A job waits (for a writer, a reader or a disc) until the
// engine reports a disc or progress; only then is it past cancelling.
enum class JobPhase { waiting, active, done, failed, cancelled };
// "waiting", "active", "done", "failed", "cancelled".
const char* jobPhaseName(JobPhase phase);

// One burn, blank or copy that runs on a thread of its own, apart from the connection
// that asked for it: it keeps every event the engine sent (for late joiners and for
// replays), can be cancelled while it waits, and stays known for a while after it
// ended. Every accessor locks; events are read by index.
class Job : public JobEvents {
public:
    // The engine call: throws the failure's text, returns on success.
    using Work = std::function<void(BurnJob& job, JobEvents& events)>;

    struct Request {
        JobKind kind = JobKind::burn;
        // Who may see and cancel the job: an account name, or ":" and a marker for
        // callers without a login.
        String owner;
        BurnJob burnJob;
        // The spool session the job burns; owned by the job from now on, released
        // (and so given back to the store) when the work ends.
        std::unique_ptr<Session> session;
        Work work;
        // Runs on the job's thread after the session was released; never throws.
        std::function<void()> afterEnd;
    };

    // An event, numbered from 0 in the order it arrived.
    struct Numbered {
        long long number = 0;
        JobEvent event;
    };

    // The newest events kept; older ones are dropped from the front.
    static constexpr std::size_t historyLimit = 10000;

    Job(String id, Request request);
    ~Job() override;

    const String& id() const { return id_; }
    JobKind kind() const { return kind_; }
    const String& owner() const { return owner_; }
    const String& userName() const { return userName_; }
    time_t createdAt() const { return createdAt_; }

    JobPhase phase() const;
    bool ended() const;
    // The success text or the failure's text; empty while the job runs.
    String result() const;
    time_t endedAt() const;
    // The last values the engine reported; -1 while unknown.
    int rank() const;
    int percent() const;
    long long bytesDone() const;
    long long bytesTotal() const;
    int writerNo() const;
    int readerNo() const;
    int connectionNumber() const { return connectionNumber_; }
    long long sessionBytes() const { return sessionBytes_; }
    // The text of the last insertDisc event while the job still waits for the disc.
    String waitingFor() const;
    // The number of the job's last event, which tells how it ended; -1 while it runs.
    long long endEvent() const;

    // Asks the job to give up its wait. False (and nothing changes) once it is past
    // waiting or has ended.
    bool cancel();

    // The events numbered from `from` on (the oldest kept when from is older). Waits
    // up to timeoutMs for one when there is none yet and the job has not ended.
    std::vector<Numbered> eventsFrom(long long from, int timeoutMs) const;

    // --- JobEvents, called by the engine on the job's thread ---
    void event(const JobEvent& event) override;
    bool cancelRequested(int timeoutMs) override;

    // The job's thread body: runs the work, releases the session, records the end.
    void run();

private:
    void append(JobEvent event);  // with lock_ held

    const String id_;
    const JobKind kind_;
    const String owner_;
    const String userName_;
    const int connectionNumber_;
    const long long sessionBytes_;
    const time_t createdAt_;

    // The request's parts the thread uses; only that thread touches them.
    BurnJob burnJob_;
    std::unique_ptr<Session> session_;
    Work work_;
    std::function<void()> afterEnd_;

    mutable std::mutex lock_;  // guards everything below
    mutable std::condition_variable changed_;
    std::deque<Numbered> events_;
    long long nextNumber_ = 0;
    JobPhase phase_ = JobPhase::waiting;
    bool cancelRequested_ = false;
    String result_;
    time_t endedAt_ = 0;
    int rank_ = -1;
    int percent_ = -1;
    long long bytesDone_ = -1;
    long long bytesTotal_ = -1;
    int writerNo_ = -1;
    int readerNo_ = -1;
    String waitingFor_;
    long long endEvent_ = -1;
    String finishedText_;  // the engine's final reply of a job that succeeded
};

// The process's jobs: running ones and the most recent ended ones. Observers (a job
// history, the metrics) hear of every start and end.
class JobRegistry {
public:
    // Ended jobs kept for the job list and late joiners.
    static constexpr std::size_t recentLimit = 50;

    static JobRegistry& get();

    // Called on the job's thread when a job starts and when it has ended; must not
    // throw and must not call back into the registry's start.
    using Observer = std::function<void(const Job& job, bool ended)>;
    void addObserver(Observer observer);

    // Gives the job an id (16 hex digits) and starts it on its own thread. Throws
    // Exception "cannot start a job: <errno text>" when no thread can be made.
    std::shared_ptr<Job> start(Job::Request request);

    // Null when there is no job of that id (any more).
    std::shared_ptr<Job> find(const String& id) const;
    // Running jobs and recent ended ones, oldest first.
    std::vector<std::shared_ptr<Job>> list() const;

    struct Totals {
        // Ended jobs by kind name and phase name ("done", "failed", "cancelled").
        std::map<std::pair<std::string, std::string>, long long> ended;
        long long bytesBurnt = 0;  // session bytes of burns that ended done
    };
    Totals totals() const;

    // Called by a job's thread.
    void notify(const Job& job, bool ended);

private:
    JobRegistry() = default;
    void prune();  // with lock_ held

    mutable std::mutex lock_;  // guards jobs_ and totals_; observers_ have their own
    std::vector<std::shared_ptr<Job>> jobs_;
    Totals totals_;
    mutable std::mutex observerLock_;
    std::vector<Observer> observers_;
};
