/*
 * Keeps jobs, their file manifests and per-drive counters in one SQLite file. A call that touches
 * the file borrows a connection through a Lease, so calls running at once on different threads do
 * not share one. A job's row is made by begin, filled in by update as more becomes known, and
 * closed by finish, which brings the drive counters up to date in the same transaction. The
 * constructor migrates the schema and closes rows still marked running. Drive health combines the
 * stored counters with the latest outcomes in the jobs table.
 */
#include "history/JobHistory.h"

#include <algorithm>
#include <cstdlib>

#include "history/HistorySchema.h"
#include "history/Sqlite.h"
#include "lang/Exception.h"

namespace {

// Guards current and the list of replaced histories in install. It does not cover the use of the
// pointer that get returns.
std::mutex instanceLock;
std::unique_ptr<JobHistory> current;

// readJob reads these by position, 0 to 25, so a column added or moved here must be moved there
// too. The two subqueries give 0 and 0 for a job without a manifest: sum over no rows is NULL,
// hence the coalesce.
constexpr const char* jobColumns =
    "id, kind, state, user, client_tag, peer, session, medium_type, atip_manufacturer, capacity_blocks, disc_id,"
    " volume_id, writer, reader, options, requested, started, ended, bytes, copies, result, manifest_on_disc,"
    " checked_job, verify_failed,"
    " (SELECT count(*) FROM manifest_files m WHERE m.job_id = jobs.id),"
    " (SELECT coalesce(sum(size), 0) FROM manifest_files m WHERE m.job_id = jobs.id)";

// Keeps NULL apart from a stored 0, so that a job that has not started differs from one started at
// time 0.
std::optional<long long> optionalInteger(const Sqlite::Statement& row, int column)
{
    if (row.isNull(column))
        return std::nullopt;
    return row.integer(column);
}

JobRecord readJob(const Sqlite::Statement& row)
{
    JobRecord job;
    job.id = row.integer(0);
    job.kind = row.text(1);
    job.state = row.text(2);
    job.user = row.text(3);
    job.clientTag = row.text(4);
    job.peer = row.text(5);
    job.session = row.text(6);
    job.mediumType = row.text(7);
    job.atipManufacturer = row.text(8);
    job.capacityBlocks = optionalInteger(row, 9);
    job.discId = row.text(10);
    job.volumeId = row.text(11);
    job.writer = row.text(12);
    job.reader = row.text(13);
    job.options = row.text(14);
    job.requested = optionalInteger(row, 15);
    job.started = optionalInteger(row, 16);
    job.ended = optionalInteger(row, 17);
    job.bytes = row.integer(18);
    job.copies = static_cast<int>(row.integer(19));
    job.result = row.text(20);
    job.manifestOnDisc = row.integer(21) != 0;
    job.checkedJob = optionalInteger(row, 22);
    job.verifyFailed = row.integer(23) != 0;
    job.manifestFiles = row.integer(24);
    job.manifestBytes = row.integer(25);
    return job;
}

// Jobs whose outcome says something about the drive: a cancelled job does not.
bool countsForHealth(const std::string& state) { return state == "ok" || state == "failed"; }

// Adds one finished job to a drive's counters. Runs inside finish's transaction, so the counters
// and the job's row change together.
void countDriveJob(Sqlite::Db& db, const std::string& name, const char* role, const JobOutcome& outcome,
                   long long bytesWritten, long long now)
{
    // A job without this drive, or one that never got as far as its drive, leaves the counters
    // alone.
    if (name.empty() || !countsForHealth(outcome.state) || !outcome.driveUsed)
        return;
    bool failed = outcome.state == "failed";
    // Makes the row at the drive's first counted job, so that the UPDATE below finds one. An
    // existing row keeps its counters and its role.
    db.prepare("INSERT INTO drives(name, role) VALUES(?1, ?2) ON CONFLICT(name) DO NOTHING")
        .bind(1, name)
        .bind(2, role)
        .run();
    // ?2 is both the increment and the condition. A failed job (1) adds a failure and replaces the
    // last error and its time; a good one (0) adds no failure, keeps the last error and moves
    // last_success to now.
    Sqlite::Statement update = db.prepare(
        "UPDATE drives SET jobs = jobs + 1, failures = failures + ?2, verify_failures = verify_failures + ?3,"
        " bytes_written = bytes_written + ?4,"
        " last_error = CASE WHEN ?2 THEN ?5 ELSE last_error END,"
        " last_error_time = CASE WHEN ?2 THEN ?6 ELSE last_error_time END,"
        " last_success = CASE WHEN ?2 THEN last_success ELSE ?6 END"
        " WHERE name = ?1");
    update.bind(1, name).bind(2, failed ? 1LL : 0LL).bind(3, outcome.verifyFailed ? 1LL : 0LL);
    // A failed job adds no bytes here, though finish still stores its byte count in the job's own
    // row.
    update.bind(4, failed ? 0LL : bytesWritten).bind(5, outcome.result).bind(6, now);
    update.run();
}

}  // namespace

