/*
 * Runs engine jobs on threads of their own and lets other threads watch or cancel them.
 * JobRegistry::start lists a Job and starts a thread that enters Job::run; the engine call in
 * there reports back through event and cancelRequested, which update the fields that the accessors
 * and eventsFrom read under the job's lock. At its start and end the job calls notify, which keeps
 * the totals, drops old ended jobs and tells the observers. The registry takes a job's lock while
 * holding its own, so a job must not call the registry with its own lock held.
 */
#include "burn/JobRegistry.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "io/Sys.h"
#include "io/Thread.h"
#include "lang/Exception.h"
#include "lang/Log.h"
#include "spool/Session.h"

namespace {

// Eight random bytes become 16 hex digits: 0x0a and 0xff give "0aff". Each snprintf writes two
// digits and a terminator, which the next round overwrites, so the buffer needs 17 characters.
String newJobId()
{
    unsigned char bytes[8];
    Sys::getRandom(bytes, sizeof bytes);
    char text[2 * sizeof bytes + 1];
    for (std::size_t i = 0; i < sizeof bytes; ++i)
        std::snprintf(text + 2 * i, 3, "%02x", bytes[i]);
    return String(text);
}

// Shares ownership of the job, so it outlives run even when the registry drops its own reference
// during the final notify.
class JobThread : public Thread {
public:
    explicit JobThread(std::shared_ptr<Job> job) : job_(std::move(job)) {}
    void run() override { job_->run(); }

private:
    std::shared_ptr<Job> job_;
};

}  // namespace

const char* jobKindName(JobKind kind)
{
    switch (kind) {
    case JobKind::burn: return "burn";
    case JobKind::blank: return "blank";
    case JobKind::copy: return "copy";
    case JobKind::check: return "check";
    }
    // Reached only by a value without a case above. A new kind needs its own case, or the totals
    // would count it as a burn.
    return "burn";
}

const char* jobPhaseName(JobPhase phase)
{
    switch (phase) {
    case JobPhase::waiting: return "waiting";
    case JobPhase::active: return "active";
    case JobPhase::done: return "done";
    case JobPhase::failed: return "failed";
    case JobPhase::cancelled: return "cancelled";
    }
    return "waiting";
}

// --- Job ----------------------------------------------------------------------------------

Job::Job(String id, Request request)
    : id_(std::move(id)),
      kind_(request.kind),
      owner_(request.owner),
      userName_(request.burnJob.userName),
      connectionNumber_(request.burnJob.connectionNumber),
      sessionBytes_(request.burnJob.bytesReceived),
      createdAt_(std::time(nullptr)),
      burnJob_(std::move(request.burnJob)),
      session_(std::move(request.session)),
      work_(std::move(request.work)),
      afterEnd_(std::move(request.afterEnd))
{
    // The engine sees the session through this plain pointer, while session_ keeps the ownership.
    burnJob_.session = session_.get();
}

// Defined here because the header only declares Session, and destroying the unique_ptr needs the
// complete type.
Job::~Job() = default;

JobPhase Job::phase() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return phase_;
}

bool Job::ended() const
{
    // phase takes the lock itself and the mutex is not recursive, so ended must not be called with
    // lock_ held.
    JobPhase p = phase();
    return p == JobPhase::done || p == JobPhase::failed || p == JobPhase::cancelled;
}

String Job::result() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return result_;
}

time_t Job::endedAt() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return endedAt_;
}

int Job::rank() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return rank_;
}

int Job::percent() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return percent_;
}

long long Job::bytesDone() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return bytesDone_;
}

long long Job::bytesTotal() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return bytesTotal_;
}

int Job::writerNo() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return writerNo_;
}

int Job::readerNo() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return readerNo_;
}

String Job::waitingFor() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return waitingFor_;
}

long long Job::endEvent() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return endEvent_;
}

