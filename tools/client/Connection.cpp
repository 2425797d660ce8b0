/*
 * Opens a TCP connection, hands its descriptor to ClientTls::wrap, and then moves bytes over
 * whatever descriptor comes back. Outgoing data goes straight to the socket in sendAll(). Incoming
 * data is collected by fill() in buffer_, from which readLine() cuts single lines and readAll()
 * takes everything. An end of input, a timeout and an interrupted read come back as Read values,
 * while other socket errors are thrown as ClientError. Waits are measured against a fixed
 * deadline, so repeated wake-ups do not extend them.
 */
#include "Connection.h"
#include "ClientTls.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "ExitCode.h"
#include "Interrupt.h"

namespace {

using Clock = std::chrono::steady_clock;

// Turns a deadline into a timeout for poll(). A deadline already past gives 0, so poll() checks
// once and returns at once instead of taking a negative value as "wait for ever"; the upper cap
// keeps the cast to int in range.
int remainingMs(Clock::time_point deadline)
{
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left < 0 ? 0 : static_cast<int>(left > 1000000 ? 1000000 : left);
}

// A non-blocking connect to one address, finished within the deadline; the error
// text is left in reason on failure.
int connectOne(const addrinfo& ai, Clock::time_point deadline, std::string& reason)
{
    int fd = ::socket(ai.ai_family, ai.ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai.ai_protocol);
    if (fd < 0) {
        reason = std::strerror(errno);
        return -1;
    }
    int rc = ::connect(fd, ai.ai_addr, ai.ai_addrlen);
    if (rc != 0 && errno != EINPROGRESS && errno != EINTR) {
        reason = std::strerror(errno);
        ::close(fd);
        return -1;
    }
    // The connect is still under way here, also after EINTR, so it is waited for with poll() and
    // not called again.
    if (rc != 0) {
        for (;;) {
            pollfd p{fd, POLLOUT, 0};
            int n = ::poll(&p, 1, remainingMs(deadline));
            if (n < 0 && errno == EINTR && Interrupt::pending() > 0) {
                ::close(fd);
                throw ClientError(exitCancelled, "cancelled");
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                reason = n == 0 ? "no answer in time" : std::strerror(errno);
                ::close(fd);
                return -1;
            }
            break;
        }
        // Being writable only says that the attempt has ended. SO_ERROR tells whether it
        // succeeded; without this check a refused connection would be returned as a good one.
        int error = 0;
        socklen_t len = sizeof error;
        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len);
        if (error != 0) {
            reason = std::strerror(error);
            ::close(fd);
            return -1;
        }
    }
    // Back to blocking mode: sendAll() has no handling for EAGAIN and relies on send() waiting for
    // room.
    int flags = ::fcntl(fd, F_GETFL);
    ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    int on = 1;
    // Command lines are small and each waits for its reply.
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    // A writer may wait many minutes for a disc without a word on the line.
    ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    return fd;
}

}  // namespace

Connection Connection::open(const ServerAddress& address, std::chrono::milliseconds timeout)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    std::string port = std::to_string(address.port);
    int rc = ::getaddrinfo(address.host.c_str(), port.c_str(), &hints, &list);
    if (rc != 0)
        throw ClientError(exitConnection, "cannot find the server " + address.host + ": " + ::gai_strerror(rc));
    // One deadline covers all addresses, and the name lookup before it is not counted. With a
    // timeout of 10 s, a first address that fails after 4 s leaves 6 s for the rest.
    Clock::time_point deadline = Clock::now() + timeout;
    // Each failed address overwrites this, so the message reports the last one tried.
    std::string reason = "no address";
    int fd = -1;
    for (addrinfo* ai = list; ai != nullptr && fd < 0; ai = ai->ai_next)
        fd = connectOne(*ai, deadline, reason);
    ::freeaddrinfo(list);
    if (fd < 0)
        throw ClientError(exitConnection, "cannot connect to " + address.text() + ": " + reason);
    return Connection(ClientTls::wrap(fd, address.host, timeout));
}

Connection::Connection(Connection&& other) noexcept
    : fd_(other.fd_), buffer_(std::move(other.buffer_)), ended_(other.ended_)
{
    // Without this both objects would close the same descriptor, and the second close could hit an
    // unrelated one opened in between.
    other.fd_ = -1;
}

