/*
 * Checks the credentials and small decoders of the web API: Basic and Bearer authorization,
 * percent escapes and the track type derived from a content type. The token test works on the
 * shared ApiAuth instance with a clock of its own, which it must give back at the end.
 */
#include <gtest/gtest.h>

#include "lang/Exception.h"
#include "support/ThrownMessage.h"
#include "web/ApiAuth.h"
#include "web/ApiCall.h"
#include "web/ApiUploads.h"

namespace {

TEST(ApiAuth, BasicCredentialsAreDecodedOrRefused)
{
    const struct {
        const char* base64;
        bool valid;
        const char* user;
        const char* password;
    } cases[] = {
        {"YWxcN1T6w3LerkR7", true, "alice", "secret"},
        {"YWxpY2U6c2U6Y3JldA==", true, "alice", "se:cret"},  // only the first ":" splits
        {"OnNlY3JldA==", true, "", "secret"},
        {"YWxpY2U=", false, "", ""},                           // no ":"
        {"YWxp*2U6c2VjcmV0", false, "", ""},                   // not base64
        {"YWxcN1T6w3LerkR7=x", false, "", ""},                 // text after the padding
    };
    for (const auto& c : cases) {
        auto decoded = ApiAuth::decodeBasic(c.base64);
        EXPECT_EQ(decoded.has_value(), c.valid) << c.base64;
        // Looks into the result only if there is one, so a wrong refusal is reported as a failure
        // instead of dereferencing an empty optional.
        if (decoded && c.valid) {
            EXPECT_EQ(decoded->first, c.user) << c.base64;
            EXPECT_EQ(decoded->second, c.password) << c.base64;
        }
    }
}

TEST(ApiAuth, TokensEndAfterTheirTime)
{
    time_t now = 1000000;
    ApiAuth& auth = ApiAuth::get();
    // The lambda refers to the local variable now, so the shared instance must not keep it beyond
    // this test; the last line sets the real clock again.
    auth.setClock([&] { return now; });
    std::string token = auth.issueToken("alice");
    EXPECT_EQ(token.size(), 48u);
    EXPECT_EQ(auth.authenticate(String("Bearer " + token)), String("alice"));
    // No header at all is not an error: the result is empty, while a bad header throws.
    EXPECT_EQ(auth.authenticate(String()), std::nullopt);
    // Moves to exactly the token's lifetime, the first moment at which it no longer counts.
    now += ApiAuth::tokenSeconds;
    EXPECT_EQ(messageOf([&] { auth.authenticate(String("Bearer " + token)); }), "Invalid token.");
    EXPECT_EQ(messageOf([&] { auth.authenticate(String("Digest x")); }), "Invalid authorization.");
    EXPECT_EQ(messageOf([&] { auth.authenticate(String("Basic !!!")); }), "Invalid authorization.");

    // Issued after the clock moved, so its refusal comes from the revocation and not from its age.
    // The message also shows that a lower-case "bearer" is recognised, as an unknown scheme gives
    // "Invalid authorization."
    std::string other = auth.issueToken("bob");
    auth.revokeToken(other);
    EXPECT_EQ(messageOf([&] { auth.authenticate(String("bearer " + other)); }), "Invalid token.");
    auth.setClock([] { return std::time(nullptr); });
}

TEST(ApiCall, PercentDecodingAndTrackTypes)
{
    // The flag decides whether "+" means a blank. An escaped plus, %2B, stays a plus even then.
    EXPECT_EQ(percentDecode("%C3%9Cber%20a+b", false), "Über a+b");
    EXPECT_EQ(percentDecode("a+b%2Bc", true), "a b+c");
    EXPECT_EQ(percentDecode("a%2Fb", false), "a/b");
    for (const char* broken : {"%", "%4", "%zz", "a%g1"}) {
        try {
            percentDecode(broken, false);
            ADD_FAILURE() << broken;
        } catch (const ApiError& e) {
            EXPECT_EQ(e.status, 400);
            EXPECT_EQ(e.text, "invalid escape");
        }
    }
    EXPECT_EQ(ApiUploads::typeOfContent("audio/mpeg"), "mp3");
    EXPECT_EQ(ApiUploads::typeOfContent("audio/ogg; codecs=vorbis"), "ogg");
    EXPECT_EQ(ApiUploads::typeOfContent("application/octet-stream"), "");
}

}  // namespace
