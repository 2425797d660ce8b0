#include "io/ServerSocket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <thread>

#include "io/Sys.h"
#include "lang/Exception.h"
#include "lang/Log.h"

ServerSocket::ServerSocket(int port) : ServerSocket(port, Options()) {}

ServerSocket::ServerSocket(int port, const Options& options) : port_(port)
{
    fd_ = Sys::trySocket(AF_INET, SOCK_STREAM, 0);
    if (!fd_)
        throw Exception("socket() failed");

    if (Sys::trySetIntOption(fd_.get(), SOL_SOCKET, SO_REUSEADDR, 1)) {
        Log::get().log(1, "SO_REUSEADDR activated");
    } else {
        int err = errno;
        Log::get().log(1, emptyString.append("set SO_REUSEADDR: errno = ").append(err).append(" <")
                              .append(Sys::errorText(err)).append(">"));
    }

    struct sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    if (inet_pton(AF_INET, options.address.c_str(), &address.sin_addr) != 1)
        throw Exception(emptyString.append("cannot bind socket to port ").append(port));

    for (int attempt = 1;; ++attempt) {
        if (::bind(fd_.get(), reinterpret_cast<const struct sockaddr*>(&address), sizeof address) == 0)
            break;
        if (attempt >= options.bindAttempts)
            throw Exception(emptyString.append("cannot bind socket to port ").append(port));
        std::this_thread::sleep_for(options.retryDelay);
    }

    // A backlog of 5 makes bursts of page requests wait a second for a SYN retry.
    if (::listen(fd_.get(), listenBacklog) != 0)
        throw Exception("listen() failed");
    // Replies are short lines that wait for nothing else: without this, the last line
    // of a reply waits for the peer's delayed acknowledgement. Accepted sockets take
    // the option over from the listener.
    Sys::trySetIntOption(fd_.get(), IPPROTO_TCP, TCP_NODELAY, 1);
}

void ServerSocket::setAcceptWait(std::chrono::milliseconds wait)
{
    if (!Socket::setReceiveTimeout(fd_.get(), static_cast<int>(wait.count()))) {
        int err = errno;
        throw Exception("setsockopt SO_RCVTIMEO: %s", Sys::errorText(err).c_str());
    }
    acceptWaits_ = wait.count() > 0;
}

void ServerSocket::noteShortage(int err)
{
    std::lock_guard<std::mutex> guard(shortageLock_);
    shortage_.store(true, std::memory_order_relaxed);
    if (shortageLogged_)
        return;
    // Soon after a logged end, the connections taken meanwhile may have used up what
    // came free: that is still the same shortage unless it lasts.
    const auto now = std::chrono::steady_clock::now();
    if (shortageEnded_ && now - *shortageEnded_ < shortageSettle)
        return;
    shortageLogged_ = true;
    Log::get().log(1, emptyString.append("accept() on port ").append(port_).append(": ")
                          .append(Sys::errorText(err)).append(", waiting"));
}

void ServerSocket::endShortage()
{
    if (!shortage_.load(std::memory_order_relaxed))
        return;
    std::lock_guard<std::mutex> guard(shortageLock_);
    if (!shortage_.load(std::memory_order_relaxed))
        return;
    shortage_.store(false, std::memory_order_relaxed);
    if (!shortageLogged_)
        return;
    shortageLogged_ = false;
    shortageEnded_ = std::chrono::steady_clock::now();
    Log::get().log(1, emptyString.append("accepting connections on port ").append(port_).append(" again"));
}

std::unique_ptr<Socket> ServerSocket::accept(int interruptFd)
{
    for (;;) {
        if (interruptFd >= 0) {
            struct pollfd fds[2] = {{fd_.get(), POLLIN, 0}, {interruptFd, POLLIN, 0}};
            if (::poll(fds, 2, -1) > 0 && fds[1].revents != 0)
                return nullptr;
        }
        if (std::unique_ptr<Socket> socket = acceptOnce())
            return socket;
    }
}

std::unique_ptr<Socket> ServerSocket::acceptOnce()
{
    struct sockaddr_storage peer {};
    socklen_t length = sizeof peer;
    Fd connection = Sys::tryAccept(fd_.get(), reinterpret_cast<struct sockaddr*>(&peer), &length);
    if (connection) {
        if (delayMs_.load(std::memory_order_relaxed) != 0)
            delayMs_.store(0, std::memory_order_relaxed);
        endShortage();
        if (acceptWaits_)
            Socket::setReceiveTimeout(connection.get(), 0);
        auto socket = std::make_unique<Socket>(std::move(connection));
        if (Sys::Peer from = Sys::peerOf(peer); from.ipv4)
            socket->setPeerName(String(std::move(from.address)));
        return socket;
    }
    int err = errno;
    switch (err) {
    // The accept wait ran out.
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
        return nullptr;
    // A connection that failed between the handshake and accept is the
    // peer's problem, not the listener's: wait for the next one.
    case ECONNABORTED:
    case EPROTO:
    case ENETDOWN:
    case ENOPROTOOPT:
    case EHOSTDOWN:
    case ENONET:
    case EHOSTUNREACH:
    case EOPNOTSUPP:
    case ENETUNREACH:
        return nullptr;
    // Out of descriptors or memory: the connections that end give them back. The
    // waiting connections stay queued meanwhile; logged once per shortage.
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM: {
        noteShortage(err);
        const int delay = std::min(std::max(delayMs_.load(std::memory_order_relaxed) * 2, 10),
                                   static_cast<int>(maxResourceDelay.count()));
        delayMs_.store(delay, std::memory_order_relaxed);
        std::this_thread::sleep_for(std::chrono::milliseconds(delay));
        return nullptr;
    }
    default:
        throw Exception(emptyString.append("accept() failed on port ").append(port_));
    }
}
