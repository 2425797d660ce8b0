#pragma once

#include <ctime>
#include <map>
#include <memory>
#include <mutex>

#include "lang/String.h"

class Session;
struct WaitClient;

// The spool sessions that API callers hold open between their requests. A session
// is the store's (a slot and a queue entry), kept here under the caller's owner
// name and its ID; a request uses it under its own lock, a job takes it out.
// Sessions left alone for idleSeconds are closed.
struct ApiSession {
    String owner;
    String id;
    String userName;  // for the logs: the account, or "unknown"
    int connectionNumber = 0;
    // Removed from the spool when it is closed: sessions of callers without a login.
    bool temporary = false;
    std::mutex use;  // held while a request works on the session
    std::unique_ptr<Session> session;
    long long bytesReceived = 0;
    time_t openedAt = 0;
    time_t lastUse = 0;
};

class ApiSessionTable {
public:
    static constexpr int idleSeconds = 1800;

    static ApiSessionTable& get();

    // Opens (replace: creates anew) the session in the store and keeps it. A session
    // of the same owner and ID kept before is closed first. Throws the store's texts.
    std::shared_ptr<ApiSession> open(const String& owner, const String& id, const String& userName, bool replace,
                                     bool temporary, const WaitClient& waiter);
    // Null when not kept.
    std::shared_ptr<ApiSession> find(const String& owner, const String& id);
    // Removes it from the table; the caller owns what is left.
    std::shared_ptr<ApiSession> take(const String& owner, const String& id);
    // Closes the session (and deletes a temporary one's directory).
    static void close(ApiSession& entry);
    // Closes the sessions unused for idleSeconds.
    void closeIdle(time_t now);
    int count() const;

private:
    ApiSessionTable() = default;
    static std::string key(const String& owner, const String& id);

    mutable std::mutex lock_;  // guards entries_; never held while a session's lock is
    std::map<std::string, std::shared_ptr<ApiSession>> entries_;
};
