#include "io/Socket.h"

#include <sys/socket.h>
#include <sys/time.h>

#include <cerrno>

#include "io/Sys.h"
#include "lang/Exception.h"

Socket::Socket(Fd fd, std::chrono::milliseconds drainTime)
    : fd_(std::move(fd)),
      input_(std::make_unique<BufferedInputStream>(fd_.get(), 4096)),
      peerName_("unknown"),
      drainTime_(drainTime)
{
}

Socket::~Socket()
{
    input_.reset();
    close();
}

void Socket::close()
{
    if (!fd_)
        return;
    // Nothing unread and no drain: the close alone ends the connection cleanly.
    if (closeAtOnce_) {
        fd_.close();
        return;
    }
    ::shutdown(fd_.get(), SHUT_WR);

    // Each wait is at most the drain time, and so is the whole drain: a peer that
    // keeps sending must not hold the connection's thread forever.
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + drainTime_;
    char discard[4096];
    for (;;) {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            break;
        // A failed wait ends the drain too: a read after it might block without limit.
        if (Sys::waitReadable(fd_.get(), static_cast<int>(left)) <= 0)
            break;
        if (Sys::tryRead(fd_.get(), discard, sizeof discard) <= 0)
            break;
    }
    fd_.close();
}

bool Socket::sendWithoutWaiting(const char* data, size_t size)
{
    ssize_t n = Sys::trySend(fd_.get(), data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
    return n >= 0 && static_cast<size_t>(n) == size;
}

const String& Socket::getPeerName()
{
    // A connection's peer does not change: once known, the system is not asked again.
    if (peerKnown_)
        return peerName_;
    if (auto peer = Sys::peer(fd_.get()); peer && peer->ipv4) {
        peerName_ = peer->address;
        peerKnown_ = true;
    }
    return peerName_;
}

bool Socket::setReceiveTimeout(int fd, int timeoutMs)
{
    timeval limit{};
    limit.tv_sec = timeoutMs / 1000;
    limit.tv_usec = (timeoutMs % 1000) * 1000;
    return ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit) == 0;
}

void Socket::setKeepAlive(int fd)
{
    if (!Sys::trySetIntOption(fd, SOL_SOCKET, SO_KEEPALIVE, 1)) {
        int err = errno;
        throw Exception("setsockopt SO_KEEPALIVE: %s", Sys::errorText(err).c_str());
    }
}
