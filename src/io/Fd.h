#pragma once

#include <unistd.h>

// Move-only owner of one file descriptor. The descriptor is closed exactly once,
// by the destructor, reset() or close(). close(2) is never repeated after EINTR:
// on Linux the descriptor is already released by then, and a retry could close
// a descriptor another thread has just been given.
class Fd {
public:
    Fd() noexcept = default;
    explicit Fd(int fd) noexcept : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    Fd(Fd&& other) noexcept : fd_(other.release()) {}
    Fd& operator=(Fd&& other) noexcept
    {
        if (this != &other)
            reset(other.release());
        return *this;
    }
    ~Fd() { close(); }

    int get() const noexcept { return fd_; }
    bool valid() const noexcept { return fd_ >= 0; }
    explicit operator bool() const noexcept { return valid(); }

    // Gives up ownership without closing; the caller closes the result.
    int release() noexcept
    {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }

    // Closes the current descriptor (if any) and takes ownership of fd.
    void reset(int fd = -1) noexcept
    {
        int old = fd_;
        fd_ = fd;
        if (old >= 0 && old != fd)
            ::close(old);
    }

    // Closes the descriptor; returns close's result (0 when none was held).
    int close() noexcept
    {
        int old = release();
        return old >= 0 ? ::close(old) : 0;
    }

private:
    int fd_ = -1;
};
