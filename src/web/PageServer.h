#pragma once

class HTTPRequest;
class PrintWriter;
class Socket;

// Answers a GET or HEAD request that HTTPServer::run has let through, from the
// files of the web root. For now every file, templates included, is sent as it is.
class PageServer {
public:
    // Neither is owned; out writes to the socket's connection.
    PageServer(Socket& socket, PrintWriter& out) : socket_(socket), out_(out) {}

    // Sends the file the URI names (a directory's "index.html"), only its head for
    // HEAD, and writes the access line. Throws Exception "Cannot open <path>" when
    // the file cannot be opened, and "timeout" when the peer takes nothing.
    void servePage(HTTPRequest& request);

private:
    Socket& socket_;
    PrintWriter& out_;
};
