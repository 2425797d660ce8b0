#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "io/WaitQueue.h"
#include "lang/Path.h"
#include "lang/String.h"
#include "spool/Session.h"
#include "spool/StoreSettings.h"

// The spool store: owns the spool directory, whose sub-directories are the
// sessions (a directory counts when it holds the info file). It names, creates and
// reopens session directories, limits how many are open at once (connections queue
// for a slot), counts directories and kilobytes, and makes room for every write by
// deleting the least recently used inactive sessions.
//
// Locks: lock_ guards the slot table, the counters, the last disk measurement and
// every deletion in the spool directory; the bytes of a write are written outside it. The session queue has its own mutex. Order: lock_ before the queue's
// mutex, never the other way; in fact no operation here holds both.
class Store {
public:
    using SettingsSource = std::function<StoreSettings()>;

    // Reads the settings once for the fixed values, prepares the image files when
    // images are not made on the fly, and counts the session directories present.
    // Throws "spoolDir does not exist", "can't create imageFile", "can't stat imageFile",
    // "can't stat spoolDir", "internal error: can't read sessionInfo".
    explicit Store(SettingsSource settings);
    // A store on the process configuration; writerNeedsDisk as in StoreSettings.
    static std::unique_ptr<Store> fromConfig(std::function<bool()> writerNeedsDisk = {});

    // The process's store; null while there is none (its creation failed).
    static Store* get();
    // Makes the store the process's store. A store replaced here stays alive, for the
    // sessions still open on it.
    static void install(std::unique_ptr<Store> store);

    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    // The directory name of a session (SessionName::of): the user ID and the session ID
    // joined by "-", "/" and "-" replaced by "_", while that fits in 64 characters
    // with at most 63 of the user; else prefixes of both and a hash of the pair.
    static String sessionName(const String& userId, const String& sessionId);

    // Queues the connection for a session slot, then creates, replaces or reopens the
    // session. Throws "too many users at the same time", "Waiting for session cancelled.",
    // "The session ID is already active.", "Cannot get session directory.", and the
    // session's own texts. The queue entry stays until the session is unregistered.
    std::unique_ptr<Session> createSession(const WaitClient& owner, const String& userId, const String& sessionId,
                                           bool replace);
    // Frees the session's slot and its owner's queue entry (called by ~Session).
    void unregister(Session& session);
    // Deletes an inactive session. Throws "Cannot remove an active session.".
    void removeSession(const String& name);
    bool isActive(const String& name) const;

    // Writes all bytes for an upload, counting them and making room first. Waits while a
    // writer is burning with its fifo below full. Throws "bad file descriptor",
    // "file to big", "hardware error", "unknown error", "out of disk space".
    void write(const void* buffer, size_t length, int fd);
    // The accounting of write for length bytes that another program writes into a
    // session: counted, with room made. Throws "out of disk space".
    void account(size_t length);

    // Counters of a session's info file; zeros when the session does not exist.
    Session::Counters getSessionInfo(const String& userId, const String& sessionId) const;
    // Up to maximum session IDs of the user, in directory order. Throws "can't open spoolDir".
    std::vector<String> listSessions(const String& userId, int maximum) const;

    // For the status page; read without the lock.
    int activeCount() const { return activeCount_; }
    int sessionsTotal() const { return sessionsTotal_; }
    long long sizeInKBytes() const { return sizeInKBytes_; }
    long long maxSizeInKBytes() const { return maxSizeInKBytes_; }
    int sessionSlots() const { return static_cast<int>(slots_.size()); }

    const String& spoolDirectory() const { return spoolDir_; }
    long long blockSize() const { return blockSize_; }
    long long reservedBlocks() const { return reservedBlocks_; }
    // 0 for 0 bytes or fewer, else the blocks the bytes occupy.
    long long bytesToBlocks(long long bytes) const;
    StoreSettings currentSettings() const { return settings_(); }

    WaitQueue& sessionQueue() { return sessionQueue_; }
    // How often a write held back by a burning writer looks again (one second).
    void setWriterPollInterval(std::chrono::milliseconds interval) { writerPoll_ = interval; }

private:
    static constexpr int maxWriters = 10;
    // The disk is measured at least once per this many bytes written...
    static constexpr long long measureEveryBytes = 4LL << 20;
    // ...and for every write once it is this close to its reserve.
    static constexpr long long nearLimitBytes = 32LL << 20;

    Store(SettingsSource source, const StoreSettings& initial);

    String childPath(const String& name) const;
    // The callers of these hold lock_.
    bool isActiveLocked(const String& name) const;
    std::unique_ptr<Session> createSessionLocked(int owner, const String& name, bool replace);
    void removeSessionDir(const String& name);
    void waitForWriters();
    // Measures the disk and deletes sessions until the limits hold; the number deleted.
    int freeSpace();
    // Whether the last measurement still shows room for length more bytes, so that
    // the disk need not be measured again: not when it is several megabytes old, or
    // the disk was near its reserve, or the size limit is exceeded.
    bool roomIsKnown(size_t length);
    long long imageReserve(const StoreSettings& settings) const;
    void removeOldestSession();
    // The kilobytes an info file records. Throws "internal error: can't read sessionInfo".
    static long long recordedSize(const String& directory);

    const SettingsSource settings_;
    mutable std::mutex lock_;
    const Path spoolDir_;
    std::vector<Session*> slots_;  // not owned; null when free
    std::atomic<int> activeCount_{0};
    std::atomic<int> sessionsTotal_{0};
    std::atomic<long long> sizeInKBytes_{0};
    std::atomic<long long> maxSizeInKBytes_{0};
    WaitQueue sessionQueue_;
    long long blockSize_ = 1;
    long long reservedBlocks_ = 0;
    std::array<bool, maxWriters> imageOnSpoolDevice_{};
    std::chrono::milliseconds writerPoll_{1000};
    // The last measurement, in blocks (-1: none or failed), and the bytes written since.
    long long measuredFree_ = -1;
    long long measuredReserve_ = 0;
    long long unmeasuredBytes_ = 0;
    const std::function<bool()> writerNeedsDisk_;
};