bool Job::cancel()
{
    std::lock_guard<std::mutex> guard(lock_);
    if (phase_ != JobPhase::waiting)
        return false;
    // Only a request: the phase stays waiting until the work notices the flag, gives up by
    // throwing, and run records the end.
    cancelRequested_ = true;
    changed_.notify_all();
    return true;
}

std::vector<Job::Numbered> Job::eventsFrom(long long from, int timeoutMs) const
{
    std::unique_lock<std::mutex> guard(lock_);
    auto isOver = [this] {
        return phase_ == JobPhase::done || phase_ == JobPhase::failed || phase_ == JobPhase::cancelled;
    };
    // Event number from exists once nextNumber_ is greater: with from 5 and events 0 to 4 kept,
    // nextNumber_ is 5 and the call waits. For an ended job it returns at once, possibly with
    // nothing.
    changed_.wait_for(guard, std::chrono::milliseconds(std::max(timeoutMs, 0)),
                      [&] { return nextNumber_ > from || isOver(); });
    std::vector<Numbered> result;
    for (const Numbered& numbered : events_) {
        if (numbered.number >= from)
            result.push_back(numbered);
    }
    return result;
}

void Job::append(JobEvent event)
{
    events_.push_back(Numbered{nextNumber_++, std::move(event)});
    // Numbers are not reused when old events go: after 10001 events the front is number 1, so a
    // reader's position stays valid.
    while (events_.size() > historyLimit)
        events_.pop_front();
    changed_.notify_all();
}

void Job::event(const JobEvent& event)
{
    std::lock_guard<std::mutex> guard(lock_);
    switch (event.kind) {
    case JobEventKind::queued: rank_ = event.rank; break;
    case JobEventKind::writerReserved:
        rank_ = 0;
        // Copied under the lock because other threads may not read burnJob_, which belongs to the
        // job's thread.
        writerNo_ = burnJob_.writerNo;
        readerNo_ = burnJob_.readerNo;
        break;
    case JobEventKind::insertDisc: waitingFor_ = event.text; break;
    // A cancel that was accepted before the disc was reported keeps the phase at waiting, so the
    // job is not shown as active after cancel returned true.
    case JobEventKind::discDetected:
    case JobEventKind::progress:
    case JobEventKind::fixating:
    case JobEventKind::verifying:
        // From the disc on, the job writes: it can no longer be called off.
        if (phase_ == JobPhase::waiting && !cancelRequested_)
            phase_ = JobPhase::active;
        waitingFor_ = String();
        break;
    case JobEventKind::finished: finishedText_ = event.text; break;
    default: break;
    }
    // Negative means the event carries no such number, and the last known value stays.
    if (event.percent >= 0)
        percent_ = event.percent;
    if (event.bytesDone >= 0)
        bytesDone_ = event.bytesDone;
    if (event.bytesTotal >= 0)
        bytesTotal_ = event.bytesTotal;
    append(event);
}

bool Job::cancelRequested(int timeoutMs)
{
    std::unique_lock<std::mutex> guard(lock_);
    // The flag is never cleared, so once cancelled each later call returns true without waiting. A
    // timeout of 0 just polls.
    changed_.wait_for(guard, std::chrono::milliseconds(std::max(timeoutMs, 0)), [this] { return cancelRequested_; });
    return cancelRequested_;
}

void Job::run()
{
    JobRegistry::get().notify(*this, false);
    String outcome;
    bool succeeded = false;
    try {
        work_(burnJob_, *this);
        succeeded = true;
        std::lock_guard<std::mutex> guard(lock_);
        outcome = finishedText_.isEmpty() ? String("cdrecord success") : finishedText_;
    } catch (const Exception& e) {
        outcome = e.message();
    } catch (const char* message) {
        outcome = message;
    } catch (const std::exception& e) {
        outcome = e.what();
    }
    // The session is released before the phase changes, so whoever sees the job ended finds its
    // session already given back.
    try {
        session_.reset();
    } catch (...) {
        Log::get().log(1, "job: the session could not be closed");
    }
    if (afterEnd_)
        afterEnd_();
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (succeeded)
            phase_ = JobPhase::done;
        else
            phase_ = cancelRequested_ ? JobPhase::cancelled : JobPhase::failed;
        result_ = outcome;
        endedAt_ = std::time(nullptr);
        waitingFor_ = String();
        JobEvent end;
        end.tag = succeeded ? "OK" : "ERR";
        end.text = outcome;
        if (succeeded) {
            percent_ = 100;
            end.percent = 100;
        }
        // Taken before append raises the counter: after events 0 to 11 the end is number 12.
        // Phase, result and this event change under one lock, so a reader never sees one without
        // the others.
        endEvent_ = nextNumber_;
        append(std::move(end));
    }
    // Called after the lock is released, since notify asks the job for its phase and would
    // otherwise deadlock.
    JobRegistry::get().notify(*this, true);
}

