// The session calls: create, list, show, close and remove sessions, and their
// folders, files and tracks.
#include "web/ApiSessions.h"

#include <cstdio>
#include <ctime>

#include "config/Config.h"
#include "io/BufferedInputStream.h"
#include "io/Socket.h"
#include "io/Sys.h"
#include "io/WaitQueue.h"
#include "lang/Exception.h"
#include "lang/Log.h"
#include "spool/Session.h"
#include "spool/Store.h"
#include "web/ApiCall.h"
#include "web/ApiServices.h"
#include "web/ApiUploads.h"
#include "web/HTTPRequest.h"

using nlohmann::json;

namespace {

constexpr int maxListedSessions = 100;
// How long a request waits for a free session slot before it gives up.
constexpr int slotWaitMs = 30000;

// The store, or the exception that ApiReply::fromException() turns into 503; callers need no null
// check.
Store& store()
{
    Store* s = Store::get();
    if (s == nullptr)
        throw Exception("spoolDir does not exist");
    return *s;
}

// Writes eight random bytes as 16 hex digits behind "api-": bytes 0a and ff at the start give
// "api-0aff...". The buffer holds 4 + 16 characters and the closing NUL, 21 in all.
// removeSession() relies on the prefix.
String randomSessionId()
{
    unsigned char bytes[8];
    Sys::getRandom(bytes, sizeof bytes);
    char text[2 * sizeof bytes + 5] = "api-";
    for (std::size_t i = 0; i < sizeof bytes; ++i)
        std::snprintf(text + 4 + 2 * i, 3, "%02x", bytes[i]);
    return String(text);
}

// The caller holds entry.use, and entry.session must not be null. Sizes are converted to bytes;
// the cast makes the limit's product 64 bits wide, as 4700 MB is 4928307200 bytes, more than a
// 32-bit int can hold.
json describe(ApiSession& entry)
{
    const Config& config = Config::get();
    json body = {{"id", entry.id.str()},
                 {"files", entry.session->files()},
                 {"tracks", entry.session->tracks()},
                 {"sizeBytes", entry.session->sizeInKBytes() * 1024},
                 {"limitBytes", static_cast<long long>(config.maxMBytesPerSession) * 1048576},
                 {"bytesReceived", entry.bytesReceived},
                 {"openedAt", static_cast<long long>(entry.openedAt)}};
    return body;
}

// Looks up by owner and ID together, so another owner's session gives the same 404 as one that
// does not exist. The entry comes back unlocked: lock its use mutex before touching the session.
std::shared_ptr<ApiSession> requireSession(ApiCall& call, const std::string& id)
{
    std::shared_ptr<ApiSession> entry = ApiSessionTable::get().find(call.owner(), String(id));
    if (!entry)
        throw ApiError{404, "no open session"};
    return entry;
}

void createSession(ApiCall& call)
{
    json body = call.jsonBody();
    String id;
    if (body.contains("id")) {
        if (!body["id"].is_string() || body["id"].get<std::string>().empty())
            throw ApiError{400, "error in command"};
        id = String(body["id"].get<std::string>());
    }
    // Without a login a caller works in sessions of random IDs, which only it knows.
    const bool temporary = !call.loggedIn();
    if (temporary || id.isEmpty())
        id = randomSessionId();
    // Starting afresh is the default; only "reopen": true asks for the session as it was left.
    const bool replace = !body.value("reopen", false);

    ApiServices services = ApiServices::get();
    WaitClient waiter;
    waiter.connectionNumber = services.nextConnectionNumber ? services.nextConnectionNumber() : 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(slotWaitMs);
    Socket& socket = call.socket;
    // The wait ends when the caller goes away or the time is up.
    waiter.inputReadable = [&socket, deadline](int timeoutMs) {
        return socket.getInputStream().available(timeoutMs) || std::chrono::steady_clock::now() >= deadline;
    };
    std::shared_ptr<ApiSession> entry = ApiSessionTable::get().open(
        call.owner(), id, call.loggedIn() ? call.user : String("unknown"), replace, temporary, waiter);
    // open() has already put the entry into the table, where another request can find it, so
    // describe() needs the lock even here.
    std::lock_guard<std::mutex> guard(entry->use);
    ApiReply::json(call.out, 201, describe(*entry),
                   "Location: /api/v1/sessions/" + entry->id.str() + "\r\n");
}

void listSessions(ApiCall& call)
{
    json list = json::array();
    // Callers without a login have no list: their sessions are known by ID only.
    if (call.loggedIn()) {
        for (const String& id : store().listSessions(call.user, maxListedSessions)) {
            Session::Counters counters = store().getSessionInfo(call.user, id);
            bool open = ApiSessionTable::get().find(call.owner(), id) != nullptr;
            list.push_back({{"id", id.str()},
                            {"files", counters.files},
                            {"tracks", counters.tracks},
                            {"sizeBytes", counters.sizeInKBytes * 1024},
                            {"open", open}});
        }
    }
    ApiReply::json(call.out, 200, json{{"sessions", list}});
}

void showSession(ApiCall& call, const std::string& id)
{
    std::shared_ptr<ApiSession> entry = requireSession(call, id);
    std::lock_guard<std::mutex> guard(entry->use);
    entry->lastUse = std::time(nullptr);
    ApiReply::json(call.out, 200, describe(*entry));
}

// Taking the entry out first means new requests no longer find it; close() then waits for a
// request still working on it before it gives up the session.
void closeSession(ApiCall& call, const std::string& id)
{
    std::shared_ptr<ApiSession> entry = ApiSessionTable::get().take(call.owner(), String(id));
    if (!entry)
        throw ApiError{404, "no open session"};
    ApiSessionTable::close(*entry);
    ApiReply::json(call.out, 200, json{{"id", id}, {"closed", true}});
}

// Works for open and closed sessions alike: a missing table entry is not an error. An open one is
// closed first, so that its directory is not removed under a live session object. Callers without
// a login reach the store only with IDs that start with "api-".
void removeSession(ApiCall& call, const std::string& id)
{
    if (std::shared_ptr<ApiSession> entry = ApiSessionTable::get().take(call.owner(), String(id)))
        ApiSessionTable::close(*entry);
    if (call.loggedIn() || String(id).startsWith("api-"))
        store().removeSession(Store::sessionName(call.owner(), String(id)));
    ApiReply::json(call.out, 200, json{{"id", id}, {"removed", true}});
}

// The path below ".../files/" or ".../dirs/": the rest of the segments joined by "/".
String entryPath(const ApiCall& call, std::size_t from)
{
    std::string path;
    for (std::size_t i = from; i < call.path.size(); ++i) {
        if (!path.empty())
            path += '/';
        path += call.path[i];
    }
    if (path.empty())
        throw ApiError{400, "error in command"};
    // Refused before the body is accepted; the session checks again after normalising.
    std::size_t start = 0;
    // Only a whole segment counts: "a/../b" is refused, "a..b" passes. The joined path is
    // searched, not the single segments, so a slash inside a segment splits it here too.
    while (start <= path.size()) {
        std::size_t slash = path.find('/', start);
        if (slash == std::string::npos)
            slash = path.size();
        if (path.compare(start, slash - start, "..") == 0 && slash - start == 2)
            throw ApiError{400, "file name contains /../"};
        start = slash + 1;
    }
    return String(path);
}

time_t timeArgument(const ApiCall& call)
{
    std::string text = call.queryValue("mtime");
    if (text.empty())
        return std::time(nullptr);
    char* end = nullptr;
    long long value = std::strtoll(text.c_str(), &end, 10);
    if (end == text.c_str() || *end != '\0' || value < 0)
        throw ApiError{400, "error in command"};
    return static_cast<time_t>(value);
}

int modeArgument(const ApiCall& call, int fallback)
{
    std::string text = call.queryValue("mode");
    if (text.empty())
        return fallback;
    char* end = nullptr;
    // Read as octal, so mode=644 gives 0644 (420 decimal). The upper bound is the nine permission
    // bits plus setuid, setgid and sticky.
    long value = std::strtol(text.c_str(), &end, 8);
    if (end == text.c_str() || *end != '\0' || value < 0 || value > 07777)
        throw ApiError{400, "error in command"};
    return static_cast<int>(value);
}

}  // namespace

