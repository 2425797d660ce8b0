#pragma once

#include <dirent.h>

#include <optional>

// An open directory (opendir), closed by its owner. Entries come back in the
// order of the file system, without "." and "..".
class Dir {
public:
    // Throws "opendir <path>: <errno text>".
    explicit Dir(const char* path);
    // nullopt when the directory cannot be opened (errno set).
    static std::optional<Dir> tryOpen(const char* path);

    Dir(const Dir&) = delete;
    Dir& operator=(const Dir&) = delete;
    Dir(Dir&& other) noexcept;
    Dir& operator=(Dir&& other) noexcept;
    ~Dir();

    // The next entry, or nullptr after the last one. The entry stays valid
    // until the next call on this object.
    const struct dirent* next();

private:
    explicit Dir(DIR* dir) noexcept : dir_(dir) {}
    DIR* dir_ = nullptr;
};
