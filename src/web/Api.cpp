/*
 * Serves the calls under /api/v1/ and /metrics. Api::serve() splits the request target, applies
 * the connection limit, checks the body headers, the request header and the login, and then lets
 * route() pick the handler; /metrics branches off before the last two checks. Helpers and handlers
 * refuse a call by throwing ApiError, which serve() turns into the reply. The request body is read
 * only when a handler asks for it through jsonBody().
 */
#include "web/Api.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "config/Config.h"
#include "io/BufferedInputStream.h"
#include "io/PrintWriter.h"
#include "io/Socket.h"
#include "lang/Exception.h"
#include "lang/Log.h"
#include "web/ApiAuth.h"
#include "web/ApiCall.h"
#include "web/ApiServices.h"
#include "web/HTTPRequest.h"

namespace {

constexpr const char* prefix = "/api/v1/";

// Counts the call as a connection for as long as it runs.
class ConnectionCount {
public:
    // fetch_add returns the count before the addition, so the 1 makes value() include this call.
    // Without a counter value() stays 0.
    explicit ConnectionCount(std::atomic<int>* counter) : counter_(counter)
    {
        if (counter_ != nullptr)
            value_ = counter_->fetch_add(1) + 1;
    }
    ~ConnectionCount()
    {
        if (counter_ != nullptr)
            counter_->fetch_sub(1);
    }
    int value() const { return value_; }

private:
    // Not owned, so it must outlive the call. Do not copy this object: each copy would subtract
    // once more on destruction.
    std::atomic<int>* counter_;
    int value_ = 0;
};

// Splits before decoding, so an escaped slash stays inside its segment: "a%2Fb" is one segment,
// "a/b". Empty segments are dropped, so "jobs//7/" gives "jobs" and "7". A "+" stays a plus sign
// in a path.
std::vector<std::string> splitPath(const std::string& path)
{
    std::vector<std::string> segments;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t slash = path.find('/', start);
        if (slash == std::string::npos)
            slash = path.size();
        std::string segment = path.substr(start, slash - start);
        if (!segment.empty())
            segments.push_back(percentDecode(segment, false));
        start = slash + 1;
    }
    return segments;
}

// Splits before decoding, so "%26" and "%3D" can stand inside a value. A repeated name keeps its
// last value ("a=1&a=2" gives "2"), and a name without "=" maps to an empty text.
std::map<std::string, std::string> splitQuery(const std::string& query)
{
    std::map<std::string, std::string> values;
    std::size_t start = 0;
    while (start < query.size()) {
        std::size_t amp = query.find('&', start);
        if (amp == std::string::npos)
            amp = query.size();
        std::string part = query.substr(start, amp - start);
        std::size_t eq = part.find('=');
        if (!part.empty())
            values[percentDecode(part.substr(0, eq), true)] =
                eq == std::string::npos ? std::string() : percentDecode(part.substr(eq + 1), true);
        start = amp + 1;
    }
    return values;
}

std::string upper(const String& text)
{
    std::string result = text.str();
    for (char& c : result)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return result;
}

// The challenge of a 401: pages of our own (which send the request header) get a
// scheme browsers do not answer with a password dialog.
std::string challenge(const HTTPRequest& request)
{
    if (!request.header("X-Zorvel-Request").isEmpty())
        return "WWW-Authenticate: Bearer realm=\"Zorvel\"\r\n";
    return "WWW-Authenticate: Basic realm=\"Zorvel\", charset=\"UTF-8\"\r\n";
}

// The first match wins, and a known area with an unsuitable method or depth falls through to the
// 404 at the end. sessions, jobs and history are passed on with whatever method and further
// segments came, and drives with whatever method, so those handlers have to judge them.
void route(ApiCall& call)
{
    const std::vector<std::string>& path = call.path;
    if (path.empty())
        throw ApiError{404, "unknown call"};
    const std::string& area = path[0];
    if (area == "status" && path.size() == 1 && call.method == "GET")
        return ApiHandlers::status(call);
    if (area == "login" && path.size() == 1 && call.method == "POST")
        return ApiHandlers::login(call);
    if (area == "login" && path.size() == 1 && call.method == "DELETE")
        return ApiHandlers::logout(call);
    if (area == "sessions")
        return ApiHandlers::sessions(call);
    if (area == "jobs")
        return ApiHandlers::jobs(call);
    if (area == "history")
        return ApiHandlers::history(call);
    if (area == "drives" && path.size() == 1)
        return ApiHandlers::drives(call);
    throw ApiError{404, "unknown call"};
}

