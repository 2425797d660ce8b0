/*
 * File-system helpers on path strings: trimming, creating and removing directories, and looking up
 * a program in PATH. They report failure through return values and throw nothing of their own;
 * makeDirs reports nothing at all. Directories are made with mode 0700, parents before children.
 */
#include "lang/Path.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

// The foundation sits below the I/O layer, so these few file-system calls are made
// here directly. None of them is interrupted by signals on local file systems.

bool Path::instanceOf(const char* className) const {
    return (className != nullptr && std::strcmp(className, "Path") == 0) || String::instanceOf(className);
}

Path& Path::normalize() {
    std::size_t end = str().size();
    // Stops at one character so that the root survives: "/a//" becomes "/a", "///" becomes "/".
    while (end > 1 && str()[end - 1] == '/') {
        --end;
    }
    if (end != str().size()) {
        String::operator=(str().substr(0, end));
    }
    return *this;
}

namespace {
bool exists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

// Creates the directory unless it is there already; false when it is missing and
// cannot be made.
bool makeDirectory(const std::string& path) {
    if (path.empty() || exists(path)) {
        return true;
    }
    // EEXIST counts as success because another process may create the directory after the check
    // above.
    return ::mkdir(path.c_str(), 0700) == 0 || errno == EEXIST;
}

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

// Depth first, since rmdir takes only empty directories. The first failure ends the walk, and what
// was removed until then stays removed.
int removeTree(const std::string& path) {
    struct stat st;
    // lstat does not follow symbolic links, so a link is unlinked itself and its target stays
    // untouched.
    if (::lstat(path.c_str(), &st) != 0) {
        return -1;
    }
    if (!S_ISDIR(st.st_mode)) {
        return ::unlink(path.c_str());
    }
    {
        // The enclosing block closes the directory before rmdir runs.
        std::unique_ptr<DIR, DirCloser> dir(::opendir(path.c_str()));
        if (!dir) {
            return -1;
        }
        while (true) {
            // readdir returns null both at the end and on an error; only errno, cleared
            // beforehand, tells them apart.
            errno = 0;
            struct dirent* entry = ::readdir(dir.get());
            if (entry == nullptr) {
                if (errno != 0) {
                    return -1;
                }
                break;
            }
            if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) {
                continue;
            }
            if (removeTree(path + "/" + entry->d_name) != 0) {
                return -1;
            }
        }
    }
    return ::rmdir(path.c_str());
}
}  // namespace

bool Path::mkdirs() const {
    const std::string& path = str();
    // The search starts at 1 to skip a leading slash: "/a/b" makes "/a" here and "/a/b" in the
    // final call.
    for (std::size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
        // "a//b" has an empty component: its prefix is the same directory again.
        if (!makeDirectory(path.substr(0, slash))) {
            return false;
        }
    }
    return makeDirectory(path);
}

String Path::findInPath() const {
    const std::string& name = str();
    const char* searchPath = std::getenv("PATH");
    if (name.empty() || name.find('/') != std::string::npos || searchPath == nullptr) {
        return String(name);
    }
    std::string entries(searchPath);
    std::size_t start = 0;
    while (true) {
        std::size_t colon = entries.find(':', start);
        std::string entry = entries.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
        // An empty PATH entry means the current directory, so the bare name is tried.
        std::string candidate = entry.empty() ? name : entry + "/" + name;
        if (exists(candidate)) {
            return String(candidate);
        }
        if (colon == std::string::npos) {
            return String(name);
        }
        start = colon + 1;
    }
}

int Path::removeRecursively() const {
    return removeTree(str());
}

// Creates only the directories before the last slash: "/a/b/file" makes "/a" and "/a/b". Only the
// first 1023 characters are considered.
void makeDirs(const char* path) {
    if (path == nullptr) {
        return;
    }
    std::string text(path, strnlen(path, 1023));
    for (std::size_t slash = text.find('/', 1); slash != std::string::npos; slash = text.find('/', slash + 1)) {
        ::mkdir(text.substr(0, slash).c_str(), 0700);
    }
}
