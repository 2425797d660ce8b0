/*
 * Hands out sessions on a spool directory and keeps that directory within its limits.
 * createSession queues the connection and then fills a slot under lock_; unregister empties the
 * slot and lets the next connection move up. write goes through account, which counts the bytes
 * and calls freeSpace when the last measurement no longer shows enough room; freeSpace then
 * deletes the oldest inactive sessions until the limits hold. lock_ is not recursive, so a method
 * that takes it must not be called while it is held.
 */
#include "spool/Store.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <thread>

#include "io/Dir.h"
#include "io/Sys.h"
#include "lang/Exception.h"
#include "lang/Log.h"
#include "spool/SessionName.h"
#include "spool/SpoolFs.h"

namespace {
// Guards current and installed; it is separate from the lock_ inside each store.
std::mutex instanceLock;
Store* current = nullptr;
// Every store ever installed; never destroyed, because sessions refer to their store.
std::vector<std::unique_ptr<Store>> installed;

long long kilobytes(size_t bytes) { return static_cast<long long>((bytes + 1023) / 1024); }
}  // namespace

Store* Store::get()
{
    std::lock_guard<std::mutex> guard(instanceLock);
    // The pointer stays usable after the lock is released, because installed stores are not
    // destroyed.
    return current;
}

void Store::install(std::unique_ptr<Store> store)
{
    std::lock_guard<std::mutex> guard(instanceLock);
    // Taken before the move below empties store. A null store leaves the process without a current
    // one, while the earlier ones stay in installed.
    current = store.get();
    if (store)
        installed.push_back(std::move(store));
}

std::unique_ptr<Store> Store::fromConfig(std::function<bool()> writerNeedsDisk)
{
    // The store keeps this function and calls it again in each round of freeSpace, so those limits
    // follow the configuration. The constructor takes the writerNeedsDisk_ callback from the first
    // call only.
    return std::make_unique<Store>([writerNeedsDisk] {
        StoreSettings settings = storeSettingsFromConfig();
        settings.writerNeedsDisk = writerNeedsDisk;
        return settings;
    });
}

// Calls source once and passes the result on, so that the fixed members and the checks below work
// from the same settings.
Store::Store(SettingsSource source) : Store(source, source()) {}

Store::Store(SettingsSource source, const StoreSettings& initial)
    : settings_(std::move(source)),
      spoolDir_(initial.spoolDir),
      // Without a slot every session would wait for ever; one slot is the least.
      slots_(static_cast<size_t>(std::max(initial.maxOpenSessions, 1)), nullptr),
      sessionQueue_(initial.maxOpenConnections),
      writerNeedsDisk_(initial.writerNeedsDisk)
{
    struct statvfs fs;
    if (!Sys::tryStatvfs(spoolDir_.c_str(), fs))
        throw Exception("spoolDir does not exist");
    // f_bavail counts fragments of f_frsize bytes.
    blockSize_ = static_cast<long long>(fs.f_frsize != 0 ? fs.f_frsize : fs.f_bsize);
    if (blockSize_ <= 0)
        blockSize_ = 1;
    // Megabytes to blocks, rounded down: 100 MB in blocks of 4096 bytes are 25600 blocks.
    reservedBlocks_ = static_cast<long long>(initial.reservedMBytes) * 1048576LL / blockSize_;
    long long maxSize = static_cast<long long>(initial.maxMBytesInSpoolDir) * 1024;

    if (!initial.imageOnTheFly) {
        int writers = std::min(static_cast<int>(initial.imageFiles.size()), maxWriters);
        for (int n = 0; n < writers; ++n) {
            const char* image = initial.imageFiles[static_cast<size_t>(n)].c_str();
            // Emptying the image gives back the space of an old one, and creating it lets the stat
            // below find it.
            if (!SpoolFs::truncateFile(image))
                throw Exception("can't create imageFile");
            struct stat imageStat, spoolStat;
            if (!Sys::tryStat(image, imageStat))
                throw Exception("can't stat imageFile");
            if (!Sys::tryStat(spoolDir_.c_str(), spoolStat))
                throw Exception("can't stat spoolDir");
            Log::get().logRequest("imageFileDevice = %llu, spoolDirDevice = %llu",
                                  static_cast<unsigned long long>(imageStat.st_dev),
                                  static_cast<unsigned long long>(spoolStat.st_dev));
            // Equal device numbers mean that image and sessions share one file system. Only such
            // an image takes room from the sessions, here and in imageReserve.
            imageOnSpoolDevice_[static_cast<size_t>(n)] = imageStat.st_dev == spoolStat.st_dev;
            // Sets aside one full session for the image: a limit of 10000 MB with 700 MB per
            // session and one such image leaves 9300 MB, which is 9523200 kilobytes.
            if (imageOnSpoolDevice_[static_cast<size_t>(n)])
                maxSize -= static_cast<long long>(initial.maxMBytesPerSession) * 1024;
        }
    }
    maxSizeInKBytes_ = maxSize;

    std::optional<Dir> dir = Dir::tryOpen(spoolDir_.c_str());
    if (!dir)
        throw Exception("spoolDir does not exist");
    int total = 0;
    long long size = 0;
    // No lock_ is needed, since no other thread can have the store before its constructor returns.
    while (const struct dirent* entry = dir->next()) {
        String path = childPath(entry->d_name);
        if (Session::isSessionDir(path)) {
            ++total;
            size += recordedSize(path);
        }
    }
    sessionsTotal_ = total;
    sizeInKBytes_ = size;
    Log::get().logRequest("sessionsTotal=%d, sizeInKBytes = %lld, reservedBlocks = %lld", total, size,
                          reservedBlocks_);
}