// A pooled connection, given back when the call is done. A connection whose call
// failed goes back as well: SQLite's connections survive their statements' errors.
class JobHistory::Lease {
public:
    // If no connection can be opened, the constructor throws, the destructor does not run and
    // nothing goes back to the pool.
    explicit Lease(JobHistory& history) : history_(history), db_(history.acquire()) {}
    ~Lease() { history_.release(std::move(db_)); }
    Sqlite::Db& operator*() { return *db_; }
    Sqlite::Db* operator->() { return db_.get(); }

private:
    JobHistory& history_;
    std::unique_ptr<Sqlite::Db> db_;
};

// Counts a write call in changes_ once it has ended, whichever way: declared before
// the call's lease, so that the transaction has ended when it counts.
class JobHistory::Write {
public:
    explicit Write(JobHistory& history) : history_(history) {}
    // Failed calls count too, so a higher number means that the data may have changed, not that it
    // did.
    ~Write() { history_.changes_.fetch_add(1, std::memory_order_release); }
    Write(const Write&) = delete;
    Write& operator=(const Write&) = delete;

private:
    JobHistory& history_;
};

// Null before the first install and after install(nullptr), so callers must check. The pointer
// outlives a later install, which retires the old history instead of destroying it.
JobHistory* JobHistory::get()
{
    std::lock_guard<std::mutex> guard(instanceLock);
    return current.get();
}

// Null is accepted and leaves the process without a history.
void JobHistory::install(std::unique_ptr<JobHistory> history)
{
    std::lock_guard<std::mutex> guard(instanceLock);
    // A replaced history stays open for calls still running on it.
    static std::vector<std::unique_ptr<JobHistory>> retired;
    if (current)
        retired.push_back(std::move(current));
    current = std::move(history);
}

// The migration comes first because a new file has no jobs table to update yet. Open a file only
// while no job is running in it: each row still marked running is taken for one that a stopped
// server left behind.
JobHistory::JobHistory(const std::string& path, int busyTimeoutMs) : path_(path), busyTimeoutMs_(busyTimeoutMs)
{
    Lease db(*this);
    HistorySchema::migrate(*db);
    // A result already stored is kept; only an empty one gets the standard text.
    db->prepare("UPDATE jobs SET state = 'unfinished',"
                " result = CASE WHEN result = '' THEN 'the server stopped before the job ended' ELSE result END"
                " WHERE state = 'running'")
        .run();
    // Read straight after the UPDATE and on the same connection, since SQLite's count is that of
    // the connection's latest change.
    unfinishedAtOpen_ = db->changes();
}

// Defaulted here, where Sqlite::Db is a complete type, as destroying the pooled connections needs.
JobHistory::~JobHistory() = default;

// There is no upper limit and no waiting: twenty calls at once use twenty connections, of which
// release later keeps sixteen.
std::unique_ptr<Sqlite::Db> JobHistory::acquire()
{
    {
        std::lock_guard<std::mutex> guard(poolLock_);
        if (!pool_.empty()) {
            std::unique_ptr<Sqlite::Db> db = std::move(pool_.back());
            pool_.pop_back();
            return db;
        }
    }
    // Opened after the pool's lock is dropped, so that a slow open does not hold up other calls.
    return std::make_unique<Sqlite::Db>(path_, busyTimeoutMs_);
}

void JobHistory::release(std::unique_ptr<Sqlite::Db> db)
{
    // Enough for the connection threads that use it at once; more are closed.
    constexpr size_t kept = 16;
    std::lock_guard<std::mutex> guard(poolLock_);
    if (db && pool_.size() < kept)
        pool_.push_back(std::move(db));
}

