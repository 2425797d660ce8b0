#pragma once

#include "lang/String.h"

// A file-system path. Construction removes trailing "/" but never the first
// character, so "/" stays "/".
class Path : public String {
public:
    Path() = default;
    Path(const char* path) : String(path) { normalize(); }
    Path(const std::string& path) : String(path) { normalize(); }
    Path(const String& path) : String(path) { normalize(); }
    Path(String&& path) : String(std::move(path)) { normalize(); }

    bool instanceOf(const char* className) const override;

    // Removes trailing "/" again, after the path was changed.
    Path& normalize();

    // Creates every missing directory of the path from the root down, mode 0700.
    // Fails (false) as soon as a missing directory cannot be created.
    bool mkdirs() const;
    // A name without "/" is looked up in the directories of PATH (an empty entry means
    // the name itself); the first candidate that exists is returned. Otherwise the
    // path is returned unchanged.
    String findInPath() const;
    // Deletes a file, or a directory with everything below it; symbolic links are
    // removed, not followed. Returns 0, or -1 (errno set) from the first call that failed.
    int removeRecursively() const;
};

// Creates the directories named by every prefix of the path that ends just before a
// "/" (for a file path: its parent directories), mode 0700. Failures are ignored.
// Only the first 1023 characters of the path are looked at.
void makeDirs(const char* path);
inline void makeDirs(const String& path) { makeDirs(path.c_str()); }
