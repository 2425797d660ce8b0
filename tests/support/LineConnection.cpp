/*
 * Buffers a descriptor's input and hands it out as lines under a deadline. readLine takes lines
 * from buffer_ and calls fill only while no LF is there; readReply repeats readLine up to a final
 * line, and command puts a send in front of that. fill is the one place that reads the descriptor,
 * and it records why input stopped: ended_ sticks across calls, while the next readLine or
 * waitClosed clears timedOut_.
 */
#include "LineConnection.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

LineConnection::LineConnection(int fd) : fd_(fd)
{
}

LineConnection::LineConnection(LineConnection&& other) noexcept
    : fd_(other.fd_), buffer_(std::move(other.buffer_)), ended_(other.ended_), timedOut_(other.timedOut_)
{
    // The destructor of the moved-from object then finds -1 and leaves the descriptor to its new
    // owner.
    other.fd_ = -1;
}

LineConnection& LineConnection::operator=(LineConnection&& other) noexcept
{
    if (this != &other) {
        close();
        fd_ = other.fd_;
        other.fd_ = -1;
        buffer_ = std::move(other.buffer_);
        ended_ = other.ended_;
        timedOut_ = other.timedOut_;
    }
    return *this;
}

LineConnection::~LineConnection()
{
    close();
}

void LineConnection::close()
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

void LineConnection::shutdownWrite()
{
    ::shutdown(fd_, SHUT_WR);
}

void LineConnection::send(const std::string& bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        // A socket may take only part of the bytes, so done moves on by n. MSG_NOSIGNAL turns a
        // vanished peer into an error return instead of a SIGPIPE that would end the test program.
        ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            throw std::runtime_error("send failed");
        done += static_cast<std::size_t>(n);
    }
}

bool LineConnection::fill(std::chrono::steady_clock::time_point deadline)
{
    if (ended_)
        return false;
    for (;;) {
        // Recomputed on each round, so an interrupted poll does not extend the deadline. The cast
        // drops fractions: less than 1 ms left counts as timed out.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            timedOut_ = true;
            return false;
        }
        struct pollfd entry {fd_, POLLIN, 0};
        int ready = ::poll(&entry, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready == 0) {
            timedOut_ = true;
            return false;
        }
        char chunk[4096];
        ssize_t n = ::read(fd_, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ended_ = true;
            return false;
        }
        buffer_.append(chunk, static_cast<std::size_t>(n));
        return true;
    }
}

std::optional<std::string> LineConnection::readLine(Timeout timeout)
{
    timedOut_ = false;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        std::size_t end = buffer_.find('\n');
        if (end != std::string::npos) {
            std::string line = buffer_.substr(0, end);
            buffer_.erase(0, end + 1);
            return line;
        }
        if (!fill(deadline))
            return std::nullopt;
    }
}

bool LineConnection::isFinal(const std::string& line)
{
    return line.rfind("OK ", 0) == 0 || line.rfind("ERR ", 0) == 0;
}

std::vector<std::string> LineConnection::readReply(Timeout timeout)
{
    std::vector<std::string> lines;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        auto left = std::chrono::duration_cast<Timeout>(deadline - std::chrono::steady_clock::now());
        // A zero time-out still yields lines already in buffer_, because readLine searches there
        // before it calls fill.
        std::optional<std::string> line = readLine(left.count() > 0 ? left : Timeout(0));
        if (!line)
            return lines;
        lines.push_back(*line);
        if (isFinal(*line))
            return lines;
    }
}

std::vector<std::string> LineConnection::command(const std::string& line, Timeout timeout)
{
    sendLine(line);
    return readReply(timeout);
}

bool LineConnection::waitClosed(Timeout timeout)
{
    timedOut_ = false;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (fill(deadline)) {
    }
    return ended_;
}
