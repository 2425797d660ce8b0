// The HTTP request parser and the URI checks that follow it.
#include "FuzzInput.h"
#include "io/BufferedInputStream.h"
#include "lang/Exception.h"
#include "web/HTTPRequest.h"
#include "web/HTTPServer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Fd fd = fuzz::pipeOf(data, size);
    BufferedInputStream input(fd.get());
    try {
        HTTPRequest request(input);
        String uri = HTTPServer::canonicalURI(request.getURI());
        // Canonical once means canonical for good.
        if (!(HTTPServer::canonicalURI(uri) == uri))
            std::abort();
        HTTPServer::isRefused(uri, "config");
        request.getAcceptLanguage().count();
    } catch (const Exception&) {
    }
    return 0;
}
