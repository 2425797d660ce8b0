#pragma once

#include <atomic>
#include <functional>

#include "lang/String.h"

class HTTPRequest;
class PageBuilders;
class PrintWriter;
class Socket;
class StringBuffer;

// Answers a GET or HEAD request that HTTPServer::run has let through, from the files
// of the web root (the configuration directory). Files ending in ".html" or ".jnlp"
// are templates: the language variant is loaded, placeholders and markers are filled
// with live values, the shared head, header and footer are inserted and "<i18n>" keys
// translated. Every other file is sent as it is. Template files and message tables
// are kept between requests and read again once a stat, made at most once a second,
// shows them changed (FileCache).
class PageServer {
public:
    // Requests of "/status.html" since start; the first one shows 1.
    static std::atomic<int> statusPageCounter;

    // Who builds the live fragments; nullptr (the default) leaves their markers and
    // the About page's file as they are. The builders must outlive their use.
    static void setBuilders(PageBuilders* builders);
    static PageBuilders* builders();

    // Neither is owned; out writes to the socket's connection.
    PageServer(Socket& socket, PrintWriter& out) : socket_(socket), out_(out) {}

    // Sends the page or file the URI names (a directory's "index.html"), only its head
    // for HEAD, then calls answered (when given: the connection may end there, before
    // the log line is made) and logs the access line at level 1. Throws Exception
    // "Cannot open <path>" when a needed file cannot be opened, a builder's exception,
    // and "timeout" when the peer takes nothing.
    void servePage(HTTPRequest& request, const std::function<void()>& answered = nullptr);

    // "/status.html?interval=<n>": n, and the URI becomes "/status.html"; else 0.
    // Only digits count; the value stops growing at maxInterval.
    static int takeInterval(HTTPRequest& request);
    static constexpr int maxInterval = 1000000;

    // The template at path filled for the request, made step by step.
    static StringBuffer buildPage(HTTPRequest& request, const String& path, int interval);
    // The same text, taken from a view kept from an earlier request made of the same
    // (the number of a status page view excepted) where there is one.
    static StringBuffer viewPage(HTTPRequest& request, const String& path, int interval);

private:
    Socket& socket_;
    PrintWriter& out_;
};