// Returns the id that update, storeManifest and finish take. The row starts as running whatever
// job.state says, and the outcome fields of job are ignored.
long long JobHistory::begin(const JobRecord& job)
{
    Write counted(*this);
    Lease db(*this);
    Sqlite::Statement insert = db->prepare(
        "INSERT INTO jobs(kind, state, user, client_tag, peer, session, medium_type, atip_manufacturer,"
        " capacity_blocks, disc_id, volume_id, writer, reader, options, requested, started, copies, manifest_on_disc,"
        " checked_job) VALUES(?1, 'running', ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17,"
        " ?18)");
    insert.bind(1, job.kind).bind(2, job.user).bind(3, job.clientTag).bind(4, job.peer).bind(5, job.session);
    insert.bind(6, job.mediumType).bind(7, job.atipManufacturer).bind(8, job.capacityBlocks).bind(9, job.discId);
    insert.bind(10, job.volumeId).bind(11, job.writer).bind(12, job.reader).bind(13, job.options);
    // The request time falls back to now, so a row made here has a time for findByVolume even if
    // the job never started.
    insert.bind(14, job.requested ? job.requested : std::optional<long long>(std::time(nullptr)));
    insert.bind(15, job.started).bind(16, static_cast<long long>(job.copies));
    insert.bind(17, job.manifestOnDisc ? 1LL : 0LL).bind(18, job.checkedJob);
    insert.run();
    // SQLite keeps this id per connection, and the lease is still held, so another thread's insert
    // cannot be returned instead.
    return db->lastInsertId();
}

// Merges what is known by now into the row. An empty string or a missing number means unknown and
// keeps the stored value: with disc_id 'A' stored, an empty discId leaves 'A'. A field can
// therefore not be cleared this way, and manifest_on_disc can only go from 0 to 1.
void JobHistory::update(const JobRecord& job)
{
    Write counted(*this);
    Lease db(*this);
    Sqlite::Statement update = db->prepare(
        "UPDATE jobs SET"
        " medium_type = CASE WHEN ?2 = '' THEN medium_type ELSE ?2 END,"
        " atip_manufacturer = CASE WHEN ?3 = '' THEN atip_manufacturer ELSE ?3 END,"
        " capacity_blocks = coalesce(?4, capacity_blocks),"
        " disc_id = CASE WHEN ?5 = '' THEN disc_id ELSE ?5 END,"
        " volume_id = CASE WHEN ?6 = '' THEN volume_id ELSE ?6 END,"
        " writer = CASE WHEN ?7 = '' THEN writer ELSE ?7 END,"
        " reader = CASE WHEN ?8 = '' THEN reader ELSE ?8 END,"
        " started = coalesce(?9, started),"
        " checked_job = coalesce(?10, checked_job),"
        " manifest_on_disc = max(manifest_on_disc, ?11)"
        " WHERE id = ?1");
    update.bind(1, job.id).bind(2, job.mediumType).bind(3, job.atipManufacturer).bind(4, job.capacityBlocks);
    update.bind(5, job.discId).bind(6, job.volumeId).bind(7, job.writer).bind(8, job.reader).bind(9, job.started);
    update.bind(10, job.checkedJob).bind(11, job.manifestOnDisc ? 1LL : 0LL);
    update.run();
}

// Call it once per job: each call adds to the drive counters. An unknown id throws before anything
// is written.
void JobHistory::finish(long long id, const JobOutcome& outcome)
{
    Write counted(*this);
    // One time serves for the job's end and the drives' last error or success, so that they agree.
    long long now = outcome.ended ? *outcome.ended : static_cast<long long>(std::time(nullptr));
    Lease db(*this);
    // Declared after the lease, so that it ends before the connection goes back to the pool.
    Sqlite::Transaction transaction(*db);
    std::string writer, reader, kind;
    {
        // The drive names come from the row, since update may have filled them in after begin.
        Sqlite::Statement row = db->prepare("SELECT writer, reader, kind FROM jobs WHERE id = ?1");
        row.bind(1, id);
        if (!row.step())
            throw Exception("history: no job %lld", id);
        writer = row.text(0);
        reader = row.text(1);
        kind = row.text(2);
    }
    Sqlite::Statement update = db->prepare(
        "UPDATE jobs SET state = ?2, result = ?3, bytes = ?4, verify_failed = ?5, ended = ?6, drive_used = ?7"
        " WHERE id = ?1");
    update.bind(1, id).bind(2, outcome.state).bind(3, outcome.result).bind(4, outcome.bytes);
    update.bind(5, outcome.verifyFailed ? 1LL : 0LL).bind(6, now).bind(7, outcome.driveUsed ? 1LL : 0LL);
    update.run();
    // A blank writes nothing worth counting as bytes; a check only reads.
    long long written = kind == "burn" || kind == "copy" ? outcome.bytes : 0;
    // A check may name a writer without using it, so only its reader is counted. A good copy of
    // 700 bytes adds one job to both drives, 700 bytes to the writer and 0 to the reader.
    if (kind != "check")
        countDriveJob(*db, writer, "writer", outcome, written, now);
    countDriveJob(*db, reader, "reader", outcome, 0, now);
    transaction.commit();
}

