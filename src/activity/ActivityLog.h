#pragma once

#include <ctime>
#include <functional>
#include <mutex>

#include "lang/String.h"
#include "activity/ActivityStatistics.h"

// What the activity logs need of one protocol connection, as plain data.
struct ActivityConnection {
    time_t connectTime = 0;
    String userName;  // as the client gave it; written to the logs unchanged
    long long bytesReceived = 0;
    time_t sessionOpenTime = 0;
    time_t burnRequestTime = 0;  // when the burn was asked for
    time_t burnStartTime = 0;    // when writing began
    String clientTag;
    String peerAddress;
};

// What they need of the medium in the connection's writer.
struct ActivityMedium {
    int blocksTotal = 0;
    int blocksCurrent = 0;
    int blocksRemaining = 0;
    int sectorSize = 2048;
    bool erasable = false;
    int manufacturerIndex = -2;
    int writeSpeed = 1;
};

struct ActivitySettings {
    String logDir;
    String eMailOnError;  // empty: no error mail
    String mailProgram = "mail";
};

// The three accounting files in the log folder, appended to line by line:
//   connects  one line per finished protocol connection
//   sessions  one line per burn or copy
//   CDinfos   one line per burn or copy with the medium's data
// plus the error mail after a failed burn and the names of the per-connection copies
// of external programs' output. A file that cannot be opened is skipped silently;
// nothing here throws.
class ActivityLog {
public:
    // The process-wide logs; their folder and mail address come from the installed
    // configuration (else the log's folder and no mail), read anew for every line.
    static ActivityLog& get();

    // A log with its own settings and clock (tools and tests).
    explicit ActivityLog(std::function<ActivitySettings()> settings,
                         std::function<time_t()> clock = [] { return time(nullptr); });
    ActivityLog(const ActivityLog&) = delete;
    ActivityLog& operator=(const ActivityLog&) = delete;

    // Where the burn rows go; nullptr for none. The receiver must outlive its use.
    void setStatistics(ActivityStatistics* statistics);

    // "connects": readable connect time, user name padded to 20, duration until now,
    // announced upload bytes in 10 columns.
    void logConnection(const ActivityConnection& connection);

    // "sessions" and "CDinfos" for a finished burn or copy. kind is "S", "I" or "C";
    // result "OK" or the error message. A failure also mails eMailOnError.
    void logBurn(const ActivityConnection& connection, const ActivityMedium& medium, const String& kind,
                 const String& result);

    // logDir/<user>/<compact connect time>.<NNN>, NNN counting from 001 per connection
    // (subProcessCount is raised by one). The user name is made safe as one folder name.
    String subProcessLogPath(const String& userName, time_t connectTime, int& subProcessCount) const;

    // The size of what was written: whole kilobytes, in bytes.
    static long long burnedBytes(const ActivityMedium& medium);

private:
    void logCDinfo(const String& logDir, const ActivityMedium& medium, const String& text);
    void sendErrorMail(const ActivitySettings& settings, const String& text);

    std::function<ActivitySettings()> settings_;
    std::function<time_t()> clock_;

    std::mutex connectsLock_;
    // Taken before cdinfosLock_, never after it; also guards statistics_.
    std::mutex sessionsLock_;
    std::mutex cdinfosLock_;
    ActivityStatistics* statistics_ = nullptr;
};
