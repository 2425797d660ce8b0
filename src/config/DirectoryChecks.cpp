/*
 * Judges files by the owner and mode that stat or lstat reports, without opening the files
 * themselves. Both checks recurse over the paths from entryPaths and stop at the first failure; a
 * directory that cannot be listed fails too.
 */
#include "config/DirectoryChecks.h"

#include "io/Dir.h"
#include "io/Sys.h"

#include <cstring>
#include <optional>
#include <vector>

namespace {
bool isDotEntry(const char* name) {
    return std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0;
}

// The paths of a directory's entries, read before any of them is examined, so that
// a deep tree never holds one open directory per level.
std::optional<std::vector<String>> entryPaths(const String& directory) {
    std::optional<Dir> dir = Dir::tryOpen(directory.c_str());
    if (!dir) {
        return std::nullopt;
    }
    std::vector<String> paths;
    while (const struct dirent* entry = dir->next()) {
        // Following "." or ".." would examine the same directory again or climb out of the tree.
        if (!isDotEntry(entry->d_name)) {
            paths.push_back(String(directory).append('/').append(entry->d_name));
        }
    }
    return paths;
}
}  // namespace

bool DirectoryChecks::isReadWritableTree(const String& path, uid_t uid, gid_t gid, int depth) {
    struct stat st;
    if (!Sys::tryStat(path.c_str(), st)) {
        return false;
    }
    mode_t bits;
    // Only one class of bits counts, as in the kernel: mode 0460 fails for its owner although the
    // group may read and write.
    if (st.st_uid == uid) {
        bits = (st.st_mode >> 6) & 7;
    } else if (st.st_gid == gid) {
        bits = (st.st_mode >> 3) & 7;
    } else {
        bits = st.st_mode & 7;
    }
    if ((bits & 6) != 6) {
        return false;
    }
    // The depth also ends the recursion when a followed link leads back up the tree.
    if (!S_ISDIR(st.st_mode) || depth <= 0) {
        return true;
    }
    std::optional<std::vector<String>> entries = entryPaths(path);
    if (!entries) {
        return false;
    }
    for (const String& entry : *entries) {
        if (!isReadWritableTree(entry, uid, gid, depth - 1)) {
            return false;
        }
    }
    return true;
}

bool DirectoryChecks::isOwnedTree(const String& path, uid_t uid) {
    struct stat st;
    // lstat keeps the walk inside the tree, so it needs no depth.
    if (!Sys::tryLstat(path.c_str(), st) || st.st_uid != uid) {
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        return true;
    }
    std::optional<std::vector<String>> entries = entryPaths(path);
    if (!entries) {
        return false;
    }
    for (const String& entry : *entries) {
        if (!isOwnedTree(entry, uid)) {
            return false;
        }
    }
    return true;
}
