#include "web/HTTPServer.h"

#include <atomic>
#include <chrono>
#include <string>
#include <vector>

#include "config/Config.h"
#include "io/BufferedInputStream.h"
#include "io/PrintWriter.h"
#include "io/Socket.h"
#include "io/Sys.h"
#include "lang/Exception.h"
#include "lang/Log.h"
#include "web/Api.h"
#include "web/HTTPRequest.h"
#include "web/HTTPResponse.h"
#include "web/PageServer.h"
#include "web/WebRoot.h"

namespace {

std::atomic<HTTPServer::ProtocolSession> protocolSession{nullptr};

String configFileName()
{
    const String& file = Config::get().configFile;
    return file.substring(file.lastIndexOf('/') + 1);
}

}  // namespace

void HTTPServer::setProtocolSession(ProtocolSession session)
{
    protocolSession.store(session);
}

void HTTPServer::serve(Socket& socket)
{
    HTTPServer(socket).run();
}

std::unique_ptr<HTTPRequest> HTTPServer::readRequest()
{
    return std::make_unique<HTTPRequest>(socket_.getInputStream());
}

std::unique_ptr<HTTPRequest> HTTPServer::readHead()
{
    // The whole head within the limit, not only its first byte: a client that sends
    // a byte now and then must not hold the connection.
    BufferedInputStream& input = socket_.getInputStream();
    input.setDeadline(std::chrono::steady_clock::now() + std::chrono::milliseconds(headTimeoutMs));
    std::unique_ptr<HTTPRequest> request;
    try {
        request = readRequest();
    } catch (...) {
        input.setDeadline(std::nullopt);
        throw;
    }
    input.setDeadline(std::nullopt);
    return request;
}

String HTTPServer::canonicalURI(const String& uri)
{
    const std::string& text = uri.str();
    if (text.empty() || text[0] != '/')
        return uri;
    std::size_t query = text.find('?');
    std::string path = text.substr(0, query);

    std::vector<std::string> segments;
    bool trailingSlash = false;
    std::size_t start = 1;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        std::string segment = path.substr(start, end - start);
        trailingSlash = segment.empty() || segment == ".";
        if (!trailingSlash)
            segments.push_back(std::move(segment));
        start = end + 1;
    }

    std::string result;
    for (const std::string& segment : segments)
        result += "/" + segment;
    if (result.empty() || trailingSlash)
        result += "/";
    if (query != std::string::npos)
        result += text.substr(query);
    return String(std::move(result));
}

bool HTTPServer::isRefused(const String& uri, const String& configFileName)
{
    if (uri.indexOf("..") >= 0 || !uri.startsWith("/"))
        return true;
    if (uri.startsWith("/accounts") || uri.startsWith("/export") || uri.startsWith("/messages"))
        return true;
    if (uri.startsWith("/config") && !uri.equals("/config.html"))
        return true;
    // The configuration file may have a name of its own; it is never a page.
    if (!configFileName.isEmpty()) {
        String own = emptyString.append("/").append(configFileName);
        if (uri.equals(own) || uri.startsWith(String(own).append("/")) || uri.startsWith(String(own).append("?")))
            return true;
    }
    return false;
}

void HTTPServer::rewriteURI(HTTPRequest& request)
{
    request.setURI(canonicalURI(request.getURI()));
    if (request.getURI().equals("/Plovik/4netscape.html")) {
        struct stat info {};
        if (!Sys::tryStat(WebRoot::path("/Plovik/4netscape/swing.jar").c_str(), info))
            request.setURI("/Plovik/4netscape/swing.html");
    }
    if (request.getURI().equals("/") || request.getURI().equals("/index.html"))
        request.setURI("/status.html");
}

void HTTPServer::run()
{
    if (Log::get().settings().logLevel >= 4)
        Log::get().log(4, emptyString.append("HTTPServer::run() start ").append(socket_.getFd()));
    PrintWriter out(socket_);
    std::unique_ptr<HTTPRequest> request;
    try {
        request = readHead();
    } catch (const HTTPRequestRefused& refused) {
        Log::get().log(2, emptyString.append(socket_.getPeerName()).append(": ").append(refused.message()));
        HTTPResponse::error(refused.status()).send(out);
        out.close();
        return;
    }

    if (request->closedUnused()) {
        Log::get().log(4, "HTTPServer::run() closed before a request line");
    } else if (Api::handles(*request)) {
        Api::serve(socket_, out, *request);
    } else if (request->isGetOrHead()) {
        // Asks the system for the peer's name only when the line is written.
        if (Log::get().settings().logLevel >= 4)
            Log::get().log(4, emptyString.append(socket_.getPeerName())
                                  .append(" <")
                                  .append(request->getMethod())
                                  .append("> <")
                                  .append(request->getURI())
                                  .append("> <")
                                  .append(request->getProtocol())
                                  .append(">"));
        // The answer is complete and the peer has sent nothing beyond its request: the
        // connection closes at once, with nothing unread that could turn the close
        // into a reset. Otherwise the close waits for the peer as always. The peer
        // knows its answer is whole when the connection ends, before the log line.
        auto endConnection = [this] {
            if (!socket_.getInputStream().available(0))
                socket_.setCloseAtOnce();
            socket_.getPeerName();  // for the log line, which comes after the close
            socket_.close();
        };
        rewriteURI(*request);
        if (isRefused(request->getURI(), configFileName())) {
            HTTPResponse::notFound().send(out);
        } else {
            try {
                PageServer(socket_, out).servePage(*request, endConnection);
                Log::get().log(4, "HTTPServer::run() OK");
            } catch (const Exception& e) {
                Log::get().debug("HTTPServer", "%s", e.message().c_str());
                if (socket_.isOpen())
                    HTTPResponse::notFound().send(out);
            }
        }
        if (socket_.isOpen())
            endConnection();
    } else if (request->getMethod().equalsIgnoreCase("QRLP")) {
        // What the request had buffered beyond the method word stays behind: the
        // client waits for the greeting before it sends its first command.
        if (ProtocolSession session = protocolSession.load())
            session(socket_);
        else
            Log::get().log(1, "no writer protocol: connection closed");
    } else {
        HTTPResponse::notImplemented().send(out);
    }

    request.reset();
    Log::get().log(4, "HTTPServer::run() end");
    out.close();
}
