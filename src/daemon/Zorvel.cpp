#include "daemon/Zorvel.h"

#include <atomic>
#include <exception>

#include "lang/Exception.h"
#include "lang/Log.h"
#include "protocol/Server.h"
#include "web/HTTPServer.h"

namespace {

std::atomic<Zorvel::HttpHandler> httpHandler{HTTPServer::serve};

}  // namespace

Zorvel::Zorvel(std::unique_ptr<Socket> socket) : socket_(std::move(socket))
{
}

Zorvel::~Zorvel() = default;

void Zorvel::setHttpHandler(HttpHandler handler)
{
    httpHandler.store(handler != nullptr ? handler : HTTPServer::serve);
}

int Zorvel::startConnection(std::unique_ptr<Socket> socket)
{
    return Thread::start(std::make_unique<Zorvel>(std::move(socket)));
}

void Zorvel::run()
{
    try {
        // A closed connection and a failed wait count as input: the web server then
        // finds no request.
        if (socket_->getInputStream().available(silenceMs))
            httpHandler.load()(*socket_);
        else
            runProtocolSession(*socket_);
    } catch (const Exception& e) {
        Log::get().log(1, emptyString.append("Exception: ").append(e.message()));
    } catch (const std::exception& e) {
        // Not the daemon's own, but a connection must never take the daemon down.
        Log::get().log(1, emptyString.append("Exception: ").append(e.what()));
    }
    Log::get().debug("threads", "terminated");
}