// --- the table ---------------------------------------------------------------------------------

ApiSessionTable& ApiSessionTable::get()
{
    static ApiSessionTable table;
    return table;
}

// The line end keeps the two parts apart: without it, owner "ab" with ID "c" and owner "a" with ID
// "bc" would share a key.
std::string ApiSessionTable::key(const String& owner, const String& id)
{
    return owner.str() + '\n' + id.str();
}

std::shared_ptr<ApiSession> ApiSessionTable::open(const String& owner, const String& id, const String& userName,
                                                  bool replace, bool temporary, const WaitClient& waiter)
{
    // Idle sessions go first, so the slots they hold are given up before this call waits for one.
    closeIdle(std::time(nullptr));
    if (std::shared_ptr<ApiSession> previous = take(owner, id)) {
        // Waits for a request still using the old session. Unlike close(), this path asks for no
        // directory to be removed, not even a temporary one's.
        std::lock_guard<std::mutex> guard(previous->use);
        previous->session.reset();
    }
    auto entry = std::make_shared<ApiSession>();
    entry->owner = owner;
    entry->id = id;
    entry->userName = userName;
    entry->temporary = temporary;
    entry->connectionNumber = waiter.connectionNumber;
    // This can wait long for a slot, so lock_ is not held. The entry joins the table only on
    // success; a throw leaves none behind.
    entry->session = store().createSession(waiter, owner, id, replace);
    entry->openedAt = entry->lastUse = std::time(nullptr);
    std::lock_guard<std::mutex> guard(lock_);
    entries_[key(owner, id)] = entry;
    return entry;
}

