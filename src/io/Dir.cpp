/*
 * Wraps an opendir handle that next walks through and the destructor closes; a null dir_ marks an
 * object whose handle was moved away, for which next returns nullptr.
 */
#include "io/Dir.h"

#include <cerrno>
#include <cstring>

#include "io/Sys.h"
#include "lang/Exception.h"

Dir::Dir(const char* path) : dir_(::opendir(path))
{
    if (dir_ == nullptr) {
        // Saved first, since building the message could change errno.
        int err = errno;
        throw Exception("opendir %s: %s", path, Sys::errorText(err).c_str());
    }
}

std::optional<Dir> Dir::tryOpen(const char* path)
{
    DIR* dir = ::opendir(path);
    if (dir == nullptr)
        return std::nullopt;
    return Dir(dir);
}

Dir::Dir(Dir&& other) noexcept : dir_(other.dir_) { other.dir_ = nullptr; }

Dir& Dir::operator=(Dir&& other) noexcept
{
    if (this != &other) {
        // The handle held so far would leak if it were just overwritten.
        if (dir_ != nullptr)
            ::closedir(dir_);
        dir_ = other.dir_;
        other.dir_ = nullptr;
    }
    return *this;
}

Dir::~Dir()
{
    if (dir_ != nullptr)
        ::closedir(dir_);
}

const struct dirent* Dir::next()
{
    if (dir_ == nullptr)
        return nullptr;
    for (;;) {
        const struct dirent* entry = ::readdir(dir_);
        if (entry == nullptr)
            return nullptr;
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            return entry;
    }
}