String Store::childPath(const String& name) const
{
    // "/" as the spool directory gives "/name", not "//name".
    if (spoolDir_ == "/")
        return String("/").append(name);
    return String(spoolDir_).append("/").append(name);
}

String Store::sessionName(const String& userId, const String& sessionId)
{
    return SessionName::of(userId, sessionId);
}

std::unique_ptr<Session> Store::createSession(const WaitClient& owner, const String& userId,
                                              const String& sessionId, bool replace)
{
    String name = sessionName(userId, sessionId);
    // Stands outside the try, so that the dequeue below runs only for a connection whose enqueue
    // has returned.
    sessionQueue_.enqueue(owner.connectionNumber, owner.label);
    try {
        // Waits without lock_; if it were held, unregister could not free the slot that is waited
        // for.
        if (waitForService(sessionQueue_, owner, sessionSlots() - 1) != 0)
            throw Exception("Waiting for session cancelled.");
        std::lock_guard<std::mutex> guard(lock_);
        std::unique_ptr<Session> session = createSessionLocked(owner.connectionNumber, name, replace);
        // A hashed name keeps the IDs it stands for, for the listing.
        if (SessionName::isHashed(name.str()))
            SpoolFs::replaceFile(String(session->directory()).append("/").append(SessionName::nameFileName).c_str(),
                                 SessionName::nameFileText(userId, sessionId));
        return session;
    } catch (...) {
        // Unwinding has already released lock_ here, which keeps it apart from the mutex of the
        // queue. On success the entry stays until unregister removes it.
        sessionQueue_.dequeue(owner.connectionNumber);
        throw;
    }
}

// Checks for an active session and a free slot first, then prepares the directory, and registers
// the session last.
std::unique_ptr<Session> Store::createSessionLocked(int owner, const String& name, bool replace)
{
    if (isActiveLocked(name))
        throw Exception("The session ID is already active.");
    String path = childPath(name);
    // Checked before anything changes. A session destroyed here would unregister
    // itself and so ask for the lock that is held.
    auto slot = std::find(slots_.begin(), slots_.end(), nullptr);
    if (slot == slots_.end())
        throw Exception("internal error in Store::createSession3");

    bool existing = Session::isSessionDir(path);
    if (existing && replace) {
        // Takes the old session off both counters. sessionsTotal_ is raised again below, so a
        // replacement leaves the total as it was.
        removeSessionDir(name);
        existing = false;
    } else if (existing) {
        // A reopened session counts as recently used for the eviction.
        time_t now = std::time(nullptr);
        // removeOldestSession compares this modification time. time() returns -1 on failure, which
        // must not be set.
        if (now > 0)
            Sys::trySetTimes(path.c_str(), now, now);
    } else {
        // Something of this name that is no session directory is refused rather than taken over;
        // lstat also notices a link without a target.
        struct stat st;
        if (Sys::tryLstat(path.c_str(), st))
            throw Exception("Cannot get session directory.");
    }

    // The slot and the counters change only after the constructor has returned, so they need no
    // undoing when it throws.
    std::unique_ptr<Session> session(new Session(*this, owner, name, path));
    if (!existing)
        ++sessionsTotal_;
    *slot = session.get();
    ++activeCount_;
    return session;
}

