#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "lang/Exception.h"

class PrintWriter;

// A refused API call: the HTTP status, and the protocol's own text for what went
// wrong. Sent as {"error": "<reason phrase>", "text": "<text>", ...extra}.
struct ApiError {
    int status = 400;
    std::string text;
    nlohmann::json extra = nlohmann::json::object();
};

// The answers of the job API: HTTP/1.0, one request per connection, never cached,
// never shared with other origins (no CORS headers at all).
namespace ApiReply {

// The reason phrase of the codes the API sends; "Error" for others.
const char* reason(int status);

// The head: status line, the fixed headers, the type, the length when not negative,
// and extraHeaders (complete lines with CRLF).
std::string head(int status, const char* type, long long length, const std::string& extraHeaders = "");

// Head and body in one write. Throw Exception "timeout" when the peer takes nothing.
void json(PrintWriter& out, int status, const nlohmann::json& body, const std::string& extraHeaders = "");
void text(PrintWriter& out, int status, const std::string& body, const char* type,
          const std::string& extraHeaders = "");
void error(PrintWriter& out, const ApiError& error, const std::string& extraHeaders = "");

// The status that fits a failure text of the store, a session, the accounts or the
// engine, with the text kept.
ApiError fromException(const Exception& e);

}  // namespace ApiReply