// Replaces the job's whole manifest. Delete and inserts share a transaction, so a reader sees the
// old list or the new one, never a part. An empty manifest just removes the old rows.
void JobHistory::storeManifest(long long id, const Manifest& manifest, bool onDisc)
{
    Write counted(*this);
    Lease db(*this);
    Sqlite::Transaction transaction(*db);
    db->prepare("DELETE FROM manifest_files WHERE job_id = ?1").bind(1, id).run();
    // Job and path form the primary key, so if a path occurs twice the later entry wins.
    Sqlite::Statement insert = db->prepare("INSERT OR REPLACE INTO manifest_files(job_id, path, size, sha256)"
                                           " VALUES(?1, ?2, ?3, ?4)");
    for (const ManifestEntry& entry : manifest.entries) {
        // SQLite refuses new bindings on a statement that has run until it is reset.
        insert.reset();
        insert.bind(1, id).bind(2, entry.path).bind(3, entry.size).bind(4, entry.sha256);
        insert.run();
    }
    // Sets the mark outright, so unlike update it can also take it back to 0.
    db->prepare("UPDATE jobs SET manifest_on_disc = ?2 WHERE id = ?1").bind(1, id).bind(2, onDisc ? 1LL : 0LL).run();
    transaction.commit();
}

std::optional<JobRecord> JobHistory::job(long long id)
{
    Lease db(*this);
    std::string sql = std::string("SELECT ") + jobColumns + " FROM jobs WHERE id = ?1";
    Sqlite::Statement row = db->prepare(sql.c_str());
    row.bind(1, id);
    if (!row.step())
        return std::nullopt;
    return readJob(row);
}

// Newest first, in pages: with ids 1 to 50 and a limit of 20, the first page holds 50 to 31, and
// beforeId 31 gives 30 to 11.
std::vector<JobRecord> JobHistory::jobs(const JobQuery& query)
{
    Lease db(*this);
    std::string sql = std::string("SELECT ") + jobColumns +
                      " FROM jobs WHERE (?1 IS NULL OR user = ?1) AND (?2 IS NULL OR kind = ?2)"
                      " AND (?3 IS NULL OR id < ?3) ORDER BY id DESC LIMIT ?4";
    // A parameter left unbound is NULL in SQLite, which switches its condition off.
    Sqlite::Statement rows = db->prepare(sql.c_str());
    if (query.user)
        rows.bind(1, *query.user);
    if (query.kind)
        rows.bind(2, *query.kind);
    // SQLite takes a negative LIMIT as no limit, so a negative value is raised to 0 and gives no
    // rows.
    rows.bind(3, query.beforeId).bind(4, static_cast<long long>(std::max(query.limit, 0)));
    std::vector<JobRecord> result;
    while (rows.step())
        result.push_back(readJob(rows));
    return result;
}

// An unknown job and a job without a manifest both give an empty one.
Manifest JobHistory::manifest(long long id)
{
    Lease db(*this);
    Sqlite::Statement rows = db->prepare("SELECT path, size, sha256 FROM manifest_files WHERE job_id = ?1 ORDER BY path");
    rows.bind(1, id);
    Manifest manifest;
    while (rows.step())
        manifest.entries.push_back({rows.text(0), rows.integer(1), rows.text(2)});
    return manifest;
}