// The shared pointer keeps the entry alive even when another request takes it out of the table
// meanwhile.
std::shared_ptr<ApiSession> ApiSessionTable::find(const String& owner, const String& id)
{
    std::lock_guard<std::mutex> guard(lock_);
    auto it = entries_.find(key(owner, id));
    return it == entries_.end() ? nullptr : it->second;
}

std::shared_ptr<ApiSession> ApiSessionTable::take(const String& owner, const String& id)
{
    std::lock_guard<std::mutex> guard(lock_);
    auto it = entries_.find(key(owner, id));
    if (it == entries_.end())
        return nullptr;
    std::shared_ptr<ApiSession> entry = it->second;
    entries_.erase(it);
    return entry;
}

void ApiSessionTable::close(ApiSession& entry)
{
    std::lock_guard<std::mutex> guard(entry.use);
    if (!entry.session)
        return;
    // Copied out because the removal below needs the name after the session is gone.
    String name = entry.session->name();
    entry.session.reset();
    if (entry.temporary) {
        // A directory that cannot be removed is logged and no more, so closeIdle() goes on to the
        // next session.
        try {
            if (Store* s = Store::get())
                s->removeSession(name);
        } catch (const Exception& e) {
            Log::get().log(1, emptyString.append("Exception: ").append(e.message()));
        }
    }
}

// Collects under lock_ and closes after it is released, since close() takes the session's lock and
// may delete a directory, which would hold up every other lookup. A session is due at exactly 1800
// seconds; at 1799 it stays.
void ApiSessionTable::closeIdle(time_t now)
{
    std::vector<std::shared_ptr<ApiSession>> idle;
    {
        std::lock_guard<std::mutex> guard(lock_);
        for (auto it = entries_.begin(); it != entries_.end();) {
            std::shared_ptr<ApiSession> entry = it->second;
            // Only tried, never waited for: a held lock means a request is at work, so the session
            // is not idle, and waiting here would block the whole table. The lock ends with this
            // round, before close() takes it again.
            std::unique_lock<std::mutex> use(entry->use, std::try_to_lock);
            if (use.owns_lock() && now - entry->lastUse >= idleSeconds) {
                idle.push_back(entry);
                it = entries_.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (const auto& entry : idle)
        close(*entry);
}

int ApiSessionTable::count() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return static_cast<int>(entries_.size());
}

// --- the handlers ------------------------------------------------------------------------------

void ApiHandlers::sessions(ApiCall& call)
{
    const std::vector<std::string>& path = call.path;
    const std::string& method = call.method;
    if (path.size() == 1) {
        if (method == "GET")
            return listSessions(call);
        if (method == "POST")
            return createSession(call);
        throw ApiError{405, "GET or POST"};
    }
    const std::string& id = path[1];
    if (path.size() == 2) {
        if (method == "GET")
            return showSession(call, id);
        if (method == "DELETE")
            return removeSession(call, id);
        throw ApiError{405, "GET or DELETE"};
    }
    const std::string& part = path[2];
    // Handled before requireSession(), because closeSession() takes the entry out of the table
    // itself.
    if (part == "close" && path.size() == 3 && method == "POST")
        return closeSession(call, id);

    // From here on every call needs an open session, so an unknown part of a session that is not
    // open answers "no open session", not "unknown call".
    std::shared_ptr<ApiSession> entry = requireSession(call, id);
    if (part == "files" && method == "PUT")
        return ApiUploads::putFile(call, *entry, entryPath(call, 3), modeArgument(call, 0644), timeArgument(call));
    if (part == "files" && method == "DELETE") {
        String name = entryPath(call, 3);
        std::lock_guard<std::mutex> guard(entry->use);
        entry->lastUse = std::time(nullptr);
        entry->session->remove(name);
        return ApiReply::json(call.out, 200, json{{"path", name.str()}, {"removed", true}});
    }
    if (part == "dirs" && method == "PUT") {
        String name = entryPath(call, 3);
        time_t time = timeArgument(call);
        std::lock_guard<std::mutex> guard(entry->use);
        entry->lastUse = std::time(nullptr);
        entry->session->mkdir(name, modeArgument(call, 0755), time);
        return ApiReply::json(call.out, 201, json{{"path", name.str()}, {"created", true}});
    }
    if (part == "tracks" && path.size() == 4 && method == "PUT")
        return ApiUploads::putTrack(call, *entry, path[3]);
    // Also the answer for a known part with a wrong method or number of segments.
    throw ApiError{404, "unknown call"};
}