Connection& Connection::operator=(Connection&& other) noexcept
{
    // Assigning to itself must do nothing, or close() would drop the very descriptor that is to be
    // kept.
    if (this != &other) {
        close();
        fd_ = other.fd_;
        buffer_ = std::move(other.buffer_);
        ended_ = other.ended_;
        other.fd_ = -1;
    }
    return *this;
}

Connection::~Connection()
{
    close();
}

void Connection::close()
{
    // Resetting fd_ makes a second call harmless, which matters because the destructor calls this
    // again after an explicit close().
    if (fd_ >= 0) {
        // Not repeated on EINTR: on Linux the descriptor is gone either way.
        ::close(fd_);
        fd_ = -1;
    }
}

void Connection::sendAll(const char* data, size_t size)
{
    if (fd_ < 0)
        throw ClientError(exitConnection, "the connection to the server is closed");
    while (size > 0) {
        // MSG_NOSIGNAL turns a write to a broken connection into an EPIPE error, which is thrown
        // below, instead of a SIGPIPE.
        ssize_t n = ::send(fd_, data, size, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) {
                if (Interrupt::pending() > 0)
                    throw ClientError(exitCancelled, "cancelled");
                continue;
            }
            throw ClientError(exitConnection, std::string("the connection to the server broke: ") + std::strerror(errno));
        }
        // send() may accept only part of the data: if it takes 1000 of 1500 bytes, the next round
        // sends the last 500.
        data += n;
        size -= static_cast<size_t>(n);
        if (Interrupt::pending() > 0)
            throw ClientError(exitCancelled, "cancelled");
    }
}

Connection::Read Connection::fill(Clock::time_point deadline, bool forever, bool interruptible)
{
    // Nothing more can arrive after the end of input. Lines already in buffer_ are still
    // delivered, because readLine() searches the buffer before it calls this.
    if (ended_ || fd_ < 0)
        return Read::Closed;
    for (;;) {
        // Checked before every poll(), so a press made before the wait began is noticed, as is one
        // that made poll() fail with EINTR.
        if (interruptible && Interrupt::pending() > 0)
            return Read::Interrupted;
        pollfd p[2] = {{fd_, POLLIN, 0}, {Interrupt::fd(), POLLIN, 0}};
        // The interrupt pipe is watched only on request and only if it exists; otherwise poll()
        // sees just the socket.
        nfds_t count = interruptible && Interrupt::fd() >= 0 ? 2 : 1;
        int n = ::poll(p, count, forever ? -1 : remainingMs(deadline));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw ClientError(exitConnection, std::string("poll: ") + std::strerror(errno));
        }
        if (n == 0)
            return Read::Timeout;
        if (p[0].revents == 0)
            continue;  // only the interrupt pipe; checked at the top
        char chunk[16384];
        ssize_t got = ::recv(fd_, chunk, sizeof chunk, 0);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            // A reset by the server counts as an ordinary end of input, so the caller gets Closed
            // and not an exception.
            if (errno == ECONNRESET) {
                ended_ = true;
                return Read::Closed;
            }
            throw ClientError(exitConnection, std::string("reading from the server: ") + std::strerror(errno));
        }
        if (got == 0) {
            ended_ = true;
            return Read::Closed;
        }
        buffer_.append(chunk, static_cast<size_t>(got));
        return Read::Line;
    }
}

Connection::Read Connection::readLine(std::string& line, std::chrono::milliseconds timeout, bool interruptible)
{
    bool forever = timeout.count() < 0;
    Clock::time_point deadline = Clock::now() + (forever ? std::chrono::milliseconds(0) : timeout);
    for (;;) {
        // One recv() may bring several lines or part of one. From "OK\r\nabc" this returns "OK"
        // and keeps "abc" in buffer_ until its LF arrives, in this call or a later one.
        size_t lf = buffer_.find('\n');
        if (lf != std::string::npos) {
            line = buffer_.substr(0, lf);
            buffer_.erase(0, lf + 1);
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            return Read::Line;
        }
        Read r = fill(deadline, forever, interruptible);
        if (r != Read::Line)
            return r;
    }
}

std::string Connection::readAll(std::chrono::milliseconds timeout)
{
    Clock::time_point deadline = Clock::now() + timeout;
    // Closed and Timeout both end the loop, so the caller gets whatever has arrived and cannot
    // tell a complete text from one cut off by the time limit.
    while (fill(deadline, false, false) == Read::Line) {
    }
    std::string all;
    all.swap(buffer_);
    return all;
}