bool Store::isActive(const String& name) const
{
    std::lock_guard<std::mutex> guard(lock_);
    return isActiveLocked(name);
}

bool Store::isActiveLocked(const String& name) const
{
    for (const Session* session : slots_)
        if (session != nullptr && session->name() == name)
            return true;
    return false;
}

void Store::unregister(Session& session)
{
    {
        std::lock_guard<std::mutex> guard(lock_);
        // Compares addresses, not names, so only the slot of this very session is freed.
        auto slot = std::find(slots_.begin(), slots_.end(), &session);
        if (slot != slots_.end()) {
            *slot = nullptr;
            if (activeCount_ > 0)
                --activeCount_;
        } else {
            Log::get().log(3, "internal error in Store::unregister");
        }
    }
    // After the slot is free, so that the connection that moves up finds one.
    sessionQueue_.dequeue(session.ownerConnection());
}

void Store::removeSession(const String& name)
{
    std::lock_guard<std::mutex> guard(lock_);
    // The test and the deletion share one hold of lock_, so the session cannot be opened in
    // between.
    if (isActiveLocked(name))
        throw Exception("Cannot remove an active session.");
    removeSessionDir(name);
}

long long Store::recordedSize(const String& directory)
{
    String info = String(directory).append("/").append(Session::infoFileName);
    std::optional<std::string> text = SpoolFs::readFile(info.c_str());
    if (!text)
        throw Exception("internal error: can't read sessionInfo");
    Session::Counters counters;
    Session::parseInfo(*text, counters);
    return counters.sizeInKBytes;
}

void Store::removeSessionDir(const String& name)
{
    String path = childPath(name);
    if (Session::isSessionDir(path)) {
        // Read before the info file is deleted. When it cannot be read, the exception comes before
        // a counter changes or a file goes.
        long long size = recordedSize(path);
        sessionsTotal_ = std::max(sessionsTotal_ - 1, 0);
        // Kept at 0 or above, because the recorded size can differ from what this store has
        // counted for the session.
        sizeInKBytes_ = std::max(sizeInKBytes_ - size, 0LL);
    }
    String line = emptyString.append("remove(").append(path).append(")");
    Log::get().log(3, line);
    // Nothing is deleted while a writer reads from the disk.
    SpoolFs::removeTree(path.str(), [this] { waitForWriters(); });
    Log::get().log(3, line);
}

void Store::waitForWriters()
{
    // Asks again after each pause until the writer is done; without a callback there is no wait.
    // The callers hold lock_, so the callback must not call a method that takes it.
    while (writerNeedsDisk_ && writerNeedsDisk_())
        std::this_thread::sleep_for(writerPoll_);
}

long long Store::bytesToBlocks(long long bytes) const
{
    if (bytes <= 0)
        return 0;
    // Rounds up without adding to bytes first: with blocks of 4096, 4096 bytes give 1 and 4097
    // give 2.
    return (bytes - 1) / blockSize_ + 1;
}

// Blocks that the images on the spool's device may still grow by. With 700 MB per session, blocks
// of 4096 bytes and an image of 200 MB so far, that is 179200 - 51200 = 128000 blocks.
long long Store::imageReserve(const StoreSettings& settings) const
{
    if (settings.imageOnTheFly)
        return 0;
    long long reserve = 0;
    // The cap keeps n inside imageOnSpoolDevice_, even when the settings read now list more images
    // than at the start.
    int writers = std::min(static_cast<int>(settings.imageFiles.size()), maxWriters);
    long long maxImage = bytesToBlocks(static_cast<long long>(settings.maxMBytesPerSession) * 1048576LL);
    for (int n = 0; n < writers; ++n) {
        if (!imageOnSpoolDevice_[static_cast<size_t>(n)])
            continue;
        long long room = maxImage;
        struct stat st;
        if (Sys::tryStat(settings.imageFiles[static_cast<size_t>(n)].c_str(), st))
            room -= bytesToBlocks(static_cast<long long>(st.st_size));
        // An image beyond the maximum leaves no room, it does not give any back.
        reserve += std::max(room, 0LL);
    }
    return reserve;
}

