#pragma once

#include <chrono>
#include <ctime>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "lang/String.h"

// Who makes an API call: an account, checked against the accounts file as the
// protocol's login checks it (HTTP Basic, or a token that a login gave out), or
// nobody. Tokens live in memory only and end after tokenSeconds; a restart ends
// them all.
class ApiAuth {
public:
    static constexpr int tokenSeconds = 1800;

    static ApiAuth& get();

    // The account of an "Authorization" header value: "Basic <base64 user:password>"
    // or "Bearer <token>". nullopt for an empty value. Throws Exception with the
    // login's texts for a wrong account, "Invalid token." for an unknown or ended
    // token, "Invalid authorization." for anything else.
    std::optional<String> authenticate(const String& authorization);

    // Checks the account and gives out a new token for it.
    std::string issueToken(const String& user);
    void revokeToken(const std::string& token);

    // The clock, for tests.
    void setClock(std::function<time_t()> clock) { clock_ = std::move(clock); }

    // "user:password" from Basic credentials' base64; nullopt when it is not base64
    // or has no ":".
    static std::optional<std::pair<std::string, std::string>> decodeBasic(const std::string& base64);

private:
    ApiAuth();

    struct Token {
        String user;
        time_t expires = 0;
    };
    std::mutex lock_;  // guards tokens_
    std::map<std::string, Token> tokens_;
    std::function<time_t()> clock_;
};
