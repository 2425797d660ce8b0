#pragma once

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "io/CoarseClock.h"
#include "io/Sys.h"
#include "lang/String.h"
#include "web/AcceptLanguage.h"

class StringBuffer;

// The page-language operations on a request's accepted languages: the language
// variant of a file, the "<i18n>" keys of a page translated from the message
// tables, and the language of the client applet's translations. Page files and
// message tables are kept between requests (FileCache) and read anew once a stat,
// made at most once a second, shows them changed. webRoot is the configuration directory.
class Translation {
public:
    Translation() = delete;

    // Tags translated in one page at most; later tags stay as they are.
    static constexpr int maxTags = 1000;

    // The whole file. Throws Exception "Cannot open <path>".
    static String readWhole(const String& path);

    // "_ll" or "_ll_CC".
    static String suffix(const AcceptLanguage::Entry& entry);
    // path with the suffix before its last "." (or at its end without one).
    static String variant(const String& path, const AcceptLanguage::Entry& entry);

    // The text of the best language variant of path, else of path itself. An entry
    // "en" (with any country) without a variant of its own stands for path itself. Throws Exception
    // "Cannot open <path>" for the file finally chosen.
    static String loadLocalized(const AcceptLanguage& languages, const String& path);
    // The same text, shared with the kept file.
    static std::shared_ptr<const std::string> localizedText(const AcceptLanguage& languages, const String& path);
    // Whether path was read as a page file (a regular file) within the last second.
    static bool isKnownPageFile(const String& path);
    // Grows whenever a page file or message table is read anew or found missing
    // anew: while it stays the same, the same requests are given the same files.
    static unsigned long long fileChanges();

    // Replaces each "<i18n>key</i18n>" by the key's text from the first table that
    // holds it: "messages_ll[_CC]" for each accepted language in order, then
    // "messages", the English table: the languages after an "en" without a table
    // of its own are passed over. A key in no table stays as plain text. Returns page.
    static StringBuffer& translate(const AcceptLanguage& languages, StringBuffer& page, const String& webRoot);
    // The same; keyHeld is set when a key looked up held the character watched.
    static StringBuffer& translate(const AcceptLanguage& languages, StringBuffer& page, const String& webRoot,
                                   char watched, bool& keyHeld);

    // When table holds an entry for the key page[keyStart, keyEnd), replaces the key
    // by the entry's value and returns true.
    static bool lookupMessage(StringBuffer& page, int keyStart, int keyEnd, const std::string& table);
    // The value of the table's first entry for key: the key at the start of a line,
    // blanks, "=", blanks, then the rest of the line with continued lines joined.
    static bool entryValue(const std::string& table, std::string_view key, std::string& value);

    // The first accepted language with an applet translation file
    // "Plovik/i18n/Messages_ll[_CC].properties", remembered with its country in
    // languages; "" when there is none.
    static String chooseLanguage(AcceptLanguage& languages, const String& webRoot);
};

// Texts of files kept with the identity of the file each was read from (device,
// inode, size, modification and change time). A kept file is handed out without a
// look at the disk for checkInterval after its last check; after that a stat
// compares the identity, and an edited or replaced file is read anew. A file that
// does not exist is remembered the same way, so that the language variants a
// browser asks for and that are not there cost no stat on every request. A file
// changed less than settleTime ago is read on every call and not kept, since a
// second change within the file system's clock tick would leave its times as they
// were; for the same reason a missing file is not remembered while its folder
// changed less than settleTime ago. The interval is never longer than settleTime.
// Value is built once from the file's text (Value(std::string&&)) and shared
// read-only. Safe for concurrent use.
template <typename Value>
class FileCache {
public:
    // Files kept at most: paths come from requests, the cache must stay small.
    static constexpr std::size_t maxFiles = 256;

    explicit FileCache(std::chrono::seconds settleTime = std::chrono::seconds(2),
                       std::chrono::milliseconds checkInterval = std::chrono::milliseconds(1000))
        : settleTime_(settleTime), checkInterval_(std::min<std::chrono::milliseconds>(checkInterval, settleTime))
    {
    }

    // The file's value; nullptr when path does not exist (stat fails). Throws
    // Exception "Cannot open <path>" when it exists but cannot be read.
    std::shared_ptr<const Value> loadIfExists(const String& path)
    {
        const auto now = Clock::now();
        std::shared_ptr<const Value> known;
        if (fresh(path, now, known))
            return known;
        struct stat info {};
        if (!statPath(path, info)) {
            rememberMissing(path, now);
            return nullptr;
        }
        return load(path, info, now);
    }

