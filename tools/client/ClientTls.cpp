/*
 * Puts TLS between the client and the server while the rest of the client goes on using a plain
 * descriptor. configure() stores the settings in unlocked globals, so it has to run before wrap()
 * is called. wrap() checks the certificate during a handshake with a time limit, then starts a
 * detached thread running relay() and returns one end of a socket pair. From then on the thread
 * owns the TLS object, the network socket and the other end, and the caller owns only the
 * descriptor it got.
 */
#include "ClientTls.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "ExitCode.h"

namespace {

bool tlsOn = false;
std::string trustPath;

std::string opensslError()
{
    // Takes the oldest queued error and drops the rest, so that a later failure does not report
    // leftovers. An empty queue means OpenSSL itself recorded no error.
    unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0)
        return "connection closed";
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return text;
}

// Closes fd because wrap() has taken it over. It does not return, so callers free their SSL
// objects first.
[[noreturn]] void fail(int fd, const std::string& host, const std::string& reason)
{
    ::close(fd);
    throw ClientError(exitConnection, "TLS with " + host + " failed: " + reason);
}

void setBlocking(int fd, bool blocking)
{
    int flags = ::fcntl(fd, F_GETFL);
    ::fcntl(fd, F_SETFL, blocking ? flags & ~O_NONBLOCK : flags | O_NONBLOCK);
}

// Moves bytes between the TLS connection and the local end until both are done.
void relay(SSL* ssl, int net, int local)
{
    setBlocking(net, false);
    setBlocking(local, false);
    std::string toLocal, toRemote;
    bool remoteDone = false, localDone = false, localShut = false;
    char piece[16384];
    for (;;) {
        // The limit is tested before each read, so toLocal holds at most 262143 + 16384 bytes. A
        // slow local reader thus holds the server back instead of filling memory.
        while (!remoteDone && toLocal.size() < 262144) {
            int n = SSL_read(ssl, piece, sizeof piece);
            if (n > 0) {
                toLocal.append(piece, static_cast<size_t>(n));
                continue;
            }
            int e = SSL_get_error(ssl, n);
            // An orderly close by the server ends up here just like a broken connection.
            if (e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE)
                remoteDone = true;
            break;
        }
        while (!toLocal.empty()) {
            // MSG_NOSIGNAL turns a closed local end into an error return; otherwise SIGPIPE could
            // end the whole client.
            ssize_t n = ::send(local, toLocal.data(), toLocal.size(), MSG_NOSIGNAL);
            if (n > 0) {
                toLocal.erase(0, static_cast<size_t>(n));
                continue;
            }
            if (n < 0 && (errno == EAGAIN || errno == EINTR))
                break;
            toLocal.clear();
            localDone = true;
        }
        // The end of data is passed on only after the last bytes, so the local reader gets
        // everything before it sees the end.
        if (remoteDone && toLocal.empty() && !localShut) {
            ::shutdown(local, SHUT_WR);
            localShut = true;
        }
        // Only one piece waits for the server at a time, so SSL_write is repeated with the same
        // bytes, as OpenSSL requires.
        if (!localDone && toRemote.empty()) {
            ssize_t n = ::read(local, piece, sizeof piece);
            if (n > 0)
                toRemote.assign(piece, static_cast<size_t>(n));
            else if (n == 0 || (errno != EAGAIN && errno != EINTR))
                localDone = true;
        }
        bool wantsOutput = false;
        while (!toRemote.empty() && !remoteDone) {
            int n = SSL_write(ssl, toRemote.data(), static_cast<int>(toRemote.size()));
            if (n > 0) {
                toRemote.erase(0, static_cast<size_t>(n));
                continue;
            }
            int e = SSL_get_error(ssl, n);
            if (e == SSL_ERROR_WANT_WRITE)
                wantsOutput = true;
            else if (e != SSL_ERROR_WANT_READ)
                remoteDone = true;
            break;
        }
        // Nothing more can be sent to the server, and leftover bytes would keep the end condition
        // below from being met.
        if (remoteDone)
            toRemote.clear();
        if ((localDone && toRemote.empty()) || (remoteDone && localShut && localDone))
            break;
        // Each descriptor is polled only for what the loop can use now; asking to read into a full
        // buffer would make poll() return at once, again and again. A timeout just starts another
        // round.
        pollfd fds[2] = {{net, 0, 0}, {local, 0, 0}};
        if (!remoteDone && toLocal.size() < 262144)
            fds[0].events |= POLLIN;
        if (wantsOutput)
            fds[0].events |= POLLOUT;
        if (!localDone && toRemote.empty())
            fds[1].events |= POLLIN;
        if (!toLocal.empty())
            fds[1].events |= POLLOUT;
        if (::poll(fds, 2, 600000) < 0 && errno != EINTR)
            break;
    }
    SSL_shutdown(ssl);
    // SSL_set_fd does not give the descriptor to the SSL object, so net is closed separately.
    SSL_free(ssl);
    ::close(net);
    ::close(local);
}

}  // namespace

