// A temporary folder for one test, removed with its contents afterwards.
#pragma once

#include <cstdlib>
#include <fcntl.h>
#include <ftw.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

// Owns the folder: the constructor makes it and the destructor deletes the tree. Copying is
// deleted because two owners would remove the same path.
class Scratch {
public:
    Scratch()
    {
        const char* tmp = std::getenv("TMPDIR");
        // An empty TMPDIR counts as unset. mkdtemp overwrites the six X in place, so the pattern
        // has to be a writable string.
        std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/zorvel-burn-test.XXXXXX";
        char* made = ::mkdtemp(pattern.data());
        // An empty path_ records that mkdtemp failed, and the destructor then removes nothing.
        path_ = made != nullptr ? made : "";
    }
    ~Scratch()
    {
        // FTW_DEPTH visits contents before their folder, which remove needs empty; FTW_PHYS keeps
        // the walk from following symbolic links out of the tree.
        if (!path_.empty())
            ::nftw(path_.c_str(), [](const char* p, const struct stat*, int, FTW*) { return ::remove(p); }, 16,
                   FTW_DEPTH | FTW_PHYS);
    }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;

    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

    // Makes one level per pass: "a/b" creates "a", then "a/b". A level that exists already is no
    // obstacle.
    std::string dir(const std::string& name) const
    {
        std::string p = path_;
        size_t at = 0;
        while (at != std::string::npos) {
            size_t slash = name.find('/', at);
            p = path_ + "/" + name.substr(0, slash);
            ::mkdir(p.c_str(), 0755);
            at = slash == std::string::npos ? slash : slash + 1;
        }
        return p;
    }

    std::string write(const std::string& name, const std::string& content, long long mtime = 1000000000) const
    {
        size_t slash = name.rfind('/');
        if (slash != std::string::npos)
            dir(name.substr(0, slash));
        std::string p = file(name);
        int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd >= 0) {
            [[maybe_unused]] ssize_t n = ::write(fd, content.data(), content.size());
            ::close(fd);
        }
        // The time is set after the content, since writing would change it again.
        touch(name, mtime);
        return p;
    }

    void touch(const std::string& name, long long mtime) const
    {
        timespec times[2] = {{static_cast<time_t>(mtime), 0}, {static_cast<time_t>(mtime), 0}};
        ::utimensat(AT_FDCWD, file(name).c_str(), times, AT_SYMLINK_NOFOLLOW);
    }

private:
    std::string path_;
};
