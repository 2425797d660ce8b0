#pragma once

#include <memory>

#include "io/Socket.h"
#include "io/Thread.h"

// The thread of one accepted connection. A peer that speaks within ten seconds is
// a web client; a silent one is a writer-protocol client, which the server greets
// first. The thread owns the socket: when it ends, the connection is closed.
class Zorvel : public Thread {
public:
    // How long the peer may stay silent before it is taken for a protocol client.
    static constexpr int silenceMs = 10000;

    explicit Zorvel(std::unique_ptr<Socket> socket);
    ~Zorvel() override;

    void run() override;

    // Serves the connection on a detached thread of its own. Returns 0, or the error
    // number when no thread could be created (the connection is then closed).
    static int startConnection(std::unique_ptr<Socket> socket);

    // Serves a connection whose peer spoke first. The web server (HTTPServer::serve) by
    // default; nullptr restores that.
    using HttpHandler = void (*)(Socket& socket);
    static void setHttpHandler(HttpHandler handler);

private:
    std::unique_ptr<Socket> socket_;
};
