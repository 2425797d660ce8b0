// The job history: rows written at the start and end of a job, the schema's
// migrations, rows a crash left running, drive health, many threads at once.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "history/HistorySchema.h"
#include "history/JobHistory.h"
#include "history/Sqlite.h"
#include "lang/Exception.h"
#include "support/TempDir.h"
#include "support/ThrownMessage.h"

namespace {

// Only the user and writer vary between tests; the session id is derived from the user, so "anna"
// gives "anna-s1". State, reader and times stay at their defaults, so a test sees what the history
// itself fills in.
JobRecord burnBy(const std::string& user, const std::string& writer = "0,1,0")
{
    JobRecord job;
    job.kind = "burn";
    job.user = user;
    job.clientTag = "tag";
    job.peer = "127.0.0.1";
    job.session = user + "-s1";
    job.writer = writer;
    job.options = "medium=CD-R speed=4";
    job.copies = 2;
    return job;
}

// Leaves verifyFailed, driveUsed and ended at their defaults; a test that depends on one of them
// sets it on the returned value before calling finish().
JobOutcome outcome(const char* state, const char* result, long long bytes = 0)
{
    JobOutcome o;
    o.state = state;
    o.result = result;
    o.bytes = bytes;
    return o;
}

// Follows one row through begin(), update() and finish(), reading it back while it runs and again
// at the end, so a step that wipes what an earlier one stored shows up.
TEST(JobHistory, AJobIsRecordedWhenItStartsAndCompletedWhenItEnds)
{
    TempDir tmp;
    JobHistory history(tmp.file("history.db"));
    long long id = history.begin(burnBy("anna"));
    std::optional<JobRecord> running = history.job(id);
    ASSERT_TRUE(running);
    EXPECT_EQ(running->state, "running");
    EXPECT_EQ(running->user, "anna");
    EXPECT_EQ(running->copies, 2);
    EXPECT_TRUE(running->requested);
    EXPECT_FALSE(running->ended);

    // Carries just the id and the values found out after the start. User, writer, options and the
    // rest are empty here and must not overwrite what begin() stored.
    JobRecord learnt;
    learnt.id = id;
    learnt.mediumType = "CD-R";
    learnt.atipManufacturer = "Taiyo Yuden Company Limited";
    learnt.capacityBlocks = 359849;
    learnt.volumeId = "PHOTOS";
    learnt.started = 1000;
    history.update(learnt);
    history.finish(id, outcome("ok", "burn completed", 5000));

    JobRecord done = *history.job(id);
    EXPECT_EQ(done.state, "ok");
    EXPECT_EQ(done.result, "burn completed");
    EXPECT_EQ(done.bytes, 5000);
    EXPECT_EQ(done.mediumType, "CD-R");
    EXPECT_EQ(done.atipManufacturer, "Taiyo Yuden Company Limited");
    EXPECT_EQ(done.capacityBlocks, 359849);
    EXPECT_EQ(done.volumeId, "PHOTOS");
    EXPECT_EQ(done.started, 1000);
    EXPECT_EQ(done.writer, "0,1,0");  // an update with empty fields keeps them
    EXPECT_TRUE(done.ended);
    // No job was begun after this one, so the next id has no row and the lookup gives an empty
    // optional.
    EXPECT_FALSE(history.job(id + 1));
}

TEST(JobHistory, ListsAreNewestFirstPerUserAndPaged)
{
    TempDir tmp;
    JobHistory history(tmp.file("history.db"));
    std::vector<long long> annas;
    // Bert's rows are interleaved with Anna's, so her ids have gaps and a page can't be right by
    // counting back from the last id.
    for (int i = 0; i < 5; ++i) {
        annas.push_back(history.begin(burnBy("anna")));
        history.begin(burnBy("bert"));
    }
    JobQuery query;
    query.user = "anna";
    query.limit = 3;
    std::vector<JobRecord> page = history.jobs(query);
    ASSERT_EQ(page.size(), 3u);
    EXPECT_EQ(page[0].id, annas[4]);
    EXPECT_EQ(page[2].id, annas[2]);
    // The bound is exclusive. The first page held annas[4] to annas[2], so asking for rows before
    // annas[2] gives annas[1] and annas[0]: two rows, although the limit is still 3.
    query.beforeId = page.back().id;
    page = history.jobs(query);
    ASSERT_EQ(page.size(), 2u);
    EXPECT_EQ(page[1].id, annas[0]);
    // A default query has no user filter, and its limit lets all 5 + 5 rows through.
    EXPECT_EQ(history.jobs(JobQuery{}).size(), 10u);
}

TEST(JobHistory, ARowACrashLeftRunningIsUnfinishedWhenTheFileIsOpenedAgain)
{
    TempDir tmp;
    long long crashed, finished;
    {
        // The inner scope closes this history with one row still running, which is how the file
        // looks after a crash. The second job is finished first, to show that reopening leaves
        // ended rows alone.
        JobHistory history(tmp.file("history.db"));
        crashed = history.begin(burnBy("anna"));
        finished = history.begin(burnBy("anna"));
        history.finish(finished, outcome("failed", "A write error occured."));
    }
    JobHistory history(tmp.file("history.db"));
    // One of the two rows was still running. Opening the file gives it an end state and a reason;
    // the other keeps "failed".
    EXPECT_EQ(history.unfinishedAtOpen(), 1);
    EXPECT_EQ(history.job(crashed)->state, "unfinished");
    EXPECT_EQ(history.job(crashed)->result, "the server stopped before the job ended");
    EXPECT_EQ(history.job(finished)->state, "failed");
}

TEST(HistorySchema, AVersionOneFileIsMigratedWithItsRowsAndANewerFileIsRefused)
{
    TempDir tmp;
    std::string path = tmp.file("history.db");
    {
        // The old file is built through the bare database layer, since constructing a JobHistory
        // would bring it straight to the current version.
        Sqlite::Db db(path, 1000);
        HistorySchema::migrate(db, 1);
        EXPECT_EQ(HistorySchema::version(db), 1);
        // Goes in as plain SQL because it has to fit the version 1 tables. The manifest row refers
        // to job 1, the id the first insert into the empty table gets.
        db.exec("INSERT INTO jobs(kind, state, user, writer) VALUES('burn', 'ok', 'anna', '0,1,0');"
                "INSERT INTO manifest_files VALUES(1, 'a.txt', 3, 'aa')");
    }
    {
        JobHistory history(path);
        // Opening the history has migrated the file: the old row keeps its user, its one manifest
        // row is counted, and manifestOnDisc, which the insert never set, reads as false.
        JobRecord old = *history.job(1);
        EXPECT_EQ(old.user, "anna");
        EXPECT_EQ(old.manifestFiles, 1);
        EXPECT_FALSE(old.manifestOnDisc);
        // What version 2 added works on the old row.
        history.finish(1, outcome("failed", "late"));
        // The row went in as "ok", so this single failure can only come from the finish() just
        // above.
        EXPECT_EQ(history.drive("0,1,0", 3)->failures, 1);
    }
    {
        Sqlite::Db db(path, 1000);
        EXPECT_EQ(HistorySchema::version(db), HistorySchema::currentVersion);
        EXPECT_EQ(db.prepare("PRAGMA journal_mode").step(), true);
        // Set after the version check above, to stand for a file written by a later program.
        db.exec("PRAGMA user_version=99");
    }
    // The constructor has to throw for messageOf() to have a text. The "(3)" expected below is the
    // current schema version, so adding a migration means changing it here too.
    std::string message = messageOf([&] { JobHistory history(path); });
    EXPECT_NE(message.find("has schema version 99, newer than this program knows (3)"), std::string::npos) << message;
}

TEST(JobHistory, DriveHealthCountsJobsFailuresAndAWriterThatKeepsFailingIsSuspect)
{
    TempDir tmp;
    JobHistory history(tmp.file("history.db"));
    // Each run names the same writer and reader, so one call feeds the health of two drives.
    auto run = [&](const char* state, const char* result, long long bytes, bool verifyFailed = false) {
        JobRecord job = burnBy("anna", "0,1,0");
        job.reader = "0,2,0";
        long long id = history.begin(job);
        JobOutcome o = outcome(state, result, bytes);
        o.verifyFailed = verifyFailed;
        // Ids count up from 1 in a fresh file, which makes the end times predictable: the first
        // job ends at 101, the fifth at 105.
        o.ended = 100 + id;
        history.finish(id, o);
    };
    run("ok", "done", 1000);
    run("failed", "verify failed", 0, true);
    run("cancelled", "cancelled by the client", 0);  // says nothing about the drive
    {
        // Nor does a job that never got a disc.
        JobRecord job = burnBy("anna", "0,1,0");
        long long id = history.begin(job);
        JobOutcome o = outcome("failed", "reservation timeout");
        // Without this the timeout would count as a third failure in a row and make the writer
        // suspect too early.
        o.driveUsed = false;
        history.finish(id, o);
    }
    run("failed", "A write error occured.", 0);
    // Of the five jobs so far, 1 (ok), 2 (verify failed) and 5 (write error) count, which gives 3
    // jobs and 2 failures. Jobs 3 and 4 are left out and don't break the run either: 2 and 5 are
    // still two failures in a row, below the threshold of 3 passed here.
    DriveHealth writer = *history.drive("0,1,0", 3);
    EXPECT_EQ(writer.role, "writer");
    EXPECT_EQ(writer.jobs, 3);
    EXPECT_EQ(writer.failures, 2);
    EXPECT_EQ(writer.verifyFailures, 1);
    EXPECT_EQ(writer.bytesWritten, 1000);
    EXPECT_EQ(writer.lastError, "A write error occured.");
    EXPECT_EQ(writer.lastErrorTime, 105);
    EXPECT_EQ(writer.lastSuccess, 101);
    EXPECT_EQ(writer.failedInARow, 2);
    EXPECT_FALSE(writer.suspect);
    // The third counted failure in a row reaches the threshold, and the mark appears at exactly 3,
    // not above it.
    run("failed", "A write error occured.", 0);
    writer = *history.drive("0,1,0", 3);
    EXPECT_EQ(writer.failedInARow, 3);
    EXPECT_TRUE(writer.suspect);
    EXPECT_FALSE(history.drive("0,1,0", 0)->suspect);  // 0 turns the mark off

    std::vector<DriveHealth> drives = history.drives(3);
    ASSERT_EQ(drives.size(), 2u);
    EXPECT_EQ(drives[0].name, "0,1,0");
    EXPECT_EQ(drives[1].name, "0,2,0");
    EXPECT_EQ(drives[1].role, "reader");
    EXPECT_FALSE(drives[1].suspect);  // only writers are marked
    // One success ends the run of failures, so the mark goes although the earlier failures stay in
    // the history.
    run("ok", "done", 10);
    EXPECT_FALSE(history.drive("0,1,0", 3)->suspect);
}

TEST(JobHistory, ManyThreadsWriteAtOnceWithoutLockErrors)
{
    TempDir tmp;
    JobHistory history(tmp.file("history.db"), 30000);
    // A second program on the file as well, as a reader of the history would be.
    JobHistory other(tmp.file("history.db"), 30000);
    // 16 threads with 40 jobs each make 640 rows, the figure the totals below are held against.
    constexpr int threads = 16;
    constexpr int jobsEach = 40;
    std::atomic<int> failures{0};
    std::string firstFailure;
    std::mutex failureLock;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        // The thread number is captured by value because the loop goes on changing t. The rest is
        // captured by reference, which holds because the threads are joined before those locals go
        // out of scope.
        workers.emplace_back([&, t] {
            // Even threads share one object and odd threads the other, so writers compete both
            // inside an object and between two objects open on the same file.
            JobHistory& h = t % 2 == 0 ? history : other;
            for (int j = 0; j < jobsEach; ++j) {
                // An exception that leaves a thread's function ends the whole process, so it is
                // counted here and reported after the join.
                try {
                    long long id = h.begin(burnBy("user" + std::to_string(t), "0," + std::to_string(t % 3) + ",0"));
                    Manifest manifest;
                    for (int f = 0; f < 20; ++f)
                        manifest.entries.push_back({"f" + std::to_string(f), f, std::string(64, 'a')});
                    h.storeManifest(id, manifest, j % 2 == 0);
                    h.finish(id, outcome(j % 3 == 0 ? "failed" : "ok", "r", 10));
                    h.jobs(JobQuery{});
                } catch (const Exception& e) {
                    std::lock_guard<std::mutex> guard(failureLock);
                    // Keeps the text of the first failure only; later ones are often just its
                    // consequences. The lock guards the string, and the main thread reads it after
                    // joining.
                    if (failures++ == 0)
                        firstFailure = e.message().str();
                }
            }
        });
    }
    for (std::thread& w : workers)
        w.join();
    EXPECT_EQ(failures.load(), 0) << firstFailure;
    JobQuery all;
    // Ten above the expected 640, so that surplus rows would show instead of being cut off by the
    // limit.
    all.limit = threads * jobsEach + 10;
    std::vector<JobRecord> jobs = history.jobs(all);
    EXPECT_EQ(jobs.size(), static_cast<size_t>(threads * jobsEach));
    // These jobs name no reader, so each counts for one drive, its writer. The sum over the three
    // writers must therefore be 640 again.
    long long counted = 0;
    for (const DriveHealth& d : history.drives(3))
        counted += d.jobs;
    EXPECT_EQ(counted, threads * jobsEach);
    // A manifest that was stored in part, or under another job's id, would give a count other than
    // 20.
    for (const JobRecord& job : jobs)
        ASSERT_EQ(job.manifestFiles, 20) << job.id;
}