void ClientTls::configure(bool enabled, const std::string& trustFile)
{
    // Naming a certificate file turns TLS on by itself.
    tlsOn = enabled || !trustFile.empty();
    trustPath = trustFile;
}

bool ClientTls::enabled()
{
    return tlsOn;
}

int ClientTls::wrap(int fd, const std::string& host, std::chrono::milliseconds timeout)
{
    if (!tlsOn)
        return fd;
    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    if (context == nullptr)
        fail(fd, host, opensslError());
    SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
    // SSL_write may then return after part of the data, and a repeated call may pass the same
    // bytes at another address.
    SSL_CTX_set_mode(context, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    // With this setting an untrusted chain or a wrong name makes SSL_connect fail, so no data is
    // sent to such a server.
    SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
    int loaded = trustPath.empty() ? SSL_CTX_set_default_verify_paths(context)
                                   : SSL_CTX_load_verify_locations(context, trustPath.c_str(), nullptr);
    if (loaded != 1) {
        SSL_CTX_free(context);
        fail(fd, host, "cannot read the trusted certificates " + (trustPath.empty() ? "of the system" : trustPath));
    }
    SSL* ssl = SSL_new(context);
    SSL_CTX_free(context);  // the connection keeps its own reference
    SSL_set_fd(ssl, fd);
    SSL_set_tlsext_host_name(ssl, host.c_str());
    // The certificate must name the host (or its address) the user gave.
    X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
    // The parsed bytes are not used; parsing only tells an address from a name, which certificates
    // list in different fields.
    unsigned char address[16];
    if (::inet_pton(AF_INET, host.c_str(), address) == 1 || ::inet_pton(AF_INET6, host.c_str(), address) == 1)
        X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str());
    else
        X509_VERIFY_PARAM_set1_host(param, host.c_str(), 0);

    setBlocking(fd, false);
    // One deadline covers the whole handshake: each wait gets only the time that is left.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int result = SSL_connect(ssl);
        if (result == 1)
            break;
        int error = SSL_get_error(ssl, result);
        long left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if ((error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) || left <= 0) {
            // A rejected certificate also shows up as a general TLS error, so the verification
            // result is asked first to give the clearer reason.
            long verify = SSL_get_verify_result(ssl);
            std::string reason = verify != X509_V_OK ? std::string("the server's certificate is not trusted: ") +
                                                           X509_verify_cert_error_string(verify)
                                                     : (left <= 0 ? std::string("timeout") : opensslError());
            SSL_free(ssl);
            fail(fd, host, reason);
        }
        pollfd p{fd, static_cast<short>(error == SSL_ERROR_WANT_WRITE ? POLLOUT : POLLIN), 0};
        ::poll(&p, 1, static_cast<int>(left));
    }
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        SSL_free(ssl);
        fail(fd, host, "socketpair failed");
    }
    // relay() makes only its own end non-blocking; pair[0] stays a blocking descriptor.
    std::thread(relay, ssl, fd, pair[1]).detach();
    return pair[0];
}
