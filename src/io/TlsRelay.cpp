/*
 * Ends TLS for one connection, so that the code handling it sees an ordinary socket. run does the
 * handshake, makes a socket pair, hands one end to starter_ and copies bytes between the other end
 * and the TLS connection. One thread serves both directions on non-blocking descriptors: a round
 * moves what it can and then sleeps in poll. toLocal and toRemote hold what one side has sent and
 * the other has not taken yet.
 */
#include "io/TlsRelay.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <string>

#include "io/Sys.h"
#include "io/TlsContext.h"
#include "lang/Exception.h"
#include "lang/Log.h"

namespace {

constexpr std::size_t pieceSize = 16384;
// Bytes held for a side that does not take them yet, before the other side waits.
constexpr std::size_t holdLimit = 262144;
// A relay with nothing to do looks again after this long.
constexpr int idleMs = 600000;

struct SslDeleter {
    void operator()(SSL* ssl) const { SSL_free(ssl); }
};

// Waits for what the failed call needs; false on timeout or a failed wait.
bool waitFor(int fd, int sslError, std::chrono::steady_clock::time_point deadline)
{
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0)
        return false;
    pollfd p{fd, static_cast<short>(sslError == SSL_ERROR_WANT_WRITE ? POLLOUT : POLLIN), 0};
    return Sys::poll(&p, 1, static_cast<int>(left.count())) > 0;
}

// One deadline covers the whole handshake, so a peer that sends a byte now and then cannot extend
// it. After a timeout the log may say "unknown error", as OpenSSL need not have queued one.
bool handshake(SSL* ssl, int fd)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(TlsRelay::handshakeMs);
    for (;;) {
        int result = SSL_accept(ssl);
        if (result == 1)
            return true;
        int error = SSL_get_error(ssl, result);
        if ((error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) || !waitFor(fd, error, deadline)) {
            Log::get().log(2, emptyString.append("TLS handshake failed: ").append(TlsContext::lastError()));
            return false;
        }
    }
}

}  // namespace

TlsRelay::TlsRelay(const TlsContext& context, std::unique_ptr<Socket> connection, Starter starter)
    : context_(context), connection_(std::move(connection)), starter_(std::move(starter))
{
}

TlsRelay::~TlsRelay() = default;

void TlsRelay::run()
{
    const int net = connection_->getFd();
    std::unique_ptr<SSL, SslDeleter> ssl(SSL_new(context_.get()));
    if (!ssl || SSL_set_fd(ssl.get(), net) != 1)
        return;
    // Must come before the handshake: on a blocking socket SSL_accept would wait by itself and the
    // deadline would not be looked at.
    Sys::setNonBlocking(net, true);
    if (!handshake(ssl.get(), net))
        return;

    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        Log::get().log(1, emptyString.append("TLS: socketpair: ").append(Sys::errorText(errno)));
        return;
    }
    Fd local(pair[0]);
    int err = starter_(std::make_unique<Socket>(Fd(pair[1])));
    if (err != 0) {
        Log::get().log(1, emptyString.append("cannot start a thread for a TLS connection: ").append(Sys::errorText(err)));
        return;
    }
    Sys::setNonBlocking(local.get(), true);

    std::string toLocal, toRemote;
    bool remoteDone = false;  // the TLS peer closed or failed
    bool localDone = false;   // the connection handling closed its end
    bool localShut = false;
    bool sslShut = false;
    bool writeWaitsForOutput = false;
    char piece[pieceSize];
    for (;;) {
        // Reads until OpenSSL asks for more, since poll cannot see bytes it has already taken from
        // net. The limit is tested before a read, so toLocal can reach 262143 + 16384 = 278527
        // bytes.
        while (!remoteDone && toLocal.size() < holdLimit) {
            int n = SSL_read(ssl.get(), piece, sizeof piece);
            if (n > 0) {
                toLocal.append(piece, static_cast<std::size_t>(n));
                continue;
            }
            int error = SSL_get_error(ssl.get(), n);
            if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE)
                remoteDone = true;
            break;
        }
        while (!toLocal.empty()) {
            // MSG_NOSIGNAL turns a closed other end into EPIPE instead of a signal that would by
            // default end the process.
            ssize_t n = Sys::trySend(local.get(), toLocal.data(), toLocal.size(), MSG_NOSIGNAL);
            if (n > 0) {
                toLocal.erase(0, static_cast<std::size_t>(n));
                continue;
            }
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                break;
            toLocal.clear();
            localDone = true;
        }
        // The handling side gets its end of input only after the last byte held for it.
        if (remoteDone && toLocal.empty() && !localShut) {
            ::shutdown(local.get(), SHUT_WR);
            localShut = true;
        }
        // Reads only when toRemote is empty, so at most one piece is held and the rest waits in
        // the socket pair. This also keeps the bytes unchanged for an SSL_write that must be
        // repeated.
        if (!localDone && toRemote.empty()) {
            ssize_t n = Sys::tryRead(local.get(), piece, sizeof piece);
            if (n > 0)
                toRemote.assign(piece, static_cast<std::size_t>(n));
            else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK))
                localDone = true;
        }
        writeWaitsForOutput = false;
        while (!toRemote.empty() && !remoteDone) {
            int n = SSL_write(ssl.get(), toRemote.data(), static_cast<int>(toRemote.size()));
            if (n > 0) {
                toRemote.erase(0, static_cast<std::size_t>(n));
                continue;
            }
            int error = SSL_get_error(ssl.get(), n);
            if (error == SSL_ERROR_WANT_WRITE)
                writeWaitsForOutput = true;
            else if (error != SSL_ERROR_WANT_READ)
                remoteDone = true;
            break;
        }
        // Once the TLS peer is gone, output is still read and dropped, so that the handling side
        // does not hang on a full socket.
        if (remoteDone)
            toRemote.clear();
        if (localDone && toRemote.empty()) {
            // Sends the closing alert and does not wait for the peer's.
            if (!sslShut && !remoteDone)
                SSL_shutdown(ssl.get());
            sslShut = true;
            break;
        }
        if (remoteDone && localShut && localDone)
            break;

        pollfd fds[2] = {{net, 0, 0}, {local.get(), 0, 0}};
        if (!remoteDone && toLocal.size() < holdLimit)
            fds[0].events |= POLLIN;
        if (writeWaitsForOutput)
            fds[0].events |= POLLOUT;
        if (!localDone && toRemote.empty())
            fds[1].events |= POLLIN;
        // Asked for only with data in hand: an idle socket is usually writable, and poll would
        // return at once.
        if (!toLocal.empty())
            fds[1].events |= POLLOUT;
        try {
            Sys::poll(fds, 2, idleMs);
        } catch (const Exception& e) {
            Log::get().log(1, e.message());
            break;
        }
    }
}