    // The file's value. Throws Exception "Cannot open <path>".
    std::shared_ptr<const Value> load(const String& path)
    {
        const auto now = Clock::now();
        std::shared_ptr<const Value> known;
        if (fresh(path, now, known)) {
            if (known)
                return known;
            // Known missing: the read throws as it always did, or finds the file just made.
            changes_.fetch_add(1, std::memory_order_acq_rel);
            return read(path);
        }
        struct stat info {};
        if (!statPath(path, info)) {
            rememberMissing(path, now);
            return read(path);
        }
        return load(path, info, now);
    }

    // Grows whenever a call hands out what it did not keep: a file read (anew), a
    // file found missing that was not known missing. While it stays the same, every
    // call since has answered as the one before it for the same path did.
    unsigned long long changes() const { return changes_.load(std::memory_order_acquire); }

    // Whether path was seen as a regular file within the check interval.
    bool isKnownFile(const String& path)
    {
        std::shared_ptr<const Value> known;
        return fresh(path, Clock::now(), known) && known != nullptr;
    }

private:
    // Checks come once a second: a coarse clock is precise enough, and cheap on every request.
    using Clock = CoarseClock;
    struct Identity {
        dev_t device;
        ino_t inode;
        off_t size;
        long long modified;  // nanoseconds
        long long changed;
        bool operator==(const Identity&) const = default;
    };
    struct Entry {
        Identity identity;
        std::shared_ptr<const Value> value;  // nullptr: the file did not exist
        Clock::time_point checked;
    };

    static std::shared_ptr<const Value> read(const String& path)
    {
        return std::make_shared<const Value>(std::string(Translation::readWhole(path).str()));
    }
    static bool statPath(const String& path, struct stat& info) { return Sys::tryStat(path.c_str(), info); }
    static long long nanoseconds(const struct timespec& t) { return t.tv_sec * 1000000000LL + t.tv_nsec; }
    static Identity identityOf(const struct stat& info)
    {
        return {info.st_dev, info.st_ino, info.st_size, nanoseconds(info.st_mtim), nanoseconds(info.st_ctim)};
    }
    // Whether a file with these times has not changed for settleTime.
    bool settled(const Identity& identity) const
    {
        const long long now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                  std::chrono::system_clock::now().time_since_epoch())
                                  .count();
        const long long limit = now - std::chrono::duration_cast<std::chrono::nanoseconds>(settleTime_).count();
        return identity.modified < limit && identity.changed < limit;
    }

    // Whether path was checked within the interval; value is then what it held
    // (nullptr: the file did not exist).
    bool fresh(const String& path, Clock::time_point now, std::shared_ptr<const Value>& value)
    {
        if (checkInterval_.count() <= 0)
            return false;
        std::shared_lock<std::shared_mutex> guard(lock_);
        auto found = entries_.find(path.str());
        if (found == entries_.end() || now - found->second.checked >= checkInterval_)
            return false;
        value = found->second.value;
        return true;
    }

    void rememberMissing(const String& path, Clock::time_point now)
    {
        {
            std::unique_lock<std::shared_mutex> guard(lock_);
            auto found = entries_.find(path.str());
            if (found != entries_.end() && !found->second.value) {
                found->second.checked = now;  // still missing: nothing changed
                return;
            }
        }
        changes_.fetch_add(1, std::memory_order_acq_rel);
        if (checkInterval_.count() <= 0)
            return;
        const std::string& text = path.str();
        const std::size_t slash = text.rfind('/');
        const std::string folder = slash == std::string::npos ? std::string(".") : text.substr(0, slash + 1);
        struct stat info {};
        if (!Sys::tryStat(folder.c_str(), info) || !settled(identityOf(info)))
            return;
        keep(path, Entry{Identity{}, nullptr, now});
    }

    void keep(const String& path, Entry entry)
    {
        std::unique_lock<std::shared_mutex> guard(lock_);
        if (entries_.size() >= maxFiles && entries_.find(path.str()) == entries_.end())
            entries_.clear();
        entries_[path.str()] = std::move(entry);
    }

    std::shared_ptr<const Value> load(const String& path, const struct stat& info, Clock::time_point now)
    {
        const Identity identity = identityOf(info);
        const bool regular = S_ISREG(info.st_mode);
        if (regular) {
            std::unique_lock<std::shared_mutex> guard(lock_);
            auto found = entries_.find(path.str());
            if (found != entries_.end() && found->second.value && found->second.identity == identity) {
                found->second.checked = now;
                return found->second.value;
            }
        }
        // The identity was taken before the read: a change during it shows on the next stat.
        changes_.fetch_add(1, std::memory_order_acq_rel);
        std::shared_ptr<const Value> value = read(path);
        if (regular && settled(identity))
            keep(path, Entry{identity, value, now});
        return value;
    }

    const std::chrono::seconds settleTime_;
    const std::chrono::milliseconds checkInterval_;
    std::shared_mutex lock_;  // guards entries_
    std::atomic<unsigned long long> changes_{0};
    std::unordered_map<std::string, Entry> entries_;
};
