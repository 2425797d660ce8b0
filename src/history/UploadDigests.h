#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "spool/UploadTap.h"

// The SHA-256 of every file uploaded since start-up, computed while the store wrote
// it (a large file by the hash pool, which may finish a little after the upload), so
// that a manifest need not read the file again. An entry is keyed by the
// file's device and inode and is only believed while its size, modification and
// change times are still those seen when the upload ended: anything that touched the
// file since (another upload, a chmod) changes its ctime. Thread-safe.
class UploadDigests {
public:
    // At most this many files are remembered; the oldest half goes when it is full.
    explicit UploadDigests(size_t capacity = 200000);

    static UploadDigests& instance();

    // A tap that hashes one upload (fd: its file, readable) and records it at its end.
    std::unique_ptr<UploadTap> tap(const String& path, int fd);
    // The digest recorded for the file st describes, if it still holds; waits while
    // that file's digest is still being computed.
    std::optional<std::string> lookup(const struct stat& st) const;
    void record(const struct stat& st, std::string sha256);
    // The digest of the file st describes is on its way: lookups of it wait until
    // settle() brings it (nullopt: there is none after all).
    void expect(const struct stat& st);
    void settle(const struct stat& st, std::optional<std::string> sha256);
    size_t size() const;

private:
    struct Key {
        dev_t dev;
        ino_t ino;
        bool operator==(const Key&) const = default;
    };
    struct KeyHash {
        size_t operator()(const Key& k) const { return std::hash<unsigned long long>()(k.ino * 1000003ULL ^ k.dev); }
    };
    struct Entry {
        off_t size;
        struct timespec mtime;
        struct timespec ctime;
        std::string sha256;
        unsigned long long serial;
    };

    const size_t capacity_;
    mutable std::mutex lock_;  // guards everything below
    mutable std::condition_variable settled_;
    std::unordered_map<Key, Entry, KeyHash> entries_;
    std::unordered_map<Key, int, KeyHash> expected_;  // digests on their way, per file
    unsigned long long serial_ = 0;
};
