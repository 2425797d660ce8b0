#pragma once

#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "lang/String.h"
#include "web/ApiReply.h"

class HTTPRequest;
class PrintWriter;
class Socket;

// One API request on its way through the handlers: the decoded path below
// "/api/v1/", the query, who calls, and the connection to answer on.
struct ApiCall {
    // A request body read as JSON is never longer than this.
    static constexpr long long maxJsonBody = 65536;

    Socket& socket;
    PrintWriter& out;
    HTTPRequest& request;
    std::string method;                        // upper case
    std::vector<std::string> path;             // segments, percent-decoded
    std::map<std::string, std::string> query;  // percent-decoded
    String user;                               // the account; empty without a login
    // The Content-Length given; -1 when there is none.
    long long contentLength = -1;

    bool loggedIn() const { return !user.isEmpty(); }
    // The owner name of the caller's sessions and jobs: the account, or ":api" for
    // callers without a login (whose sessions and jobs are found by their ids only).
    String owner() const { return loggedIn() ? user : String(":api"); }

    // The body as a JSON object; an empty body is an empty object. Throws ApiError
    // 400 (not JSON, not an object), 413 (longer than maxJsonBody).
    nlohmann::json jsonBody();
    // The query value, or the fallback.
    std::string queryValue(const std::string& name, const std::string& fallback = "") const;
};

// Percent-decoding of one path segment or query part ("+" stays in a path and is a
// blank in a query). Throws ApiError 400 "invalid escape" for a broken "%".
std::string percentDecode(const std::string& text, bool plusIsBlank);

// The handlers, one group per file.
namespace ApiHandlers {

void status(ApiCall& call);
void metrics(ApiCall& call);
void login(ApiCall& call);
void logout(ApiCall& call);
void sessions(ApiCall& call);  // everything below "sessions"
void jobs(ApiCall& call);      // everything below "jobs"
void history(ApiCall& call);   // the job history: "history", "history/<id>[/manifest]"
void drives(ApiCall& call);

}  // namespace ApiHandlers