TEST(JobHistory, AJobIsFoundByItsDiscsVolumeAndDate)
{
    TempDir tmp;
    JobHistory history(tmp.file("history.db"));
    Manifest manifest;
    manifest.entries.push_back({"a", 1, std::string(64, 'b')});
    // Records one complete job with the given start time. The defaults make a row that can be
    // found; each of the last two arguments takes away one condition for that.
    auto burn = [&](const char* volume, long long started, bool withManifest = true, const char* state = "ok") {
        JobRecord job = burnBy("anna");
        job.volumeId = volume;
        job.started = started;
        long long id = history.begin(job);
        if (withManifest)
            history.storeManifest(id, manifest, false);
        history.finish(id, outcome(state, "x"));
        return id;
    };
    long long early = burn("PHOTOS", 1000000);
    long long late = burn("PHOTOS", 2000000);
    burn("PHOTOS", 2000100, false);         // no manifest
    burn("PHOTOS", 2000050, true, "failed");  // no disc
    burn("OTHER", 2000000);
    // 1000300 is 300 away from the early burn. 2000200 is closest to the row at 2000100, then to
    // the one at 2000050, but the first has no manifest and the second failed, so the burn at
    // 2000000 is the answer.
    EXPECT_EQ(history.findByVolume("PHOTOS", 1000300), early);
    EXPECT_EQ(history.findByVolume("PHOTOS", 2000200), late);
    // With no date to compare, the latest burn that qualifies wins.
    EXPECT_EQ(history.findByVolume("PHOTOS", std::nullopt), late);
    // The volume name matches, but the nearest burn is 3000000 away: a date too far off finds
    // nothing rather than the closest row.
    EXPECT_FALSE(history.findByVolume("PHOTOS", 5000000));
    EXPECT_FALSE(history.findByVolume("NONE", std::nullopt));
}

}  // namespace
