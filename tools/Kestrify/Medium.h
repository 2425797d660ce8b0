#pragma once

#include "UniqueFd.h"

#include <cstddef>
#include <cstdint>
#include <string>

// One side of a comparison read as a sequence of bytes: a disc in a drive,
// the virtual drive's medium file, an image file or a master disc.
class Medium {
public:
    static constexpr uint32_t blockSize = 2048;

    // Throws Fatal when the path cannot be opened. A drive that is still
    // spinning up after the tray was closed gets some time.
    static Medium open(const std::string& path);

    const std::string& path() const { return path_; }
    bool isDrive() const { return drive_; }
    // Bytes, or 0 when a drive cannot tell.
    uint64_t size() const { return size_; }
    int fd() const { return fd_.get(); }

    // Reads up to len bytes at offset: fewer only at the end of the medium or
    // on a read error, which is then left in *error (otherwise 0).
    size_t read(uint64_t offset, void* buffer, size_t len, int* error) const;

    // Best effort: slows a drive down for reading; ignored for files.
    void limitSpeed(int speed) const;

private:
    Medium(std::string path, UniqueFd fd, bool drive, uint64_t size);

    std::string path_;
    UniqueFd fd_;
    bool drive_;
    uint64_t size_;
};
