/*
 * Builds the job API's HTTP answers as complete strings and turns failures into statuses. head()
 * makes the status line and headers, text() adds the body and writes both at once, json()
 * serialises into text(), and error() goes through json(). fromException() sends nothing: it maps
 * a failure text to an ApiError, which can then be given to error(). Nothing is kept between
 * calls.
 */
#include "web/ApiReply.h"

#include <cstring>

#include "BuildInfo.h"
#include "io/PrintWriter.h"

namespace ApiReply {

const char* reason(int status)
{
    switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 204: return "No Content";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 409: return "Conflict";
    case 411: return "Length Required";
    case 413: return "Payload Too Large";
    case 415: return "Unsupported Media Type";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    case 507: return "Insufficient Storage";
    default: return "Error";
    }
}

std::string head(int status, const char* type, long long length, const std::string& extraHeaders)
{
    std::string text = "HTTP/1.0 " + std::to_string(status) + " " + reason(status) + "\r\n";
    text += "Server: " ZORVEL_PROGRAM "/" ZORVEL_VERSION "\r\n";
    text += "Connection: close\r\n";
    text += "Cache-Control: no-store\r\n";
    text += "X-Content-Type-Options: nosniff\r\n";
    // A null type leaves out Content-Type; a negative length leaves out Content-Length, while 0 is
    // still sent.
    if (type != nullptr)
        text += std::string("Content-Type: ") + type + "\r\n";
    if (length >= 0)
        text += "Content-Length: " + std::to_string(length) + "\r\n";
    // The blank line that ends the head follows directly, so each extra header must bring its own
    // CRLF or the head would run into the body.
    text += extraHeaders;
    text += "\r\n";
    return text;
}

void text(PrintWriter& out, int status, const std::string& body, const char* type, const std::string& extraHeaders)
{
    std::string message = head(status, type, static_cast<long long>(body.size()), extraHeaders);
    message += body;
    out.write(message.data(), 0, static_cast<int>(message.size()));
}

void json(PrintWriter& out, int status, const nlohmann::json& body, const std::string& extraHeaders)
{
    // Names from clients may hold bytes that are not UTF-8; they are replaced, never refused.
    text(out, status, body.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n",
         "application/json; charset=utf-8", extraHeaders);
}

void error(PrintWriter& out, const ApiError& error, const std::string& extraHeaders)
{
    nlohmann::json body = {{"error", reason(error.status)}, {"text", error.text}};
    // Extra members go in last, so one named "error" or "text" replaces the standard value.
    for (auto it = error.extra.begin(); it != error.extra.end(); ++it)
        body[it.key()] = it.value();
    json(out, error.status, body, extraHeaders);
}

// Looks the text up in the table, case-sensitively, and the first hit wins. "Cannot open users"
// matches the prefix "Cannot open " and gives 503, while "cannot open file" must match whole and
// gives 400. The spellings are keys shared with the code that throws them: changing one on one
// side only turns its status into 500.
ApiError fromException(const Exception& e)
{
    static const struct {
        const char* text;
        bool prefix;
        int status;
    } table[] = {
        {"session to big", false, 413},
        {"file to big", false, 413},
        {"out of disk space", false, 507},
        {"Unknown user.", false, 401},
        {"Invalid password.", false, 401},
        {"Anonymous use is not permitted.", false, 401},
        {"Not logged in.", false, 401},
        {"Cannot open ", true, 503},
        {"not supported", false, 403},
        {"no audio CD support", false, 403},
        {"The session ID is already active.", false, 409},
        {"Cannot remove an active session.", false, 409},
        {"too many users at the same time", false, 503},
        {"Waiting for session cancelled.", false, 503},
        {"spoolDir does not exist", false, 503},
        {"Cannot get session directory.", false, 503},
        {"file name contains ", true, 400},
        {"error in command", false, 400},
        {"missing or invalid argument", false, 400},
        {"unexpected end of inStream", true, 400},
        {"cannot open file", false, 400},
        {"setMedium ", true, 400},
        {"invalid user name", false, 400},
        {"reserved user name", false, 400},
    };
    const std::string& message = e.message().str();
    for (const auto& entry : table) {
        bool match = entry.prefix ? message.compare(0, std::strlen(entry.text), entry.text) == 0 : message == entry.text;
        if (match)
            return ApiError{entry.status, message};
    }
    // Unlisted texts count as server failures; the message is kept for the answer.
    return ApiError{500, message};
}

}  // namespace ApiReply
