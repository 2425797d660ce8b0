#include "daemon/Zorvel.h"

#include <atomic>
#include <chrono>
#include <exception>

#include "io/ServerSocket.h"
#include "lang/Exception.h"
#include "lang/Log.h"
#include "protocol/Server.h"
#include "web/HTTPServer.h"

namespace {

std::atomic<Zorvel::HttpHandler> httpHandler{HTTPServer::serve};

std::atomic<int> acceptedConnections{0};

// Only the first refusal of a run of them is logged, so that a flood cannot fill the log.
std::atomic<bool> refusing{false};

void refuse(Socket& socket, const String& line)
{
    if (!refusing.exchange(true))
        Log::get().log(1, emptyString.append("connection refused: ").append(line));
    String text = String(line).append("\n");
    // A new connection's send buffer is empty: this never waits.
    socket.sendWithoutWaiting(text.c_str(), static_cast<size_t>(text.length()));
    // No wait for the peer to finish on the accepting thread.
    socket.setDrainTime(std::chrono::milliseconds(0));
}

}  // namespace

void Zorvel::setHttpHandler(HttpHandler handler)
{
    httpHandler.store(handler != nullptr ? handler : HTTPServer::serve);
}

ConnectionPool& Zorvel::pool()
{
    // Never destroyed: its threads may outlive the exit of main.
    static ConnectionPool* pool = new ConnectionPool(&Zorvel::serve, ConnectionPool::Limits{});
    return *pool;
}

namespace {

// The line for a connection beyond a limit.
void refuseBeyond(Socket& socket, ConnectionPool::Admission admission, const std::string& address)
{
    const ConnectionPool::Limits& limits = Zorvel::pool().limits();
    if (admission == ConnectionPool::Admission::tooMany)
        refuse(socket, emptyString.append("ERR too many connections (the maximum is ")
                           .append(limits.maxConnections).append(")"));
    else
        refuse(socket, emptyString.append("ERR too many connections from ").append(address)
                           .append(" (the maximum is ").append(limits.maxPerAddress).append(" per address)"));
}

}  // namespace

int Zorvel::startConnection(std::unique_ptr<Socket> socket)
{
    std::string address = socket->getPeerName().str();
    int err = 0;
    switch (ConnectionPool::Admission admission = pool().submit(socket, address, err)) {
    case ConnectionPool::Admission::served:
        refusing = false;
        return 0;
    case ConnectionPool::Admission::tooMany:
    case ConnectionPool::Admission::tooManyFromAddress:
        refuseBeyond(*socket, admission, address);
        return 0;
    case ConnectionPool::Admission::noThread:
        socket->setDrainTime(std::chrono::milliseconds(0));
        return err;
    }
    return 0;
}

void Zorvel::acceptAlsoOnThreads(ServerSocket& server)
{
    // Idle threads look at the pool again after this long, so that those not needed end.
    server.setAcceptWait(pool().limits().idleTime);
    pool().acceptFrom(
        [&server] {
            std::unique_ptr<Socket> socket = server.acceptOnce();
            if (socket)
                countAccepted();
            return socket;
        },
        [](Socket& socket, ConnectionPool::Admission admission, const std::string& address) {
            refuseBeyond(socket, admission, address);
        },
        [] {
            if (refusing.load(std::memory_order_relaxed))
                refusing = false;
        });
}

int Zorvel::countAccepted()
{
    const int number = acceptedConnections.fetch_add(1, std::memory_order_relaxed) + 1;
    if (Log::get().settings().logLevel >= 4)
        Log::get().log(4, emptyString.append("Connection ").append(number).append(" accepted"));
    return number;
}

std::unique_ptr<Socket> Zorvel::acceptNext(ServerSocket& server)
{
    ConnectionPool& threads = pool();
    for (;;) {
        const int interrupt = threads.acceptTurn();
        std::unique_ptr<Socket> socket;
        try {
            socket = server.accept(interrupt);
        } catch (...) {
            threads.endTurn();
            throw;
        }
        threads.endTurn();
        if (socket)
            return socket;
    }
}

void Zorvel::serve(Socket& socket)
{
    try {
        // A closed connection and a failed wait count as input: the web server then
        // finds no request.
        if (socket.getInputStream().available(silenceMs))
            httpHandler.load()(socket);
        else
            runProtocolSession(socket);
    } catch (const Exception& e) {
        Log::get().log(1, emptyString.append("Exception: ").append(e.message()));
    } catch (const std::exception& e) {
        // Not the daemon's own, but a connection must never take the daemon down.
        Log::get().log(1, emptyString.append("Exception: ").append(e.what()));
    }
    Log::get().debug("threads", "terminated");
}