// Finds the good burn with a manifest that best fits a volume. With created 1000000, jobs started
// at 990000 and 1050000 are 10000 and 50000 seconds off, so the first wins; one at 1100000 is over
// a day off and left out. Without created the newest job wins, as it does on a tie.
std::optional<long long> JobHistory::findByVolume(const std::string& volumeId, std::optional<long long> created)
{
    constexpr long long day = 86400;
    Lease db(*this);
    Sqlite::Statement rows = db->prepare(
        "SELECT id FROM jobs WHERE volume_id = ?1 AND kind = 'burn' AND state = 'ok'"
        " AND EXISTS (SELECT 1 FROM manifest_files m WHERE m.job_id = jobs.id)"
        " AND (?2 IS NULL OR abs(coalesce(started, requested) - ?2) <= ?3)"
        " ORDER BY CASE WHEN ?2 IS NULL THEN -id ELSE abs(coalesce(started, requested) - ?2) END, id DESC LIMIT 1");
    rows.bind(1, volumeId).bind(2, created).bind(3, day);
    if (!rows.step())
        return std::nullopt;
    return rows.integer(0);
}

// Works on the caller's connection instead of leasing a second one. A name without a row in drives
// keeps the default counters.
DriveHealth JobHistory::healthOf(Sqlite::Db& db, const std::string& name, const std::string& role, int suspectAfter)
{
    DriveHealth health;
    health.name = name;
    health.role = role;
    Sqlite::Statement row = db.prepare("SELECT jobs, failures, verify_failures, bytes_written, last_error,"
                                       " last_error_time, last_success FROM drives WHERE name = ?1");
    row.bind(1, name);
    if (row.step()) {
        health.jobs = row.integer(0);
        health.failures = row.integer(1);
        health.verifyFailures = row.integer(2);
        health.bytesWritten = row.integer(3);
        health.lastError = row.text(4);
        health.lastErrorTime = optionalInteger(row, 5);
        health.lastSuccess = optionalInteger(row, 6);
    }
    // The kinds match what finish counts for each role: a check says nothing about its writer, and
    // a burn or blank nothing about a reader. The conditions added below are those of
    // countDriveJob.
    std::string sql = role == "reader"
                          ? "SELECT state FROM jobs WHERE reader = ?1 AND kind IN ('copy', 'check')"
                          : "SELECT state FROM jobs WHERE writer = ?1 AND kind IN ('burn', 'blank', 'copy')";
    // Bounds the work on a long history; failedInARow therefore stops at 1000.
    sql += " AND state IN ('ok', 'failed') AND drive_used = 1 ORDER BY id DESC LIMIT 1000";
    Sqlite::Statement recent = db.prepare(sql.c_str());
    recent.bind(1, name);
    // Counts back from the newest job to the first good one: failed, failed, ok, failed gives 2.
    while (recent.step() && recent.text(0) == "failed")
        ++health.failedInARow;
    // Only writers can be suspect, and a suspectAfter of 0 or less turns the mark off. Two
    // failures in a row with suspectAfter 2 are enough.
    health.suspect = role == "writer" && suspectAfter > 0 && health.failedInARow >= suspectAfter;
    return health;
}

std::vector<DriveHealth> JobHistory::drives(int suspectAfter)
{
    Lease db(*this);
    // The names are read to the end first, so the list is complete before healthOf runs its own
    // queries on the same connection.
    std::vector<std::pair<std::string, std::string>> names;
    {
        Sqlite::Statement rows =
            db->prepare("SELECT name, role FROM drives ORDER BY CASE role WHEN 'writer' THEN 0 ELSE 1 END, name");
        while (rows.step())
            names.emplace_back(rows.text(0), rows.text(1));
    }
    std::vector<DriveHealth> result;
    for (const auto& [name, role] : names)
        result.push_back(healthOf(*db, name, role, suspectAfter));
    return result;
}

// A drive gets its row with its first counted job, so one that has had none yet gives nullopt,
// like an unknown name.
std::optional<DriveHealth> JobHistory::drive(const std::string& name, int suspectAfter)
{
    Lease db(*this);
    Sqlite::Statement row = db->prepare("SELECT role FROM drives WHERE name = ?1");
    row.bind(1, name);
    if (!row.step())
        return std::nullopt;
    std::string role = row.text(0);
    return healthOf(*db, name, role, suspectAfter);
}
