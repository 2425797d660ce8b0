/*
 * Serves bytes from the range position_ to limit_ of a buffer and turns to the descriptor when
 * that range is empty. Single-byte reads refill through readMore; block reads bypass the buffer
 * unless a mark is set, since reset can only return to bytes still buffered. Before either kind of
 * read the hook runs, then the deadline wait, so held-back output leaves before the stream blocks.
 */
#include "io/BufferedInputStream.h"

#include <sys/socket.h>

#include <algorithm>
#include <cstring>

#include "io/Sys.h"
#include "lang/Exception.h"

BufferedInputStream::BufferedInputStream(int fd, int capacity)
    : fd_(fd),
      buffer_(new unsigned char[static_cast<size_t>(capacity > 0 ? capacity : 4096)]),
      capacity_(capacity > 0 ? capacity : 4096)
{
}

int BufferedInputStream::readMore()
{
    if (mark_ < 0 || position_ - mark_ > markLimit_) {
        mark_ = -1;
        limit_ = position_ = 0;
    } else if (mark_ > 0) {
        // Bytes since the mark move to the front to make room behind them. With mark_ 100 and
        // position_ and limit_ both 300, 200 bytes move, position_ and limit_ become 200 and mark_
        // 0.
        std::memmove(buffer_.get(), buffer_.get() + mark_, static_cast<size_t>(limit_ - mark_));
        position_ -= mark_;
        limit_ -= mark_;
        mark_ = 0;
    }
    // Never read into zero room: that would look like the end of input.
    if (limit_ == capacity()) {
        mark_ = -1;
        limit_ = position_ = 0;
    }

    beforeDescriptor();
    waitForData();
    ssize_t n = Sys::tryRead(fd_, buffer_.get() + limit_, static_cast<size_t>(capacity() - limit_));
    if (n <= 0)
        return -1;
    limit_ += static_cast<int>(n);
    return buffer_[position_++];
}

size_t BufferedInputStream::read(unsigned char* buffer, size_t size)
{
    size_t n = 0;
    while (n < size) {
        if (position_ < limit_) {
            size_t part = std::min(size - n, static_cast<size_t>(limit_ - position_));
            std::memcpy(buffer + n, buffer_.get() + position_, part);
            position_ += static_cast<int>(part);
            n += part;
            continue;
        }
        // read may take in a whole buffer for this one byte; the next rounds then copy the rest
        // with memcpy.
        if (mark_ >= 0) {
            // A mark needs the bytes in the buffer: refill it.
            int c = read();
            if (c < 0)
                break;
            buffer[n++] = static_cast<unsigned char>(c);
            continue;
        }
        beforeDescriptor();
        waitForData();
        ssize_t got = Sys::tryRead(fd_, buffer + n, size - n);
        if (got <= 0)
            break;
        n += static_cast<size_t>(got);
    }
    return n;
}

void BufferedInputStream::mark(int readLimit)
{
    if (readLimit < 0)
        readLimit = 0;
    // The cap keeps the sum below within int.
    if (readLimit > (1 << 30))
        readLimit = 1 << 30;
    int wanted = readLimit + 1024;
    if (capacity() < wanted) {
        std::unique_ptr<unsigned char[]> bigger(new unsigned char[static_cast<size_t>(wanted)]);
        // Bytes keep their indexes in the bigger buffer, so position_ and limit_ stay right.
        std::memcpy(bigger.get(), buffer_.get(), static_cast<size_t>(limit_));
        buffer_ = std::move(bigger);
        capacity_ = wanted;
    }
    mark_ = position_;
    markLimit_ = readLimit;
}

int BufferedInputStream::reset()
{
    if (mark_ < 0)
        return 0;
    // A result above markLimit_ tells the caller that the position did not move. After a
    // successful return the mark stays set and can be used again.
    int n = position_ - mark_;
    if (n > markLimit_)
        mark_ = -1;
    else
        position_ = mark_;
    return n;
}

bool BufferedInputStream::available(int timeoutMs)
{
    if (position_ < limit_)
        return true;
    beforeDescriptor();
    // Input that is there already is read at once, saving the wait and the read's own
    // wait after it (a socket's request usually comes with the connection).
    if (timeoutMs != 0 && mark_ < 0) {
        // Nothing is unread and no mark is set, so the old bytes can be overwritten.
        limit_ = position_ = 0;
        ssize_t n = ::recv(fd_, buffer_.get(), static_cast<size_t>(capacity_), MSG_DONTWAIT);
        if (n > 0) {
            limit_ = static_cast<int>(n);
            return true;
        }
        if (n == 0)
            return true;  // the end of input, which a read meets again
    }
    // A recv that failed, for lack of data or because the descriptor is no socket, ends up here
    // too.
    return Sys::waitReadable(fd_, timeoutMs) != 0;
}

void BufferedInputStream::waitForData()
{
    if (!deadline_)
        return;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline_ - std::chrono::steady_clock::now());
    // The cast to milliseconds truncates, so less than one millisecond left counts as passed.
    if (left.count() <= 0 || Sys::waitReadable(fd_, static_cast<int>(std::min<long long>(left.count(), 1 << 30))) == 0)
        throw Exception(ErrorKind::timeout, "timeout");
}
