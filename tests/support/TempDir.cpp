/*
 * Creates a uniquely named folder for a test, offers file helpers relative to it and deletes the
 * tree at the end. The helpers build their paths with file(), so path_ must be set by the
 * constructor first; makeDir and write both rely on makeDirectories for missing parents.
 */
#include "TempDir.h"

#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace {

int removeEntry(const char* path, const struct stat*, int, struct FTW*)
{
    ::remove(path);
    // A non-zero result would stop the walk, so one entry that cannot be removed does not keep the
    // rest.
    return 0;
}

}  // namespace

bool makeDirectories(const std::string& path)
{
    // The search starts at 1 to skip a leading slash. For "/a/b" the prefixes are "/a" and then,
    // with slash at npos, the whole path. EEXIST is accepted because the upper folders usually
    // exist already.
    for (std::size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        std::string prefix = path.substr(0, slash);
        if (!prefix.empty() && ::mkdir(prefix.c_str(), 0755) != 0 && errno != EEXIST)
            return false;
        if (slash == std::string::npos)
            return true;
    }
}

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TempDir::TempDir(const std::string& prefix)
{
    const char* base = std::getenv("TMPDIR");
    // No dot in the folder's name: the web's language variants of a file without an
    // ending are named at the last dot of the whole path.
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/" + prefix + "-XXXXXX";
    // mkdtemp replaces the X characters in place, so it needs a writable array with its own
    // terminating NUL.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (::mkdtemp(name.data()) == nullptr)
        throw std::runtime_error("mkdtemp " + pattern + " failed");
    path_ = name.data();
}

// FTW_DEPTH visits a folder after its contents, as remove only deletes empty folders. FTW_PHYS
// keeps the walk from following symbolic links out of the tree.
TempDir::~TempDir()
{
    ::nftw(path_.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
}

std::string TempDir::file(const std::string& name) const
{
    return path_ + "/" + name;
}

std::string TempDir::makeDir(const std::string& name) const
{
    std::string path = file(name);
    if (!makeDirectories(path))
        throw std::runtime_error("cannot create " + path);
    return path;
}

std::string TempDir::write(const std::string& name, const std::string& text, int mode) const
{
    std::string path = file(name);
    std::size_t slash = path.rfind('/');
    makeDirectories(path.substr(0, slash));
    // The umask can reduce this mode, and an existing file keeps its old one; the fchmod after
    // writing sets the requested bits in both cases.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0)
        throw std::runtime_error("cannot create " + path);
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n <= 0) {
            ::close(fd);
            throw std::runtime_error("cannot write " + path);
        }
        done += static_cast<std::size_t>(n);
    }
    ::fchmod(fd, static_cast<mode_t>(mode));
    ::close(fd);
    return path;
}

std::string TempDir::read(const std::string& name) const
{
    return readFile(file(name));
}

bool TempDir::exists(const std::string& name) const
{
    struct stat info {};
    // lstat looks at the entry itself, so a symbolic link with no target still exists here.
    return ::lstat(file(name).c_str(), &info) == 0;
}
