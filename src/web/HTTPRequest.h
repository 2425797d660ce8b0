#pragma once

#include <utility>
#include <vector>

#include "lang/Exception.h"
#include "lang/String.h"
#include "web/AcceptLanguage.h"

class BufferedInputStream;

// A request refused with an HTTP status of its own (414 for a request line of 1024
// bytes or more).
class HTTPRequestRefused : public Exception {
public:
    HTTPRequestRefused(int status, const char* message) : Exception(String(message)), status_(status) {}
    int status() const { return status_; }

private:
    int status_;
};

// One HTTP request: the request line and its headers. The two the pages use ("Host",
// "Accept-Language") are parsed; every header is kept by name with its words joined
// by single blanks. A body is never read here.
class HTTPRequest {
public:
    // Header values longer than this many further tokens are read and dropped.
    static constexpr int maxValueTokens = 1000;
    static constexpr int maxRequestLine = 1024;

    // Parses the request from input. For a method other than GET, HEAD and the
    // methods of the job API (POST, PUT, DELETE, OPTIONS) nothing after the method
    // word is read. Throws Exception "method expected",
    // "URI expected", "protocol expected", "EOL expected" or ": expected", and
    // HTTPRequestRefused (414, "request line too long") for a request line of
    // maxRequestLine bytes or more. Input that ends before its first byte is no
    // error but an empty request (closedUnused()).
    explicit HTTPRequest(BufferedInputStream& input);
    HTTPRequest(const HTTPRequest& other) = default;
    ~HTTPRequest() = default;

    const String& getMethod() const { return method_; }
    const String& getURI() const { return uri_; }
    void setURI(const String& uri) { uri_ = uri; }
    const String& getProtocol() const { return protocol_; }
    // The first word of the last Host header's value: a port after ":" is not part of it.
    const String& getHost() const { return host_; }
    AcceptLanguage& getAcceptLanguage() { return acceptLanguage_; }
    const AcceptLanguage& getAcceptLanguage() const { return acceptLanguage_; }

    // The connection closed before it sent anything, as browsers do with connections
    // they opened in advance: nothing to answer, nothing to report.
    bool closedUnused() const { return closedUnused_; }
    // The value of the last header of that name (case-insensitive); empty when none.
    String header(const char* name) const;

    // GET or HEAD, without regard to case.
    bool isGetOrHead() const { return method_.equalsIgnoreCase("GET") || method_.equalsIgnoreCase("HEAD"); }

private:
    String method_;
    String uri_;
    String protocol_;
    String host_;
    AcceptLanguage acceptLanguage_;
    bool closedUnused_ = false;
    std::vector<std::pair<String, String>> headers_;
};