bool changesState(const std::string& method)
{
    return method != "GET" && method != "HEAD";
}

}  // namespace

// Issues a token by one of two ways: from the user and password in the body, or, when the body
// names neither, for the user serve() has already found in the Authorization header. Naming just
// one of the two is an error 400, because the other is then no string.
void ApiHandlers::login(ApiCall& call)
{
    nlohmann::json body = call.jsonBody();
    String user = call.user;
    if (body.contains("user") || body.contains("password")) {
        if (!body.value("user", nlohmann::json()).is_string() || !body.value("password", nlohmann::json()).is_string())
            throw ApiError{400, "error in command"};
        ApiServices services = ApiServices::get();
        if (!services.login)
            throw ApiError{401, "Unknown user."};
        std::string password = body["password"].get<std::string>();
        body["password"] = "";
        // Caught only to overwrite the local password on the failing path as well; the error
        // itself travels on unchanged to serve().
        try {
            user = services.login(String(body["user"].get<std::string>()), password);
        } catch (...) {
            std::fill(password.begin(), password.end(), '\0');
            throw;
        }
        std::fill(password.begin(), password.end(), '\0');
    }
    if (user.isEmpty())
        throw ApiError{401, "Not logged in."};
    std::string token = ApiAuth::get().issueToken(user);
    ApiReply::json(call.out, 200, {{"token", token}, {"user", user.str()}, {"expiresIn", ApiAuth::tokenSeconds}});
}

void ApiHandlers::logout(ApiCall& call)
{
    const String header = call.request.header("Authorization");
    const std::string& value = header.str();
    // "Bearer " has 7 characters, so a longer value has at least one character of token left.
    // Without a bearer token nothing is revoked, and the answer is the same.
    if (value.size() > 7 && (value.compare(0, 7, "Bearer ") == 0 || value.compare(0, 7, "bearer ") == 0))
        ApiAuth::get().revokeToken(value.substr(7));
    ApiReply::json(call.out, 200, {{"loggedOut", true}});
}

// Decodes in a single pass, so "%2520" becomes "%20" and not a blank. plusIsBlank is set for query
// texts, where "+" stands for a blank.
std::string percentDecode(const std::string& text, bool plusIsBlank)
{
    std::string result;
    result.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '%') {
            // Both digits must exist and be hexadecimal before std::stoi sees them, since it would
            // accept a single digit or throw an error of its own. In "%4" i + 2 equals the size,
            // which is refused.
            if (i + 2 >= text.size() || !std::isxdigit(static_cast<unsigned char>(text[i + 1]))
                || !std::isxdigit(static_cast<unsigned char>(text[i + 2])))
                throw ApiError{400, "invalid escape"};
            result += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else if (c == '+' && plusIsBlank) {
            result += ' ';
        } else {
            result += c;
        }
    }
    return result;
}

// Reads the body from the socket, so it can deliver it only once. A call without a body gives an
// empty object, which lets handlers look up keys without a special case. The limit is checked
// before the buffer is allocated, so an announced length alone cannot claim the memory.
nlohmann::json ApiCall::jsonBody()
{
    if (contentLength <= 0)
        return nlohmann::json::object();
    if (contentLength > maxJsonBody)
        throw ApiError{413, "request body too large", {{"limitBytes", maxJsonBody}, {"requestBytes", contentLength}}};
    std::string body(static_cast<std::size_t>(contentLength), '\0');
    std::size_t got = socket.getInputStream().read(reinterpret_cast<unsigned char*>(body.data()), body.size());
    // Cleared even when the read came up short: a second call then returns an empty object instead
    // of waiting for bytes that were already taken.
    contentLength = 0;  // consumed
    if (got != body.size())
        throw ApiError{400, "unexpected end of inStream"};
    // The false turns parse exceptions off; broken text comes back as a discarded value and gets
    // the 400 below.
    nlohmann::json value = nlohmann::json::parse(body, nullptr, false);
    if (value.is_discarded() || !value.is_object())
        throw ApiError{400, "the body is no JSON object"};
    return value;
}

// The fallback serves only for an absent name; "?limit" without a value returns an empty text.
std::string ApiCall::queryValue(const std::string& name, const std::string& fallback) const
{
    auto it = query.find(name);
    return it == query.end() ? fallback : it->second;
}

