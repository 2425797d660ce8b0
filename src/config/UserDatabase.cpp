/*
 * Translates between names and numeric ids through the reentrant calls of the system's user and
 * group databases. All four functions go through lookUp, which owns the buffer and hands back only
 * the extracted value. A miss becomes nullopt when looking for an id, and the id in decimal when
 * looking for a name.
 */
#include "config/UserDatabase.h"

#include <grp.h>
#include <pwd.h>

#include <cerrno>
#include <vector>

namespace {
// Runs one reentrant look-up, growing the buffer while the entry does not fit, and
// takes what is needed from the entry while its buffer still exists.
template <typename Entry, typename Lookup, typename Extract>
auto lookUp(Lookup lookup, Extract extract) -> std::optional<decltype(extract(std::declval<const Entry&>()))> {
    std::vector<char> buffer(1024);
    while (true) {
        Entry entry;
        Entry* result = nullptr;
        int rc = lookup(&entry, buffer.data(), buffer.size(), &result);
        // ERANGE means that the buffer was too small. It doubles from 1024 bytes up to 1 MiB (1u
        // << 20); an ERANGE at that size counts as a failed look-up, which bounds the loop.
        if (rc == ERANGE && buffer.size() < (1u << 20)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        // An unknown name or id can come back as rc 0 with a null result, so both have to be
        // tested before entry is read.
        if (rc != 0 || result == nullptr) {
            return std::nullopt;
        }
        return extract(entry);
    }
}
}  // namespace

std::optional<uid_t> UserDatabase::userId(const String& name) {
    return lookUp<struct passwd>(
        [&](struct passwd* e, char* buf, size_t size, struct passwd** r) { return getpwnam_r(name.c_str(), e, buf, size, r); },
        [](const struct passwd& e) { return e.pw_uid; });
}

std::optional<gid_t> UserDatabase::groupId(const String& name) {
    return lookUp<struct group>(
        [&](struct group* e, char* buf, size_t size, struct group** r) { return getgrnam_r(name.c_str(), e, buf, size, r); },
        [](const struct group& e) { return e.gr_gid; });
}

String UserDatabase::userName(uid_t uid) {
    std::optional<String> name = lookUp<struct passwd>(
        [&](struct passwd* e, char* buf, size_t size, struct passwd** r) { return getpwuid_r(uid, e, buf, size, r); },
        [](const struct passwd& e) { return String(e.pw_name); });
    return name ? *name : String::valueOf(static_cast<unsigned long>(uid));
}

String UserDatabase::groupName(gid_t gid) {
    std::optional<String> name = lookUp<struct group>(
        [&](struct group* e, char* buf, size_t size, struct group** r) { return getgrgid_r(gid, e, buf, size, r); },
        [](const struct group& e) { return String(e.gr_name); });
    return name ? *name : String::valueOf(static_cast<unsigned long>(gid));
}
