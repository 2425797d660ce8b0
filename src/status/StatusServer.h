#pragma once

#include "io/Thread.h"
#include "lang/String.h"

class Socket;

// The status port: every request on statusPortNo is redirected to the main port
// ("http://<host>:<portNo>"), whose "/" is the status page. One thread answers the
// requests one after the other.
class StatusServer : public Thread {
public:
    // A client that has sent nothing after this long is dropped, so that an idle
    // connection cannot hold the one thread.
    static constexpr int requestWaitMs = 10000;
    // Binding the status port is given up after this many attempts one second apart;
    // the main port is served either way.
    static constexpr int bindAttempts = 5;

    StatusServer() = default;

    // Opens the port and serves it; returns only when the port cannot be opened.
    void run() override;

    // Reads the one request of the connection and answers it with the redirect.
    // Throws the parse errors of the request, "timeout" for a silent client, and the
    // configuration's lookup errors for portNo.
    static void serveRequest(Socket& socket);

    // "http://" + host + ":" + port.
    static String redirectURL(const String& host, int port);
};
