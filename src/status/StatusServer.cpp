/*
 * Answers connections on the status port with a redirect to the main port. run() opens the
 * listener and then loops through accept, serveRequest() and close on one thread, so a slow client
 * delays those behind it. An Exception thrown by one request is logged and the loop goes on, while
 * a failure to open the port ends run().
 */
#include "status/StatusServer.h"

#include <chrono>
#include <memory>
#include <thread>

#include "config/Config.h"
#include "io/PrintWriter.h"
#include "io/ServerSocket.h"
#include "io/Socket.h"
#include "lang/Exception.h"
#include "lang/Log.h"
#include "web/HTTPRequest.h"
#include "web/HTTPResponse.h"
#include "web/HTTPServer.h"

String StatusServer::redirectURL(const String& host, int port)
{
    return emptyString.append("http://").append(host).append(":").append(port);
}

void StatusServer::serveRequest(Socket& socket)
{
    if (!socket.getInputStream().available(requestWaitMs))
        throw Exception(ErrorKind::timeout, "timeout");
    // The limit holds for the whole head, not only for its first byte.
    std::unique_ptr<HTTPRequest> request = HTTPServer(socket).readHead();
    // The port is looked up for each request. The mask keeps its low 16 bits, so 65616 would
    // become 80.
    String url = redirectURL(request->getHost(), Config::get().getActiveInt("portNo") & 0xFFFF);
    PrintWriter out(socket.getFd());
    HTTPResponse::redirect(url).send(out);
    out.close();
}

void StatusServer::run()
{
    Log::get().debug("StatusServer", "started");
    const int port = Config::get().statusPortNo;
    std::unique_ptr<ServerSocket> server;
    try {
        ServerSocket::Options options;
        options.bindAttempts = bindAttempts;
        server = std::make_unique<ServerSocket>(port, options);
    } catch (const Exception& e) {
        Log::get().log(1, emptyString.append("status port ").append(port).append(" not served: ").append(e.message()));
        return;
    }
    for (int n = 1;; ++n) {
        // Tells the handler below whether accept() or the request failed: a failed request is
        // followed by the next accept() without a pause.
        bool accepted = false;
        try {
            std::unique_ptr<Socket> socket = server->accept();
            accepted = true;
            Log::get().debug("StatusServer", "Status-Request %d accepted", n);
            serveRequest(*socket);
            // Destroyed here so that the next line is logged afterwards; when serveRequest()
            // throws, unwinding destroys the socket before the handler runs.
            socket.reset();
            Log::get().debug("StatusServer", "Status-Request %d terminated", n);
        } catch (const Exception& e) {
            Log::get().debug("StatusServer", "Exception: %s", e.message().c_str());
            // A listener that fails (no descriptors left) is not asked again at once.
            if (!accepted)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
}
