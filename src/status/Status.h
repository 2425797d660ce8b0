#pragma once

#include <array>
#include <atomic>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>

#include "lang/Exception.h"
#include "lang/String.h"
#include "activity/ActivityStatistics.h"
#include "web/PageBuilders.h"

class Config;

// The status page's live fragments and the burn statistics behind them: the rows of
// the last ten burns and the totals of this run and of the runs before it (replayed
// from the sessions log at start-up). Every visible word and colour name is wrapped
// in "<i18n>" tags for the page translation; text from outside (client tags, peer
// addresses, user names and results from the log, tool texts) is HTML-escaped.
//
// Threads: rows arrive under the activity log's sessions lock; the ring has its own
// lock, so that a page request never reads a row while it is replaced. The counters
// are atomic. reloadLock_ serialises the configuration retries of status requests.
class Status : public PageBuilders, public ActivityStatistics {
public:
    static constexpr int ringSize = 10;

    // Creates the shared services once a configuration error has cleared (the daemon's
    // start-up installs it; empty: nothing is created).
    using ServicesStarter = std::function<void()>;

    Status();
    ~Status() override;
    Status(const Status&) = delete;
    Status& operator=(const Status&) = delete;

    // The installed status. Throws Exception "no status installed".
    static Status& get();
    static bool isInstalled();
    // Makes status the process's status, the receiver of burn rows and the page
    // builder; nullptr uninstalls. References to a previous instance become invalid.
    static void install(std::unique_ptr<Status> status);

    // Start-up, after the configuration was read: installs the status when there is
    // none, replays the sessions log, and starts the status server when statusPortNo
    // is not 0. starter is called by configErrorHtml once an error has cleared.
    static void startStatusService(ServicesStarter starter);

    void setServicesStarter(ServicesStarter starter);

    // One finished burn or copy; a result holding "OK" counts as a burn.
    void addSessionRow(const String& date, const String& time, const String& user, long long sizeBytes,
                       const String& result) override;
    // Replays "<logDir>/sessions" into the rows, then moves this run's totals to the
    // totals before. A missing file leaves everything at 0.
    void readSessionsLog(const String& logDir);

    // While the configuration holds an error: reloads it; returns the error block
    // when the error stands. Once it has cleared, starts the services. Returns a
    // problem text when there is no store, else "".
    String configErrorHtml() override;
    // The block of a configuration error: its message (escaped) and its HTML hint,
    // whose first "[" ... "]" becomes a shaded command box.
    static String errorBlock(const Exception& error);
    String cdromsHtml() override;
    String connectsHtml() override;
    String sessionsHtml() override;
    String storeHtml() override;
    String statisticsHtml() override;
    String writersHtml() override;
    String queueHtml() override;
    // One row per configured writer and reader that the job history knows (DriveHealthHtml.cpp).
    String driveHealthHtml() override;
    String aboutHtml() override;

    long long burnsThisRun() const { return burnsThisRun_; }
    long long mbThisRun() const { return mbThisRun_; }
    long long burnsBefore() const { return burnsBefore_; }
    long long mbBefore() const { return mbBefore_; }
    int rowCounter() const;
    // growisofs's version, asked the first time and again after its path changed.
    String growisofsVersion(const Config& config);

    // The clock of the reservation countdown (tests set their own).
    void setClock(std::function<time_t()> clock) { clock_ = std::move(clock); }

private:
    mutable std::mutex ringLock_;  // guards ring_, first_, count_, rowCounter_
    std::array<String, ringSize> ring_;
    int first_ = 0;
    int count_ = 0;
    int rowCounter_ = 0;

    std::atomic<long long> burnsThisRun_{0};
    std::atomic<long long> mbThisRun_{0};
    std::atomic<long long> burnsBefore_{0};
    std::atomic<long long> mbBefore_{0};

    std::mutex reloadLock_;  // held while a status request retries the configuration
    // growisofs's version for the about page, asked once per growisofs path.
    std::mutex aboutLock_;  // guards growisofsPath_, growisofsVersion_
    String growisofsPath_;
    String growisofsVersion_;
    ServicesStarter starter_;
    std::function<time_t()> clock_;
};
