/*
 * Opens a disc or an image by path and reads it by absolute byte offset. The file type decides
 * whether open() treats the path as a drive, which it gives time to load, and how it finds the
 * size. Reading uses pread, so no file position is kept and reads can come in any order.
 */
#include "Medium.h"

#include "Fatal.h"

#include <cdio/cdio.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>

namespace {

// Errors a drive reports while it loads the disc it was just given.
bool mayStillBeLoading(int error)
{
    return error == ENOMEDIUM || error == EBUSY || error == EIO || error == EAGAIN;
}

}  // namespace

Medium::Medium(std::string path, UniqueFd fd, bool drive, uint64_t size)
    : path_(std::move(path)), fd_(std::move(fd)), drive_(drive), size_(size)
{
}

Medium Medium::open(const std::string& path)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        throw Fatal(format("cannot open %s: %s", path.c_str(), std::strerror(errno)));
    bool drive = S_ISBLK(st.st_mode) || S_ISCHR(st.st_mode);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int fd;
    for (;;) {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0)
            break;
        int error = errno;
        if (error == EINTR)
            continue;
        // A plain file fails at once. A drive is tried again every second while its error may
        // pass, until the 60 seconds are over; the steady clock keeps that span true if the system
        // time is changed.
        if (!drive || !mayStillBeLoading(error) || std::chrono::steady_clock::now() > deadline)
            throw Fatal(format("cannot open %s: %s", path.c_str(), std::strerror(error)));
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    // From here on the descriptor is closed even if a later step throws.
    UniqueFd owner(fd);
    uint64_t size = 0;
    // stat gives no usable size for a block device, so the kernel is asked instead; if that fails,
    // 0 stands for unknown.
    if (S_ISREG(st.st_mode))
        size = static_cast<uint64_t>(st.st_size);
    else if (S_ISBLK(st.st_mode) && ::ioctl(fd, BLKGETSIZE64, &size) != 0)
        size = 0;
    return Medium(path, std::move(owner), drive, size);
}

size_t Medium::read(uint64_t offset, void* buffer, size_t len, int* error) const
{
    *error = 0;
    size_t done = 0;
    while (done < len) {
        // pread may deliver less than was asked for, so the loop continues behind what has
        // arrived.
        ssize_t n = ::pread(fd_.get(), static_cast<char*>(buffer) + done, len - done,
                            static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            *error = errno;
            break;
        }
        if (n == 0)
            break;
        done += static_cast<size_t>(n);
    }
    return done;
}

void Medium::limitSpeed(int speed) const
{
    if (!drive_ || speed <= 0)
        return;
    std::unique_ptr<CdIo_t, void (*)(CdIo_t*)> cd(cdio_open(path_.c_str(), DRIVER_DEVICE),
                                                   cdio_destroy);
    if (cd)
        cdio_set_speed(cd.get(), speed);
}
