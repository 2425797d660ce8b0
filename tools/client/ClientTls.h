// TLS for the client: the server's certificate is checked against the system's
// trusted authorities, or only against a certificate file the user names. The
// encrypted connection is relayed through a local socket pair, so that the rest of
// the client reads and writes a plain descriptor.
#pragma once

#include <chrono>
#include <string>

namespace ClientTls {

// Called once from main: on, and the certificate (PEM, a CA or the server's own) to
// trust instead of the system's authorities (empty: the system's).
void configure(bool enabled, const std::string& trustFile);
bool enabled();

// The connected TCP socket fd, after the handshake and the check of the certificate
// against host, as a plain descriptor; fd is taken over. Without TLS fd itself.
// Throws ClientError(exitConnection) "TLS with HOST failed: REASON".
int wrap(int fd, const std::string& host, std::chrono::milliseconds timeout);

}  // namespace ClientTls
