/*
 * Turns an Authorization header into an account name and keeps the bearer tokens. Basic
 * credentials go through decodeBasic to the login function held by ApiServices, while a bearer
 * token is looked up in tokens_, which issueToken fills and revokeToken thins out. These three
 * methods work on one shared object and hold lock_ while they touch the map. The account must be
 * established before issueToken is called, since it stores the name as given.
 */
#include "web/ApiAuth.h"

#include <cctype>
#include <cstdio>

#include "io/Sys.h"
#include "lang/Exception.h"
#include "web/ApiServices.h"

namespace {

void wipeText(std::string& secret)
{
    // Writes through a volatile pointer cannot be dropped as dead stores; clear() alone would
    // leave the old characters in the buffer.
    volatile char* p = secret.data();
    for (std::size_t i = 0; i < secret.size(); ++i)
        p[i] = 0;
    secret.clear();
}

int base64Value(char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

}  // namespace

ApiAuth::ApiAuth() : clock_([] { return std::time(nullptr); }) {}

ApiAuth& ApiAuth::get()
{
    static ApiAuth auth;
    return auth;
}

std::optional<std::pair<std::string, std::string>> ApiAuth::decodeBasic(const std::string& base64)
{
    std::string decoded;
    unsigned int bits = 0;
    int count = 0;
    std::size_t i = 0;
    // Each character adds 6 bits, and each full 8 leave as a byte: "YTpi" starts with 24 and 19,
    // so bits is 1555 and count 12, and 1555 >> 4 is 97, an "a".
    for (; i < base64.size() && base64[i] != '='; ++i) {
        int value = base64Value(base64[i]);
        if (value < 0) {
            wipeText(decoded);
            return std::nullopt;
        }
        bits = (bits << 6) | static_cast<unsigned int>(value);
        count += 6;
        if (count >= 8) {
            count -= 8;
            decoded += static_cast<char>((bits >> count) & 0xFF);
        }
    }
    // Once padding has started, only more "=" may follow.
    for (; i < base64.size(); ++i) {
        if (base64[i] != '=') {
            wipeText(decoded);
            return std::nullopt;
        }
    }
    // The first colon splits, so a password may contain others: "a:b:c" gives "a" and "b:c".
    std::size_t colon = decoded.find(':');
    if (colon == std::string::npos) {
        wipeText(decoded);
        return std::nullopt;
    }
    std::pair<std::string, std::string> result{decoded.substr(0, colon), decoded.substr(colon + 1)};
    wipeText(decoded);
    return result;
}

std::optional<String> ApiAuth::authenticate(const String& authorization)
{
    const std::string& value = authorization.str();
    if (value.empty())
        return std::nullopt;
    std::size_t blank = value.find(' ');
    std::string scheme = value.substr(0, blank);
    std::string credentials = blank == std::string::npos ? std::string() : value.substr(blank + 1);
    for (char& c : scheme)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));

    if (scheme == "basic") {
        auto pair = decodeBasic(credentials);
        wipeText(credentials);
        if (!pair)
            throw Exception("Invalid authorization.");
        ApiServices services = ApiServices::get();
        if (!services.login) {
            wipeText(pair->second);
            throw Exception("Unknown user.");
        }
        try {
            String user = services.login(String(pair->first), pair->second);
            wipeText(pair->second);
            return user;
        } catch (...) {
            wipeText(pair->second);
            throw;
        }
    }
    if (scheme == "bearer") {
        std::lock_guard<std::mutex> guard(lock_);
        const time_t now = clock_();
        // Ended tokens go before the lookup: one issued at 1000 works up to 2799 and is unknown at
        // 2800. Using a token does not extend it.
        for (auto it = tokens_.begin(); it != tokens_.end();) {
            if (it->second.expires <= now)
                it = tokens_.erase(it);
            else
                ++it;
        }
        auto found = tokens_.find(credentials);
        if (found == tokens_.end())
            throw Exception("Invalid token.");
        return found->second.user;
    }
    throw Exception("Invalid authorization.");
}

std::string ApiAuth::issueToken(const String& user)
{
    // 24 bytes make 48 hex digits; hex holds two of them and the terminating zero.
    unsigned char bytes[24];
    Sys::getRandom(bytes, sizeof bytes);
    std::string token;
    char hex[3];
    for (unsigned char b : bytes) {
        std::snprintf(hex, sizeof hex, "%02x", b);
        token += hex;
    }
    std::lock_guard<std::mutex> guard(lock_);
    tokens_[token] = Token{user, clock_() + tokenSeconds};
    return token;
}

void ApiAuth::revokeToken(const std::string& token)
{
    std::lock_guard<std::mutex> guard(lock_);
    tokens_.erase(token);
}