// Each round measures anew, deletes one session and tries again. The loop ends when both limits
// hold, or by the exception of removeOldestSession when no inactive session is left.
int Store::freeSpace()
{
    int removed = 0;
    for (;;) {
        StoreSettings settings = settings_();
        // Measured on the directory the sessions are written to, which a reload that
        // names another spool directory does not move.
        struct statvfs fs;
        bool measured = Sys::tryStatvfs(spoolDir_.c_str(), fs);
        long long free = measured ? static_cast<long long>(fs.f_bavail) : 0;
        long long reserved = imageReserve(settings) + reservedBlocks_;
        // -1 makes roomIsKnown answer false, so a failed measurement is repeated at the next
        // account.
        measuredFree_ = measured ? free : -1;
        measuredReserve_ = reserved;
        unmeasuredBytes_ = 0;
        // A failed measurement is no reason to delete sessions; the size limit still holds.
        bool spaceOk = !measured || free > reserved;
        // Free space must exceed the reserve, while the recorded size may equal its maximum.
        if (spaceOk && sizeInKBytes_ <= maxSizeInKBytes_)
            return removed;
        Log::get().logVerbose("freeSpace: free = %lld, reserved = %lld", free, reserved);
        if (sizeInKBytes_ > maxSizeInKBytes_)
            Log::get().logVerbose("sizeInKBytes = %lld, maxSizeInKBytes = %lld", sizeInKBytes_.load(),
                                  maxSizeInKBytes_.load());
        removeOldestSession();
        ++removed;
    }
}

bool Store::roomIsKnown(size_t length)
{
    // Before the first measurement measuredFree_ is -1, so the first call leads to freeSpace.
    if (sizeInKBytes_ > maxSizeInKBytes_ || measuredFree_ < 0)
        return false;
    // The length is added before the tests, so the answer covers the bytes about to be written.
    // freeSpace sets the sum back to 0.
    unmeasuredBytes_ += static_cast<long long>(length);
    if (unmeasuredBytes_ >= measureEveryBytes)
        return false;
    // What the store itself wrote since the measurement is taken off; whatever else
    // fills the disk meanwhile is caught by the next measurement or by ENOSPC.
    long long estimate = measuredFree_ - bytesToBlocks(unmeasuredBytes_);
    // With blocks of 4096 bytes the margin is 8192 blocks. 50000 free, 10000 reserved and 1 MB
    // since the measurement give 49744 - 10000 = 39744, so no new measurement is needed.
    return estimate - measuredReserve_ > bytesToBlocks(nearLimitBytes);
}

// Deletes the inactive session whose directory has the earliest modification time. The caller
// holds lock_, so none can become active between the choice and the deletion.
void Store::removeOldestSession()
{
    std::optional<Dir> dir = Dir::tryOpen(spoolDir_.c_str());
    if (!dir)
        throw Exception("can't open spoolDir");
    std::optional<std::string> oldest;
    struct timespec oldestTime {};
    while (const struct dirent* entry = dir->next()) {
        if (isActiveLocked(entry->d_name))
            continue;
        String path = childPath(entry->d_name);
        struct stat st;
        if (!Session::isSessionDir(path) || !Sys::tryStat(path.c_str(), st))
            continue;
        // Nanoseconds decide within the same second. On an exact tie the entry read first stays
        // chosen.
        bool older = !oldest || st.st_mtim.tv_sec < oldestTime.tv_sec ||
                     (st.st_mtim.tv_sec == oldestTime.tv_sec && st.st_mtim.tv_nsec < oldestTime.tv_nsec);
        if (older) {
            oldest = entry->d_name;
            oldestTime = st.st_mtim;
        }
    }
    // The directory is closed before the deletion starts changing it.
    dir.reset();
    // Nothing inactive is left to delete, and active sessions are not touched. This also ends the
    // loop of freeSpace.
    if (!oldest)
        throw Exception("out of disk space");
    removeSessionDir(*oldest);
}

