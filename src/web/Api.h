#pragma once

class HTTPRequest;
class PrintWriter;
class Socket;

// The HTTP job API ("/api/v1/...") and the metrics ("/metrics") on the web port:
// JSON in and out, HTTP Basic or a token for accounts, anonymous use where the
// configuration allows it. Calls that change state must carry the header
// "X-Zorvel-Request", which no cross-site form can send; no CORS header is ever
// given, so other sites cannot read the answers either.
namespace Api {

// Whether the request's URI belongs to the API.
bool handles(const HTTPRequest& request);

// Answers the request; every failure becomes a JSON error answer. Throws only
// Exception "timeout" when the peer takes nothing.
void serve(Socket& socket, PrintWriter& out, HTTPRequest& request);

}  // namespace Api
