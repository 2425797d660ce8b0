#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>

// Buffered byte input from a descriptor it does not own. The buffer holds 4096
// bytes and grows only when mark asks for more look-back.
class BufferedInputStream {
public:
    explicit BufferedInputStream(int fd, int capacity = 4096);
    BufferedInputStream(const BufferedInputStream&) = delete;
    BufferedInputStream& operator=(const BufferedInputStream&) = delete;

    // The next byte (0-255); -1 at the end of input or on a read error.
    int read() { return position_ < limit_ ? buffer_[position_++] : readMore(); }
    // The next byte as read gives it, without taking it: it waits for input alike.
    int peek()
    {
        if (position_ < limit_)
            return buffer_[position_];
        const int c = readMore();
        if (c >= 0)
            --position_;
        return c;
    }
    // Takes the byte that peek returned.
    void skip() { ++position_; }
    // Up to size bytes: what is buffered first, then straight from the descriptor.
    // Fewer only at the end of input or on a read error.
    size_t read(unsigned char* buffer, size_t size);
    // Remembers the current position for reset, valid while no more than
    // readLimit bytes are read after it.
    void mark(int readLimit);
    // Returns to the mark; returns the number of bytes read since the mark, 0 when
    // no mark was set. When more than the limit were read, the mark is dropped and
    // the position stays.
    int reset();
    // True at once when unread bytes are buffered; otherwise waits up to
    // timeoutMs for the descriptor to become readable (the end of input counts as
    // readable) and returns false only when the time is up. A failed wait answers true.
    bool available(int timeoutMs);

    // From now on every read that must wait for the descriptor waits at most until
    // the deadline, and throws Exception "timeout" when it has passed; nullopt ends it.
    void setDeadline(std::optional<std::chrono::steady_clock::time_point> deadline) { deadline_ = deadline; }

    // Called each time the stream is about to read from (or wait for) the descriptor
    // because nothing is buffered: output held back for the peer goes out first.
    void setBeforeDescriptor(std::function<void()> hook) { beforeDescriptor_ = std::move(hook); }
    // The bytes buffered and not read yet.
    int buffered() const { return limit_ - position_; }

    int getFd() const { return fd_; }
    int capacity() const { return capacity_; }

private:
    // read when nothing is buffered: fills the buffer first.
    int readMore();
    // Throws "timeout" when a deadline is set and nothing arrives before it.
    void waitForData();

    void beforeDescriptor()
    {
        if (beforeDescriptor_)
            beforeDescriptor_();
    }

    std::optional<std::chrono::steady_clock::time_point> deadline_;
    std::function<void()> beforeDescriptor_;
    int fd_;
    // Not cleared when made: only what a read filled in is ever looked at.
    std::unique_ptr<unsigned char[]> buffer_;
    int capacity_;
    int limit_ = 0;
    int position_ = 0;
    int mark_ = -1;
    int markLimit_ = 0;
};