// --- JobRegistry -----------------------------------------------------------------------------

JobRegistry& JobRegistry::get()
{
    static JobRegistry registry;
    return registry;
}

void JobRegistry::addObserver(Observer observer)
{
    std::lock_guard<std::mutex> guard(observerLock_);
    observers_.push_back(std::move(observer));
}

std::shared_ptr<Job> JobRegistry::start(Job::Request request)
{
    auto job = std::make_shared<Job>(newJobId(), std::move(request));
    {
        // Listed before the thread starts, so that even a very short job can be found and is
        // counted when it ends.
        std::lock_guard<std::mutex> guard(lock_);
        jobs_.push_back(job);
        prune();
    }
    int err = Thread::start(std::make_unique<JobThread>(job));
    if (err != 0) {
        std::lock_guard<std::mutex> guard(lock_);
        // run never happens for this job, so the observers hear nothing of it.
        jobs_.erase(std::remove(jobs_.begin(), jobs_.end(), job), jobs_.end());
        throw Exception(emptyString.append("cannot start a job: ").append(Sys::errorText(err)));
    }
    return job;
}

std::shared_ptr<Job> JobRegistry::find(const String& id) const
{
    std::lock_guard<std::mutex> guard(lock_);
    for (const auto& job : jobs_) {
        if (job->id() == id)
            return job;
    }
    return nullptr;
}

std::vector<std::shared_ptr<Job>> JobRegistry::list() const
{
    std::lock_guard<std::mutex> guard(lock_);
    // Returns a copy whose pointers keep the jobs alive while the caller walks it without the
    // lock.
    return jobs_;
}

JobRegistry::Totals JobRegistry::totals() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return totals_;
}

void JobRegistry::notify(const Job& job, bool ended)
{
    if (ended) {
        std::lock_guard<std::mutex> guard(lock_);
        JobPhase phase = job.phase();
        ++totals_.ended[{jobKindName(job.kind()), jobPhaseName(phase)}];
        // The larger size wins: 0 session bytes with a total of 700 adds 700, and an unknown total
        // of -1 leaves the session's size.
        if (job.kind() == JobKind::burn && phase == JobPhase::done)
            totals_.bytesBurnt += std::max(job.sessionBytes(), std::max(job.bytesTotal(), 0LL));
        prune();
    }
    // Observers run on a copy with no lock held, so they may call find, list or totals.
    std::vector<Observer> observers;
    {
        std::lock_guard<std::mutex> guard(observerLock_);
        observers = observers_;
    }
    for (const Observer& observer : observers) {
        try {
            observer(job, ended);
        } catch (...) {
            Log::get().log(1, "job observer failed");
        }
    }
}

void JobRegistry::prune()
{
    std::size_t endedCount = 0;
    for (const auto& job : jobs_)
        endedCount += job->ended() ? 1 : 0;
    // Jobs stand in starting order, so the oldest ended ones go first and running ones are
    // skipped: of 52 ended and 3 running jobs, two are removed and 53 stay.
    for (auto it = jobs_.begin(); it != jobs_.end() && endedCount > recentLimit;) {
        if ((*it)->ended()) {
            it = jobs_.erase(it);
            --endedCount;
        } else {
            ++it;
        }
    }
}
