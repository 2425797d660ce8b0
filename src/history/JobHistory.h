#pragma once

#include <atomic>
#include <ctime>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "history/Manifest.h"

namespace Sqlite {
class Db;
}

// One job as the history keeps it. Times are seconds since the epoch; a field the
// job never reached is empty.
struct JobRecord {
    long long id = 0;
    std::string kind;   // "burn", "blank", "copy", "check"
    std::string state;  // "running", "ok", "failed", "cancelled", "unfinished"
    std::string user;
    std::string clientTag;
    std::string peer;
    std::string session;
    // The medium as far as the tools told it.
    std::string mediumType;
    std::string atipManufacturer;
    std::optional<long long> capacityBlocks;
    std::string discId;
    std::string volumeId;
    std::string writer;  // the writer's device, as configured
    std::string reader;
    std::string options;  // the burn options, "name=value" words
    std::optional<long long> requested;
    std::optional<long long> started;
    std::optional<long long> ended;
    long long bytes = 0;
    int copies = 1;
    std::string result;
    bool manifestOnDisc = false;
    std::optional<long long> checkedJob;  // a check: the job whose manifest it used
    bool verifyFailed = false;
    // Filled by the queries: the manifest's size.
    long long manifestFiles = 0;
    long long manifestBytes = 0;
};

// How a job ended.
struct JobOutcome {
    std::string state;  // "ok", "failed", "cancelled"
    std::string result;
    long long bytes = 0;
    bool verifyFailed = false;
    std::optional<long long> ended;  // now when empty
    // False for a job that ended before its drive did anything (no disc came, the
    // wait was cancelled): it says nothing about the drive's health.
    bool driveUsed = true;
};

// What the history knows of one drive.
struct DriveHealth {
    std::string name;
    std::string role;  // "writer" or "reader"
    long long jobs = 0;
    long long failures = 0;
    long long verifyFailures = 0;
    long long bytesWritten = 0;
    std::string lastError;
    std::optional<long long> lastErrorTime;
    std::optional<long long> lastSuccess;
    // The jobs that failed one after the other, counted from the newest.
    int failedInARow = 0;
    // A writer whose last suspectAfter jobs all failed. Writers count the jobs that
    // write (burn, blank, copy), readers the ones that read (copy, check).
    bool suspect = false;
};

struct JobQuery {
    std::optional<std::string> user;  // only this user's jobs
    std::optional<std::string> kind;
    std::optional<long long> beforeId;  // for paging: jobs older than this one
    int limit = 50;
};

// The job history: a SQLite file beside the activity logs. Every job gets a row when
// it starts, completed when it ends; a row a crash left running is marked
// "unfinished" when the file is next opened. Safe to use from any number of threads:
// each call takes a connection of its own from a small pool, writes take the write
// lock at once and the busy timeout makes them wait for each other.
//
// Failures throw Exception "history: ..." (SQLite's message); the callers in the
// engine log them and go on, a job never fails because the history could not be
// written.
class JobHistory {
public:
    // Opens or creates the file, brings its schema up to date and marks the rows of
    // jobs that were running as unfinished. Throws "history: cannot open <path>: ...",
    // the schema's texts.
    explicit JobHistory(const std::string& path, int busyTimeoutMs = 10000);
    ~JobHistory();
    JobHistory(const JobHistory&) = delete;
    JobHistory& operator=(const JobHistory&) = delete;

    // The process's history; null when there is none (it could not be opened).
    static JobHistory* get();
    static void install(std::unique_ptr<JobHistory> history);

    const std::string& path() const { return path_; }

    // --- writing ---------------------------------------------------------------------------
    // A new row in state "running"; returns the job's id.
    long long begin(const JobRecord& job);
    // The medium, devices, volume and start time learnt on the way (empty fields stay).
    void update(const JobRecord& job);
    // The end: state, result, bytes, and the drives' counters, in one transaction.
    void finish(long long id, const JobOutcome& outcome);
    // Replaces the job's manifest.
    void storeManifest(long long id, const Manifest& manifest, bool onDisc);

    // --- reading -----------------------------------------------------------------------------
    std::optional<JobRecord> job(long long id);
    // Newest first.
    std::vector<JobRecord> jobs(const JobQuery& query);
    Manifest manifest(long long id);
    // The burn with a manifest whose volume ID is volumeId, started closest to the
    // disc's creation time (within a day); nullopt when there is none.
    std::optional<long long> findByVolume(const std::string& volumeId, std::optional<long long> created);
    // Every drive that ever had a job, writers first, by name.
    std::vector<DriveHealth> drives(int suspectAfter);
    std::optional<DriveHealth> drive(const std::string& name, int suspectAfter);

    // Rows marked unfinished when the file was opened.
    int unfinishedAtOpen() const { return unfinishedAtOpen_; }

    // Grows after every write call (begin, update, finish, storeManifest) has
    // ended, failed ones too: what was read while it stayed the same is still what
    // the file holds. Readers that keep results take it before they read.
    unsigned long long changes() const { return changes_.load(std::memory_order_acquire); }

private:
    class Lease;
    class Write;
    std::unique_ptr<Sqlite::Db> acquire();
    void release(std::unique_ptr<Sqlite::Db> db);
    DriveHealth healthOf(Sqlite::Db& db, const std::string& name, const std::string& role, int suspectAfter);

    const std::string path_;
    const int busyTimeoutMs_;
    int unfinishedAtOpen_ = 0;
    std::atomic<unsigned long long> changes_{0};
    std::mutex poolLock_;  // guards pool_
    std::vector<std::unique_ptr<Sqlite::Db>> pool_;
};
