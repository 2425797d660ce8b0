/*
 * Collects a status, header lines and a body, then writes them as one HTTP/1.0 answer. The setters
 * store finished lines with their line ends, and head() joins them, so a line that was never set
 * simply adds nothing. Body text is either one string or a list of views, and an attached file is
 * streamed after it. Whichever body setter ran last determines the length and type lines. The
 * error and redirect answers are built from the same setters.
 */
#include "web/HTTPResponse.h"

#include <sys/stat.h>

#include <string_view>

#include "BuildInfo.h"
#include "io/PrintWriter.h"
#include "lang/Exception.h"

HTTPResponse::HTTPResponse() = default;

void HTTPResponse::setStatus(int code)
{
    code_ = code;
    switch (code) {
    case 200: reason_ = "OK"; break;
    case 301: reason_ = "Moved Permanently"; break;
    case 400: reason_ = "Bad Request"; break;
    case 404: reason_ = "Not Found"; break;
    case 408: reason_ = "Request Timeout"; break;
    case 414: reason_ = "URI Too Long"; break;
    case 501: reason_ = "Not Implemented"; break;
    default: break;
    }
}

void HTTPResponse::setLocation(const String& url)
{
    locationLine_ = emptyString.append("Location: ").append(url).append("\r\n");
}

void HTTPResponse::setContent(String body, const String& type)
{
    // The length has to be taken before the move below, which may leave body empty.
    describeBody(body.length(), type);
    body_ = std::move(body);
    // send prefers parts over body_, so parts left from an earlier call would go out instead of
    // this text.
    parts_.clear();
    owner_.reset();
}

void HTTPResponse::setContent(std::vector<std::string_view> parts, std::shared_ptr<const void> owner,
                              const String& type)
{
    long long length = 0;
    for (std::string_view part : parts)
        length += static_cast<long long>(part.size());
    describeBody(length, type);
    // With an empty list of parts send falls back to body_, which therefore must not keep an older
    // text.
    body_ = String();
    parts_ = std::move(parts);
    owner_ = std::move(owner);
}

void HTTPResponse::describeBody(long long length, const String& type)
{
    lengthLine_ = emptyString.append("Content-Length: ").append(length).append("\r\n");
    typeLine_ = emptyString.append("Content-Type: ").append(type).append("\r\n");
}

const char* HTTPResponse::contentType(const String& name)
{
    static const struct {
        const char* suffix;
        const char* type;
    } types[] = {
        {".html", "text/html"},
        {".ico", "image/x-icon"},
        {".jar", "application/x-jar"},
        {".jnlp", "application/x-java-jnlp-file"},
        {".png", "image/png"},
        {".gif", "image/gif"},
        {".java", "text/plain"},
        {".txt", "text/plain"},
    };
    for (const auto& t : types)
        if (name.endsWith(t.suffix))
            return t.type;
    return "application/octet-stream";
}

void HTTPResponse::setFile(const String& path)
{
    // Opened into a local first: when this fails, the exception leaves the file attached before
    // and its header lines untouched.
    Sys::File file = Sys::tryFopen(path.c_str(), "r");
    if (!file)
        throw Exception(emptyString.append("Cannot open ").append(path));
    struct stat info {};
    long long size = Sys::tryFstat(fileno(file.get()), info) ? static_cast<long long>(info.st_size) : 0;
    file_ = std::move(file);
    describeBody(size, contentType(path));
}

String HTTPResponse::head() const
{
    // Every stored line brings its own line end, so the last append adds the blank line that
    // separates head and body.
    String head = emptyString.append("HTTP/1.0 ").append(code_).append(" ").append(reason_).append("\r\n");
    head.append(locationLine_)
        .append("Server: " ZORVEL_PROGRAM "/" ZORVEL_VERSION "\r\n")
        .append("Connection: close\r\n")
        .append(lengthLine_)
        .append(typeLine_)
        .append("\r\n");
    return head;
}

void HTTPResponse::sendHead(PrintWriter& out)
{
    out.print(head());
}

void HTTPResponse::send(PrintWriter& out)
{
    // Head and body text in one write: the peer gets them in one segment.
    const String top = head();
    // The views point into top, body_ or the owner's memory, so top has to live until the write is
    // done. Entry 0 is the head, which is why the byte count below starts at 1.
    std::vector<std::string_view> all{top.str()};
    if (parts_.empty())
        all.push_back(body_.str());
    else
        all.insert(all.end(), parts_.begin(), parts_.end());
    bytesSent_ = 0;
    for (std::size_t i = 1; i < all.size(); ++i)
        bytesSent_ += static_cast<long long>(all[i].size());
    out.write(all.data(), all.size());
    if (!file_)
        return;
    char block[blockSize];
    for (;;) {
        // The last block is usually short, so n and not the block size is written: 10000 bytes go
        // out as 4096, 4096 and 1808.
        std::size_t n = std::fread(block, 1, sizeof block, file_.get());
        if (n == 0)
            break;
        out.write(block, 0, static_cast<int>(n));
        bytesSent_ += static_cast<long long>(n);
    }
}

String HTTPResponse::errorPage(int code, const String& reason)
{
    return emptyString.append("<html>\n")
        .append("<head><title>")
        .append(reason)
        .append("</title></head>\n")
        .append("<body><h1>Error ")
        .append(code)
        .append(": ")
        .append(reason)
        .append("</h1></body>\n")
        .append("</html>\n");
}

// The status is set first because the page takes its text from reason_; 404 yields "Error 404: Not
// Found".
HTTPResponse HTTPResponse::errorResponse(int code)
{
    HTTPResponse response;
    response.setStatus(code);
    response.setContent(errorPage(code, response.reason_), "text/html");
    return response;
}

HTTPResponse HTTPResponse::notFound() { return errorResponse(404); }

HTTPResponse HTTPResponse::notImplemented() { return errorResponse(501); }

HTTPResponse HTTPResponse::error(int code) { return errorResponse(code); }

// Keeps the 301 page as the body, so a client that does not follow the Location line still has
// something to show.
HTTPResponse HTTPResponse::redirect(const String& url)
{
    HTTPResponse response = errorResponse(301);
    response.setLocation(url);
    return response;
}
