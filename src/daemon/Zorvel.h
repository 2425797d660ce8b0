#pragma once

#include <memory>

#include "daemon/ConnectionPool.h"
#include "io/Socket.h"

class ServerSocket;

// One accepted connection. A peer that speaks within ten seconds is a web client; a
// silent one is a writer-protocol client, which the server greets first. The
// connections are served by the threads of one pool, which own their sockets: when
// a connection ends, it is closed.
class Zorvel {
public:
    Zorvel() = delete;

    // How long the peer may stay silent before it is taken for a protocol client.
    static constexpr int silenceMs = 10000;

    // Serves one connection to its end; exceptions are logged, never passed on.
    static void serve(Socket& socket);

    // Hands the connection to the pool. Returns 0, or the error number when no thread
    // could be created. Beyond the pool's limits (in all, per address) the peer gets
    // one "ERR" line that says which limit, and the connection is closed.
    static int startConnection(std::unique_ptr<Socket> socket);

    // Lets the pool's idle threads wait at server themselves and serve what they accept,
    // beside the thread that accepts; the limits hold for them alike.
    static void acceptAlsoOnThreads(ServerSocket& server);
    // For the accepting thread: the next connection accepted at server, waiting while
    // a pool thread waits there instead. Throws as ServerSocket::accept.
    static std::unique_ptr<Socket> acceptNext(ServerSocket& server);
    // Numbers an accepted connection (from 1 on, whichever thread accepted it) and logs
    // "Connection <number> accepted" at level 4.
    static int countAccepted();

    // The pool of the process's connection threads, made on first use.
    static ConnectionPool& pool();

    // Serves a connection whose peer spoke first. The web server (HTTPServer::serve) by
    // default; nullptr restores that.
    using HttpHandler = void (*)(Socket& socket);
    static void setHttpHandler(HttpHandler handler);
};