void Store::account(size_t length)
{
    std::lock_guard<std::mutex> guard(lock_);
    waitForWriters();
    // Counted before the check below, so that freeSpace compares a size which includes the new
    // bytes. Each call rounds up by itself: two calls with 100 bytes add 2 kilobytes.
    if (length > 0)
        sizeInKBytes_ += kilobytes(length);
    if (!roomIsKnown(length))
        freeSpace();
}

void Store::write(const void* buffer, size_t length, int fd)
{
    // Counts the whole length once, before the loop; partial writes and retries below are not
    // counted again.
    account(length);
    // The bytes go to a file of an active session, which nothing deletes: no lock.
    const char* p = static_cast<const char*>(buffer);
    size_t left = length;
    while (left > 0) {
        ssize_t n = Sys::tryWrite(fd, p, left);  // repeats interrupted writes itself
        if (n > 0) {
            p += n;
            left -= static_cast<size_t>(n);
            continue;
        }
        // errno has a meaning only after a failure. A write of 0 bytes gets 0 and ends as "unknown
        // error" instead of looping.
        int err = n == 0 ? 0 : errno;
        switch (err) {
        case EBADF:
            throw Exception("bad file descriptor");
        case EFBIG:
            throw Exception("file to big");
        case EIO:
            throw Exception("hardware error");
        case ENOSPC: {
            // Make room and write the same bytes again. When the limits see no need,
            // the disk is fuller than they know: delete one session anyway, so that
            // every retry frees something or ends in "out of disk space".
            std::lock_guard<std::mutex> guard(lock_);
            if (freeSpace() == 0)
                removeOldestSession();
            measuredFree_ = -1;  // the disk was fuller than measured: measure again
            continue;
        }
        default:
            throw Exception("unknown error");
        }
    }
}

Session::Counters Store::getSessionInfo(const String& userId, const String& sessionId) const
{
    String path = childPath(sessionName(userId, sessionId));
    Log::get().log(3, emptyString.append("dir = ").append(path));
    struct stat st;
    // A session that does not exist gives zeros, without an attempt to read its info file.
    if (!Sys::tryLstat(path.c_str(), st))
        return {};
    return Session::readInfoFile(path);
}

std::vector<String> Store::listSessions(const String& userId, int maximum) const
{
    // Short names by their prefix, hashed ones by the IDs in their name file.
    const bool shortForm = userId.str().size() <= SessionName::maxUserPart;
    // The name for an empty session ID is the common start of the user's short names. It is used
    // only when the user ID is short enough.
    String prefix = sessionName(userId, "");
    std::optional<Dir> dir = Dir::tryOpen(spoolDir_.c_str());
    if (!dir)
        throw Exception("can't open spoolDir");
    std::vector<String> ids;
    // The limit is tested before the next entry is read; a maximum of 0 or less gives an empty
    // list.
    while (static_cast<int>(ids.size()) < maximum) {
        const struct dirent* entry = dir->next();
        if (entry == nullptr)
            break;
        std::string_view name(entry->d_name);
        if (SessionName::isHashed(entry->d_name)) {
            std::optional<std::string> text = SpoolFs::readFile(
                childPath(entry->d_name).append("/").append(SessionName::nameFileName).c_str());
            if (!text)
                continue;
            auto ids2 = SessionName::parseNameFile(*text);
            // The stored user ID is compared in full, since a hashed name alone does not tell
            // whose session it is.
            if (ids2 && ids2->first == userId.str())
                ids.emplace_back(ids2->second);
        } else if (shortForm && name.starts_with(prefix.str())) {
            // Skips the prefix: with "ann-" the entry "ann-7" gives "7". The ID comes out as it is
            // spelled in the directory name.
            ids.emplace_back(entry->d_name + prefix.length());
        }
    }
    return ids;
}
