#pragma once

#include <optional>
#include <string>

#include "history/JobHistory.h"

struct BurnJob;
struct Manifest;

// The history's row of one engine job: created when the job starts, brought up to
// date as the engine learns its writer and medium, completed when it ends. Without an
// installed history, or when the history fails, it does nothing but log: a job never
// fails because it could not be recorded. Used on the job's thread.
class JobRecorder {
public:
    // kind: "burn", "blank", "copy", "check".
    JobRecorder(const BurnJob& job, const char* kind);
    // A recorder left without finish() (an exception that is not the job's result)
    // completes the row as failed.
    ~JobRecorder();
    JobRecorder(const JobRecorder&) = delete;
    JobRecorder& operator=(const JobRecorder&) = delete;

    // 0 when nothing is recorded.
    long long id() const { return id_; }

    // What the job knows now: devices, medium, start time.
    void update(const BurnJob& job);
    void setCheckedJob(long long id);
    void storeManifest(const Manifest& manifest, bool onDisc);
    // state "ok", "failed" or "cancelled".
    void finish(const BurnJob& job, const std::string& state, const std::string& result, long long bytes,
                bool verifyFailed = false);

    // The row as it stands; nullopt without a history.
    std::optional<JobRecord> record() const;

    // "medium=CD-R speed=4 copies=1 ..." for the row.
    static std::string optionsText(const BurnJob& job);
    static std::string mediumType(const BurnJob& job);

private:
    JobRecord fill(const BurnJob& job) const;

    JobHistory* history_;
    long long id_ = 0;
    bool finished_ = false;
    bool isBurn_ = false;
};
