#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

// A plain HTTP/1.0 client for the tests of the job API: one request per
// connection, the whole answer read until the server closes.
struct HttpAnswer {
    int status = 0;                              // 0 when there was no status line
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;
    std::string raw;

    std::string header(const std::string& lowerName) const
    {
        auto it = headers.find(lowerName);
        return it == headers.end() ? std::string() : it->second;
    }
};

class HttpClient {
public:
    explicit HttpClient(int port) : port_(port) {}

    // Headers as complete lines without CRLF ("Name: value"). The API's
    // X-Zorvel-Request header is added to every request unless plain is set.
    HttpAnswer request(const std::string& method, const std::string& target, const std::string& body = "",
                       std::vector<std::string> headers = {}, bool plain = false) const;
    // Reads a Server-Sent Events stream; onEvent gets each event's name and data and
    // returns false to stop. Returns the events' names in order.
    std::vector<std::string> events(const std::string& target,
                                    const std::function<bool(const std::string& name, const std::string& data)>& onEvent,
                                    std::vector<std::string> headers = {},
                                    std::chrono::milliseconds timeout = std::chrono::milliseconds(120000)) const;

    // Added to every request (an Authorization line, say).
    std::vector<std::string> defaultHeaders;

private:
    int port_;
};

// "%XX" for every byte outside the unreserved characters; "/" kept when keepSlash.
std::string urlEncode(const std::string& text, bool keepSlash = true);

// promtool's verdict on a metrics text ("promtool check metrics"): its exit status
// and what it printed; -1 when it cannot be started.
std::pair<int, std::string> promtoolCheck(const std::string& metrics);

// The header line "Authorization: Basic <base64 of user:password>".
std::string basicAuthorization(const std::string& user, const std::string& password);
