/*
 * Hashes uploads while they are written and remembers the digests by device and inode. A small
 * upload is hashed in the tap and recorded when it ends. A larger one moves to a pool stream: its
 * file is announced with expect(), and the stream's callback later calls settle(), which records
 * the digest and wakes the lookups waiting for it. One mutex guards the entries, the announcements
 * and the serial counter.
 */
#include "history/UploadDigests.h"

#include <algorithm>
#include <vector>

#include "history/HashPool.h"
#include "io/Sha256.h"
#include "io/Sys.h"

namespace {

bool sameTime(const struct timespec& a, const struct timespec& b)
{
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// Small files are hashed on the spot from the bytes written; from this size on the
// pool reads the rest back from the file behind the upload.
constexpr long long inlineBytes = 16 * 1024;

class HashingTap : public UploadTap {
public:
    HashingTap(UploadDigests& digests, int fd) : digests_(digests), fd_(fd) {}

    void piece(const void* data, size_t length) override
    {
        // The coming piece counts before it is hashed: after 10000 bytes, a piece of 7000 would
        // make 17000, over 16384, so the stream starts with the state and count of the first
        // 10000.
        if (!stream_ && bytes_ + static_cast<long long>(length) > inlineBytes)
            startStream();
        if (stream_)
            stream_->grew(length);
        else
            sha_.update(data, length);
        // Raised last, so that startStream() hands over exactly the number of bytes already in the
        // hash.
        bytes_ += static_cast<long long>(length);
    }

    void finished(const String& path) override
    {
        struct stat st;
        // A write that failed half-way left bytes the hash has not seen: the sizes
        // then differ and the file is read again when a manifest needs it.
        if (!Sys::tryLstat(path.c_str(), st) || !S_ISREG(st.st_mode) || st.st_size != bytes_)
            return;
        if (!stream_) {
            digests_.record(st, sha_.finishHex());
            return;
        }
        // Has to come before finish(): otherwise a lookup could miss the pending digest, or the
        // callback could settle a file not yet announced.
        digests_.expect(st);
        UploadDigests& digests = digests_;
        // The callback may run after this tap is gone, so it captures the store and a copy of st,
        // not the tap itself. The store must outlive the pool's work.
        stream_->finish([&digests, st](std::optional<std::string> sha256) { digests.settle(st, std::move(sha256)); });
        stream_.reset();
    }

private:
    void startStream()
    {
        Fd copy = Sys::tryDup(fd_);
        // The hash has not been moved yet, so it carries on with this piece; the next piece tries
        // for a descriptor again.
        if (!copy)
            return;  // no descriptor to spare: this file is hashed on the spot
        stream_ = std::make_unique<HashPool::Stream>(HashPool::instance(), std::move(copy), std::move(sha_), bytes_);
    }

    UploadDigests& digests_;
    int fd_;
    Sha256 sha_;
    std::unique_ptr<HashPool::Stream> stream_;
    long long bytes_ = 0;
};

}  // namespace

// The eviction in record() needs at least 2: a single entry is its own middle and would never be
// dropped, and an empty map has no middle at all.
UploadDigests::UploadDigests(size_t capacity) : capacity_(std::max<size_t>(capacity, 2)) {}

UploadDigests& UploadDigests::instance()
{
    static UploadDigests digests;
    return digests;
}

std::unique_ptr<UploadTap> UploadDigests::tap(const String&, int fd) { return std::make_unique<HashingTap>(*this, fd); }

std::optional<std::string> UploadDigests::lookup(const struct stat& st) const
{
    std::unique_lock<std::mutex> guard(lock_);
    // Waiting releases the lock, so settle() can get in. Only a pending digest of this very file
    // holds the caller up.
    settled_.wait(guard, [&] { return !expected_.contains(Key{st.st_dev, st.st_ino}); });
    auto found = entries_.find(Key{st.st_dev, st.st_ino});
    if (found == entries_.end())
        return std::nullopt;
    const Entry& entry = found->second;
    // A stale entry counts as unknown but stays in the map until it is overwritten or evicted.
    if (entry.size != st.st_size || !sameTime(entry.mtime, st.st_mtim) || !sameTime(entry.ctime, st.st_ctim))
        return std::nullopt;
    return entry.sha256;
}

void UploadDigests::record(const struct stat& st, std::string sha256)
{
    std::lock_guard<std::mutex> guard(lock_);
    if (entries_.size() >= capacity_) {
        std::vector<unsigned long long> serials;
        serials.reserve(entries_.size());
        for (const auto& [key, entry] : entries_)
            serials.push_back(entry.serial);
        // Finds the median serial without a full sort. With serials 1 to 4 the cut is 3, so 1 and
        // 2 go and the newer half stays.
        auto middle = serials.begin() + static_cast<long>(serials.size() / 2);
        std::nth_element(serials.begin(), middle, serials.end());
        unsigned long long cut = *middle;
        std::erase_if(entries_, [cut](const auto& item) { return item.second.serial < cut; });
    }
    // Recording the same inode again replaces its entry and gives it a new serial, so it counts as
    // new for the eviction.
    entries_[Key{st.st_dev, st.st_ino}] = Entry{st.st_size, st.st_mtim, st.st_ctim, std::move(sha256), ++serial_};
}

void UploadDigests::expect(const struct stat& st)
{
    std::lock_guard<std::mutex> guard(lock_);
    // A count, not a flag: if the same file is announced twice, lookups wait until both have been
    // settled.
    ++expected_[Key{st.st_dev, st.st_ino}];
}

void UploadDigests::settle(const struct stat& st, std::optional<std::string> sha256)
{
    // Recorded before the announcement is withdrawn, so a woken lookup finds the digest. It is
    // done outside the lock because record() takes the same non-recursive mutex.
    if (sha256)
        record(st, std::move(*sha256));
    {
        std::lock_guard<std::mutex> guard(lock_);
        auto found = expected_.find(Key{st.st_dev, st.st_ino});
        if (found != expected_.end() && --found->second <= 0)
            expected_.erase(found);
    }
    // Waiters for different files share this one condition, so all are woken and each checks its
    // own key.
    settled_.notify_all();
}

size_t UploadDigests::size() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return entries_.size();
}
