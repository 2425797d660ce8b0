#include "web/PageServer.h"

#include <sys/stat.h>

#include <cstdio>
#include <ctime>

#include "io/Socket.h"
#include "io/Sys.h"
#include "lang/Log.h"
#include "lang/Path.h"
#include "web/HTTPRequest.h"
#include "web/HTTPResponse.h"
#include "web/WebRoot.h"

namespace {

// "<peer> - - [yyyy-mm-dd hh:mm:ss] "<method> <URI> <protocol>" <code> <bytes>"
String accessLine(Socket& socket, const HTTPRequest& request, const HTTPResponse& response)
{
    time_t now = std::time(nullptr);
    struct tm local {};
    localtime_r(&now, &local);
    char when[64];
    std::snprintf(when, sizeof when, "%04d-%02d-%02d %02d:%02d:%02d", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    return emptyString.append(socket.getPeerName())
        .append(" - - [")
        .append(when)
        .append("] \"")
        .append(request.getMethod())
        .append(" ")
        .append(request.getURI())
        .append(" ")
        .append(request.getProtocol())
        .append("\" ")
        .append(response.getCode())
        .append(" ")
        .append(response.getBytesSent());
}

}  // namespace

void PageServer::servePage(HTTPRequest& request)
{
    String path = Path(WebRoot::path(request.getURI()));
    struct stat info {};
    if (Sys::tryStat(path.c_str(), info) && S_ISDIR(info.st_mode))
        path = Path(String(path).append("/").append("index.html"));

    HTTPResponse response;
    response.setFile(path);
    if (request.getMethod().equalsIgnoreCase("HEAD"))
        response.sendHead(out_);
    else
        response.send(out_);
    Log::get().log(1, accessLine(socket_, request, response));
}
