/*
 * Runs jobs through the process-wide JobRegistry, with lambdas in place of the real burning work.
 * The lambdas report through JobEvents on a thread other than the test's, while the test follows
 * the job by its phase, its result and its numbered events. Because of the two threads, the tests
 * wait for a condition with waitFor before they check what depends on it. The registry outlives
 * each test, so its totals are compared before and after a job and not with fixed numbers.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <chrono>
#include <mutex>
#include <vector>

#include "burn/JobRegistry.h"
#include "spool/Session.h"
#include "lang/Exception.h"
#include "support/WaitFor.h"

namespace {

// The tag is HINT for each event made here; a caller that needs another changes it afterwards, as
// the second test does with OK. The default of -1 is for events that carry no percentage.
JobEvent eventOf(JobEventKind kind, const char* text = "", int percent = -1)
{
    JobEvent event;
    event.kind = kind;
    event.tag = "HINT";
    event.text = text;
    event.percent = percent;
    return event;
}

// The kind is left at its default; the observer test sets it itself because the totals are counted
// by kind.
Job::Request requestOf(Job::Work work)
{
    Job::Request request;
    request.owner = "alice";
    request.burnJob.userName = "alice";
    request.work = std::move(work);
    return request;
}

std::vector<JobEventKind> kinds(const std::vector<Job::Numbered>& events)
{
    std::vector<JobEventKind> result;
    for (const auto& numbered : events)
        result.push_back(numbered.event.kind);
    return result;
}

TEST(JobRegistry, AWaitingJobIsCancelledAndKeepsItsStoryForLateJoiners)
{
    std::shared_ptr<Job> job = JobRegistry::get().start(requestOf([](BurnJob&, JobEvents& events) {
        events.event(eventOf(JobEventKind::queued, "rank 1"));
        events.event(eventOf(JobEventKind::insertDisc, "Please insert a CD-R"));
        // As the engine waits for a disc: asking again and again.
        for (int i = 0; i < 1000; ++i) {
            if (events.cancelRequested(20))
                throw Exception("Waiting for medium cancelled.");
        }
        // Reached only if no cancel arrives within the 1000 rounds. The job then still ends, and
        // its different text shows up in the check of the result.
        throw Exception("never cancelled");
    }));
    // Waits until the insertDisc event has been taken in, so that the cancel below meets a job
    // that is waiting for a disc.
    ASSERT_TRUE(waitFor([&] { return !job->waitingFor().isEmpty(); }));
    EXPECT_EQ(job->phase(), JobPhase::waiting);
    EXPECT_EQ(job->waitingFor(), "Please insert a CD-R");
    EXPECT_EQ(JobRegistry::get().find(job->id()), job);

    EXPECT_TRUE(job->cancel());
    ASSERT_TRUE(waitFor([&] { return job->ended(); }));
    EXPECT_EQ(job->phase(), JobPhase::cancelled);
    EXPECT_EQ(job->result(), "Waiting for medium cancelled.");
    // A job that has ended can't be cancelled again.
    EXPECT_FALSE(job->cancel());

    std::vector<Job::Numbered> all = job->eventsFrom(0, 0);
    // The work sent just two events. The third, a line tagged ERR, was added when its exception
    // ended the job, and its number is the one endEvent() gives.
    EXPECT_EQ(kinds(all), (std::vector<JobEventKind>{JobEventKind::queued, JobEventKind::insertDisc, JobEventKind::line}));
    EXPECT_EQ(all.back().number, job->endEvent());
    EXPECT_EQ(all.back().event.tag, "ERR");
    // From a number on: only the rest.
    EXPECT_EQ(job->eventsFrom(2, 0).size(), 1u);
    // Starting at 3 skips the whole story of three events, and as the job has ended, nothing more
    // comes even with time to wait.
    EXPECT_TRUE(job->eventsFrom(3, 50).empty());
}

TEST(JobRegistry, AJobThatWritesCannotBeCalledOffAndEndsWithTheEnginesText)
{
    // Written by the test and read in the job's thread, hence atomic.
    std::atomic<bool> release{false};
    std::shared_ptr<Job> job = JobRegistry::get().start(requestOf([&](BurnJob& burn, JobEvents& events) {
        burn.writerNo = 0;
        events.event(eventOf(JobEventKind::writerReserved));
        events.event(eventOf(JobEventKind::progress, "", 40));
        while (!release)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        JobEvent finished = eventOf(JobEventKind::finished, "cdrecord success");
        finished.tag = "OK";
        events.event(finished);
    }));
    ASSERT_TRUE(waitFor([&] { return job->percent() == 40; }));
    EXPECT_EQ(job->phase(), JobPhase::active);
    EXPECT_EQ(job->writerNo(), 0);
    // The writer has been reserved by now, so the cancel is refused and the job goes on.
    EXPECT_FALSE(job->cancel());
    release = true;
    // A follower waiting for news wakes with the end.
    std::vector<Job::Numbered> rest = job->eventsFrom(2, 5000);
    // The finished event may wake the follower before the job itself counts as ended, so the phase
    // is checked only after this wait.
    ASSERT_TRUE(waitFor([&] { return job->ended(); }));
    EXPECT_FALSE(rest.empty());
    EXPECT_EQ(job->phase(), JobPhase::done);
    EXPECT_EQ(job->result(), "cdrecord success");
    // The last progress reported was 40; the successful end raises it to 100.
    EXPECT_EQ(job->percent(), 100);
}

TEST(JobRegistry, ObserversHearStartAndEndAndTheTotalsCount)
{
    // The registry lives as long as the process: so does what its observer fills.
    static std::mutex lock;
    // Filled by the observer and read by the test, possibly at the same time, so each access takes
    // the lock.
    static std::vector<std::pair<std::string, bool>> heard;
    JobRegistry::get().addObserver([](const Job& job, bool ended) {
        std::lock_guard<std::mutex> guard(lock);
        heard.emplace_back(job.id().str(), ended);
    });
    const long long failedBefore = JobRegistry::get().totals().ended[{"blank", "failed"}];
    // An exception without a cancel request gives the phase failed; in the first test, after a
    // cancel, it gave cancelled.
    Job::Request request = requestOf([](BurnJob&, JobEvents&) { throw Exception("medium is not empty"); });
    request.kind = JobKind::blank;
    std::shared_ptr<Job> job = JobRegistry::get().start(std::move(request));
    // Waits for the observer's end entry and not for ended(), so that heard is complete for the
    // checks below. The failed total is expected to be counted by then too.
    ASSERT_TRUE(waitFor([&] {
        std::lock_guard<std::mutex> guard(lock);
        return std::find(heard.begin(), heard.end(), std::make_pair(job->id().str(), true)) != heard.end();
    }));
    EXPECT_EQ(job->phase(), JobPhase::failed);
    EXPECT_EQ(job->result(), "medium is not empty");
    {
        std::lock_guard<std::mutex> guard(lock);
        EXPECT_NE(std::find(heard.begin(), heard.end(), std::make_pair(job->id().str(), false)), heard.end());
    }
    const long long failedAfter = JobRegistry::get().totals().ended[{"blank", "failed"}];
    EXPECT_EQ(failedAfter, failedBefore + 1);
    EXPECT_EQ(job->id().length(), 16);
}

}  // namespace
