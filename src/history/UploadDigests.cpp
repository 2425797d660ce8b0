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

// Small files are hashed on the spot; from this size on the pool hashes the rest
// while the connection goes on receiving.
constexpr long long inlineBytes = 256 * 1024;

class HashingTap : public UploadTap {
public:
    explicit HashingTap(UploadDigests& digests) : digests_(digests) {}

    void piece(const void* data, size_t length) override
    {
        bytes_ += static_cast<long long>(length);
        if (!stream_ && bytes_ > inlineBytes)
            stream_ = std::make_unique<HashPool::Stream>(HashPool::instance(), std::move(sha_));
        if (stream_)
            stream_->add(data, length);
        else
            sha_.update(data, length);
    }

    void finished(const String& path) override
    {
        struct stat st;
        // A write that failed half-way left bytes the hash has not seen: the sizes
        // then differ and the file is read again when a manifest needs it.
        if (!Sys::tryLstat(path.c_str(), st) || !S_ISREG(st.st_mode) || st.st_size != bytes_)
            return;
        digests_.record(st, stream_ ? stream_->finish() : sha_.finishHex());
    }

private:
    UploadDigests& digests_;
    Sha256 sha_;
    std::unique_ptr<HashPool::Stream> stream_;
    long long bytes_ = 0;
};

}  // namespace

UploadDigests::UploadDigests(size_t capacity) : capacity_(std::max<size_t>(capacity, 2)) {}

UploadDigests& UploadDigests::instance()
{
    static UploadDigests digests;
    return digests;
}

std::unique_ptr<UploadTap> UploadDigests::tap(const String&) { return std::make_unique<HashingTap>(*this); }

std::optional<std::string> UploadDigests::lookup(const struct stat& st) const
{
    std::lock_guard<std::mutex> guard(lock_);
    auto found = entries_.find(Key{st.st_dev, st.st_ino});
    if (found == entries_.end())
        return std::nullopt;
    const Entry& entry = found->second;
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
        auto middle = serials.begin() + static_cast<long>(serials.size() / 2);
        std::nth_element(serials.begin(), middle, serials.end());
        unsigned long long cut = *middle;
        std::erase_if(entries_, [cut](const auto& item) { return item.second.serial < cut; });
    }
    entries_[Key{st.st_dev, st.st_ino}] = Entry{st.st_size, st.st_mtim, st.st_ctim, std::move(sha256), ++serial_};
}

size_t UploadDigests::size() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return entries_.size();
}
