#pragma once

#include <memory>

#include "lang/String.h"

class HTTPRequest;
class Socket;

// Serves the one HTTP request of a connection on which the peer spoke first: a page
// for GET and HEAD, 404 for a refused URI, the writer protocol for "QRLP", 501 for
// anything else, 414 for a request line of 1024 bytes or more. A request that cannot
// be parsed otherwise is not answered.
class HTTPServer {
public:
    // The writer-protocol session for a "QRLP" request: greets the client and runs
    // its commands until the session ends. The web server sits beside the protocol
    // code, not above it, so start-up installs the session entry here.
    using ProtocolSession = void (*)(Socket& socket);
    static void setProtocolSession(ProtocolSession session);

    // The socket stays owned by the connection; its descriptor is never closed here.
    explicit HTTPServer(Socket& socket) : socket_(socket) {}
    ~HTTPServer() = default;
    HTTPServer(const HTTPServer&) = delete;
    HTTPServer& operator=(const HTTPServer&) = delete;

    // One request parsed from the socket's buffered input. Throws the parse errors
    // of HTTPRequest.
    std::unique_ptr<HTTPRequest> readRequest();
    // The same within headTimeoutMs for the whole head: throws Exception "timeout"
    // when the head is not complete by then.
    std::unique_ptr<HTTPRequest> readHead();

    // How long a client may take for its whole request head.
    static constexpr int headTimeoutMs = 10000;

    // Serves the request. Parse errors and failed writes (Exception "timeout")
    // leave it; a failing page is answered with 404.
    void run();

    // The connection thread's entry: runs a server on the socket.
    static void serve(Socket& socket);

    // The URI with runs of "/" collapsed and "." segments removed from its path (the
    // part before "?"), so that every spelling of a file name is checked as one. A
    // URI that does not begin with "/" is returned as it is.
    static String canonicalURI(const String& uri);
    // Whether a canonical URI must not be served: it holds "..", does not begin with
    // "/", or names the accounts, the configuration (other than "/config.html"),
    // the export folder, the message tables, or the configuration file by its own name
    // (configFileName, without its directory; empty for none).
    static bool isRefused(const String& uri, const String& configFileName);

private:
    // The fixed rewrites: the applet page for old browsers, "/" to the status page.
    void rewriteURI(HTTPRequest& request);

    Socket& socket_;
};
