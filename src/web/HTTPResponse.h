#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "io/Sys.h"
#include "lang/String.h"

class PrintWriter;

// One HTTP/1.0 answer: built completely, sent once, destroyed (which closes an
// attached file). A new response is "200 OK" without location, length, file.
class HTTPResponse {
public:
    // Files are streamed in blocks of this size, never held in memory.
    static constexpr int blockSize = 4096;

    HTTPResponse();
    HTTPResponse(HTTPResponse&&) = default;
    HTTPResponse& operator=(HTTPResponse&&) = default;

    // 200, 301, 404 and 501 get their reason phrase; another code keeps the reason.
    void setStatus(int code);
    void setLocation(const String& url);
    // The body text with its length and type.
    void setContent(String body, const String& type);
    // A body text in parts, sent one after the other; owner keeps what they show
    // while the response lives.
    void setContent(std::vector<std::string_view> parts, std::shared_ptr<const void> owner, const String& type);
    // Attaches the file as the body, its type from the name's suffix. Throws
    // Exception "Cannot open <path>"; a file attached before is closed on success.
    void setFile(const String& path);

    // The head as sendHead writes it.
    String head() const;
    // Writes the head in one piece. Throws Exception "timeout" when the peer takes nothing.
    void sendHead(PrintWriter& out);
    // Writes head, body text and file; counts the body bytes in bytesSent.
    // Throws Exception "timeout" when the peer takes nothing.
    void send(PrintWriter& out);

    int getCode() const { return code_; }
    const String& getReason() const { return reason_; }
    long long getBytesSent() const { return bytesSent_; }

    // The body of an error answer: four lines naming the code and the reason.
    static String errorPage(int code, const String& reason);
    static HTTPResponse notFound();
    static HTTPResponse notImplemented();
    // An error answer with its page: 400, 404, 408, 414 or 501.
    static HTTPResponse error(int code);
    static HTTPResponse redirect(const String& url);

    // The Content-Type of a file name.
    static const char* contentType(const String& name);

private:
    static HTTPResponse errorResponse(int code);
    // The length and type lines of a body.
    void describeBody(long long length, const String& type);

    int code_ = 200;
    String reason_ = "OK";
    String locationLine_;
    String lengthLine_;
    String typeLine_;
    String body_;
    std::vector<std::string_view> parts_;  // the body instead of body_ when not empty
    std::shared_ptr<const void> owner_;
    Sys::File file_;
    long long bytesSent_ = 0;
};