bool Api::handles(const HTTPRequest& request)
{
    const String& uri = request.getURI();
    return uri.startsWith(prefix) || uri.equals("/api/v1") || uri.equals("/metrics")
           || uri.startsWith("/metrics?");
}

void Api::serve(Socket& socket, PrintWriter& out, HTTPRequest& request)
{
    ApiServices services = ApiServices::get();
    ConnectionCount count(services.connections);
    const std::string method = upper(request.getMethod());
    const std::string& uri = request.getURI().str();
    Log::get().log(3, emptyString.append(socket.getPeerName()).append(" API ").append(method.c_str()).append(" ")
                          .append(request.getURI()));

    std::string target = uri;
    std::string queryText;
    if (std::size_t mark = target.find('?'); mark != std::string::npos) {
        queryText = target.substr(mark + 1);
        target.resize(mark);
    }

    try {
        const Config& config = Config::get();
        // The count includes this call: with a maximum of 20, a count of 21 is refused.
        if (count.value() > config.maxOpenConnections) {
            char text[128];
            std::snprintf(text, sizeof text, "%d users (the maximum) are already connected", count.value());
            throw ApiError{503, text};
        }
        if (method == "OPTIONS")
            throw ApiError{403, "cross-origin requests are not served"};
        // A body that stops arriving ends the call as an idle protocol connection ends.
        if (const int idleSeconds = config.connectionIdleTimeout; idleSeconds > 0)
            Socket::setReceiveTimeout(socket.getFd(), idleSeconds > 2000000 ? 2000000000 : idleSeconds * 1000);

        ApiCall call{socket, out, request, method, {}, {}, String(), -1};
        call.query = splitQuery(queryText);
        const String lengthText = request.header("Content-Length");
        if (!lengthText.isEmpty()) {
            // strtoll sets errno on overflow but does not clear it, so an old value would be taken
            // for an error. The tests below also refuse a text without digits, a tail as in
            // "12abc", and negative numbers.
            errno = 0;
            char* end = nullptr;
            long long length = std::strtoll(lengthText.c_str(), &end, 10);
            if (errno != 0 || end == lengthText.c_str() || *end != '\0' || length < 0)
                throw ApiError{400, "invalid Content-Length"};
            call.contentLength = length;
        }
        // jsonBody() reads exactly the announced number of bytes and knows no chunked coding, so
        // such a body has to be refused here.
        if (!request.header("Transfer-Encoding").isEmpty())
            throw ApiError{411, "a body needs a Content-Length"};

        // Handled ahead of the header and login checks, so call.user is still empty in this
        // handler.
        if (target == "/metrics") {
            if (method != "GET" && method != "HEAD")
                throw ApiError{405, "only GET"};
            return ApiHandlers::metrics(call);
        }
        // "/api/v1" is one character shorter than the prefix; without std::min substr would throw.
        // Its path is empty, which route() answers with 404.
        call.path = splitPath(target.substr(std::min(target.size(), std::string(prefix).size())));

        // A page of another origin can add this header only after an OPTIONS preflight, which is
        // refused above, so its plain forms end here.
        if (changesState(method) && request.header("X-Zorvel-Request").isEmpty())
            throw ApiError{403, "the header X-Zorvel-Request is missing"};

        // Converted in an inner try because the outer handler would let a timeout from the account
        // check leave serve() without a reply.
        try {
            if (std::optional<String> user = ApiAuth::get().authenticate(request.header("Authorization")))
                call.user = *user;
        } catch (const Exception& e) {
            // Whatever kept the account from being checked, the caller is not logged in.
            throw ApiError{401, e.message().str()};
        }
        // login has to be open to callers without an account name, or nobody could obtain a first
        // token while anonymous use is off.
        bool publicCall = !call.path.empty()
                          && (call.path[0] == "status" || call.path[0] == "login" || call.path[0] == "drives");
        if (!call.loggedIn() && !config.anonymousUse && !publicCall)
            throw ApiError{401, "Anonymous use is not permitted."};
        route(call);
    } catch (const ApiError& error) {
        std::string extra = error.status == 401 ? challenge(request) : std::string();
        ApiReply::error(out, error, extra);
    } catch (const Exception& e) {
        // No reply is written for a timeout; the caller of serve() has to handle it.
        if (e.is(ErrorKind::timeout))
            throw;
        ApiError error = ApiReply::fromException(e);
        ApiReply::error(out, error, error.status == 401 ? challenge(request) : std::string());
    } catch (const std::exception& e) {
        ApiReply::error(out, ApiError{500, e.what()});
    }
}
