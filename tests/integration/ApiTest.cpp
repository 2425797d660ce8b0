// The HTTP job API of the real daemon: sessions and streamed uploads, accounts,
// the refusals with their codes, the status as JSON and the metrics.
#include <crypt.h>
#include <sys/stat.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>
#include <vector>

#include "support/DaemonProcess.h"
#include "support/HttpClient.h"
#include "support/LineConnection.h"
#include "support/Network.h"
#include "support/TempDir.h"
#include "support/WaitFor.h"

namespace {

using nlohmann::json;

// Each string becomes one line of the daemon's configuration. The vector is taken by value and
// moved, so callers can pass a braced list without another copy.
DaemonProcess::Options withConfig(std::vector<std::string> lines)
{
    DaemonProcess::Options options;
    options.config = std::move(lines);
    return options;
}

// A body that is no JSON becomes null, not an exception. Comparing a member of it then fails as an
// ordinary expectation, but converting a missing member to a string, as the tests do with "id",
// throws and ends the test there.
json parse(const HttpAnswer& answer)
{
    json value = json::parse(answer.body, nullptr, false);
    return value.is_discarded() ? json() : value;
}

// The stored form of a password, as the accounts file keeps it.
std::string storedHash(const std::string& password)
{
    // Copied into a string at once, because crypt returns static storage that the next call
    // overwrites. The result starts with the two salt characters, which the accounts file does not
    // hold, so they are cut off.
    std::string hash = crypt(password.c_str(), "Zv");
    return hash.substr(2);
}

// Splits at the first colon, as Basic authorization does, so a password may contain colons but a
// user name may not: "alice:a:b" gives the user alice and the password a:b. The argument must
// contain a colon.
std::string basic(const std::string& userAndPassword)
{
    const std::size_t colon = userAndPassword.find(':');
    return basicAuthorization(userAndPassword.substr(0, colon), userAndPassword.substr(colon + 1));
}

// Works out where the daemon keeps a session, so that tests can look at the files behind the API.
// Slashes and hyphens inside a part become underscores, which leaves one hyphen as the separator:
// ":api" and "api-12" give ":api-api_12".
std::string sessionDir(const DaemonProcess& daemon, const std::string& owner, const std::string& id)
{
    // Takes the part by value, so the caller's id stays as it is for use in addresses.
    auto safe = [](std::string part) {
        for (char& c : part)
            if (c == '/' || c == '-')
                c = '_';
        return part;
    };
    return daemon.spoolDir() + "/" + safe(owner) + "-" + safe(id);
}

TEST(Api, SessionsAndUploadsStreamIntoTheSpool)
{
    // One megabyte counts as 1048576 bytes here; that figure returns as limitBytes and decides the
    // refusal further down.
    DaemonProcess daemon(withConfig({"maxMBytesPerSession = 1"}));
    HttpClient http(daemon.port());

    HttpAnswer created = http.request("POST", "/api/v1/sessions", "{}");
    ASSERT_EQ(created.status, 201) << created.raw;
    const std::string id = parse(created)["id"];
    // Searching backwards from position 0 can only match at the very start, so this tests for the
    // prefix "api-".
    ASSERT_EQ(id.rfind("api-", 0), 0u) << created.body;
    EXPECT_EQ(created.header("location"), "/api/v1/sessions/" + id);
    const std::string base = "/api/v1/sessions/" + id;
    // Sessions of callers without a login are stored under the owner ":api".
    const std::string dir = sessionDir(daemon, ":api", id);

    // A name outside ASCII, in folders that are created on the way.
    const std::string name = "Grüße/naïve façade.txt";
    // The mode is read as octal, so 600 gives the permissions 0600, and mtime counts seconds since
    // 1970. Both are checked on the stored file below.
    HttpAnswer stored = http.request("PUT", base + "/files/" + urlEncode(name) + "?mode=600&mtime=1700000000",
                                     "hello, spool\n");
    ASSERT_EQ(stored.status, 201) << stored.raw;
    EXPECT_EQ(parse(stored)["text"], "file stored");
    // Uploads through /files/ land in the folder track001 of the session, with their own folders
    // below it.
    const std::string path = dir + "/track001/" + name;
    EXPECT_EQ(readFile(path), "hello, spool\n");
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    // st_mode also holds the file type, so the mask keeps just the nine permission bits.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(info.st_mtime, 1700000000);

    // A client that waits for "100 Continue" gets it, then sends.
    HttpAnswer waited = http.request("PUT", base + "/files/second.bin", std::string(70000, 'x'),
                                     {"Expect: 100-continue"});
    ASSERT_EQ(waited.status, 201) << waited.raw;
    // The raw text keeps the interim answer in front of the final one, while status holds the code
    // of the final answer, 201.
    EXPECT_NE(waited.raw.find("HTTP/1.1 100 Continue\r\n\r\n"), std::string::npos);
    EXPECT_EQ(std::filesystem::file_size(dir + "/track001/second.bin"), 70000u);

    ASSERT_EQ(http.request("PUT", base + "/dirs/empty%20folder").status, 201);
    EXPECT_TRUE(std::filesystem::is_directory(dir + "/track001/empty folder"));
    ASSERT_EQ(http.request("DELETE", base + "/files/second.bin").status, 200);
    EXPECT_FALSE(std::filesystem::exists(dir + "/track001/second.bin"));

    json shown = parse(http.request("GET", base));
    EXPECT_EQ(shown["files"], 2);
    EXPECT_EQ(shown["limitBytes"], 1048576);

    // A body beyond the session's limit is refused with the numbers before any of it
    // is sent: the request head alone gets the answer.
    LineConnection raw(connectLoopback(daemon.port()));
    // Written by hand because HttpClient would send the body along. The head has to bring
    // X-Zorvel-Request itself, or the answer would be 403. It announces 2000000 bytes, more than
    // the 1048576 allowed, and no body follows.
    raw.send("PUT " + base + "/files/big.iso HTTP/1.0\r\nX-Zorvel-Request: 1\r\nContent-Length: 2000000\r\n"
             "Expect: 100-continue\r\n\r\n");
    std::optional<std::string> statusLine = raw.readLine();
    ASSERT_TRUE(statusLine.has_value());
    // readLine drops the line feed but keeps the carriage return, so it is part of the expected
    // text.
    EXPECT_EQ(*statusLine, "HTTP/1.0 413 Payload Too Large\r");
    std::string rest;
    // Collects lines until readLine has no more to give, so the headers and the whole body are in
    // rest.
    while (std::optional<std::string> line = raw.readLine())
        rest += *line + "\n";
    // The headers contain no brace, so the first one in the text begins the JSON body.
    json tooBig = json::parse(rest.substr(rest.find("{")));
    EXPECT_EQ(tooBig["text"], "session to big");
    EXPECT_EQ(tooBig["error"], "Payload Too Large");
    EXPECT_EQ(tooBig["requestBytes"], 2000000);
    EXPECT_EQ(tooBig["limitBytes"], 1048576);
    EXPECT_FALSE(std::filesystem::exists(dir + "/track001/big.iso"));

    // Closing gives the slot back; the files of a caller without a login go with it.
    ASSERT_EQ(http.request("POST", base + "/close").status, 200);
    EXPECT_EQ(http.request("GET", base).status, 404);
    EXPECT_FALSE(std::filesystem::exists(dir));
}

TEST(Api, RefusalsCarryTheirCodeAndTheProtocolsText)
{
    // Audio is switched off for the case that uploads an MP3. The other cases do not depend on
    // this setting.
    DaemonProcess daemon(withConfig({"maxMBytesPerSession = 1", "audioCDSupport = off"}));
    daemon.dir().write("etc/accounts", "alice:" + storedHash("wonder1") + ":alice@example.org\n");
    HttpClient http(daemon.port());
    // All cases share this one session. None of them may change it, which the file count after the
    // loop confirms.
    const std::string id = parse(http.request("POST", "/api/v1/sessions", "{}"))["id"];
    const std::string base = "/api/v1/sessions/" + id;

    // One refused request with the answer it must get. The text is compared as a whole, so a
    // change of wording in the server shows up here.
    struct Case {
        const char* name;
        std::string method, target, body;
        std::vector<std::string> headers;
        // True sends the request without the X-Zorvel-Request header that the client otherwise
        // adds; the first case needs that to be refused.
        bool plain;
        int status;
        std::string text;
    };
    // Escapes are decoded before the name is checked: "a%2F..%2Fb" becomes "a/../b" and is refused
    // like the name written openly. Track 3 is out of order because the session has no tracks yet,
    // while track 1 would be in turn and is refused for its type.
    const Case cases[] = {
        {"a state change without the API header", "POST", "/api/v1/sessions", "{}", {}, true, 403,
         "the header X-Zorvel-Request is missing"},
        {"a cross-origin preflight", "OPTIONS", "/api/v1/sessions", "", {"Origin: http://evil.example"}, true, 403,
         "cross-origin requests are not served"},
        {"a name that climbs out", "PUT", base + "/files/a/../../etc", "x", {}, false, 400, "file name contains /../"},
        {"an escaped climb", "PUT", base + "/files/a%2F..%2Fb", "x", {}, false, 400, "file name contains /../"},
        {"a broken escape", "PUT", base + "/files/a%zz", "x", {}, false, 400, "invalid escape"},
        {"a body that is no JSON", "POST", "/api/v1/sessions", "[1,", {}, false, 400, "the body is no JSON object"},
        {"a chunked body", "PUT", base + "/files/c", "", {"Transfer-Encoding: chunked"}, false, 411,
         "a body needs a Content-Length"},
        {"an unknown session", "PUT", "/api/v1/sessions/api-0000/files/x", "x", {}, false, 404, "no open session"},
        {"an unknown call", "GET", "/api/v1/nothing", "", {}, false, 404, "unknown call"},
        {"a method the path does not take", "PUT", "/api/v1/jobs", "", {}, false, 405, "GET or POST"},
        {"an unknown job", "GET", "/api/v1/jobs/0123456789abcdef", "", {}, false, 404, "no such job"},
        {"a track out of order", "PUT", base + "/tracks/3?type=iso", "x", {}, false, 409, "track 3 is not the next track"},
        {"audio the server does not burn", "PUT", base + "/tracks/1?type=mp3", "x", {}, false, 403,
         "no audio CD support"},
        {"a speed beyond any writer", "POST", "/api/v1/jobs", R"({"session":")" + id + R"(","options":{"speed":51}})",
         {}, false, 400, "missing or invalid argument"},
        {"copies beyond the limit", "POST", "/api/v1/jobs", R"({"session":")" + id + R"(","options":{"copies":11}})",
         {}, false, 400, "missing or invalid argument"},
        {"an unknown medium", "POST", "/api/v1/jobs", R"({"session":")" + id + R"(","options":{"medium":"BD-R"}})",
         {}, false, 400, "setMedium [CD-R | DVD+RW | DVD+R]"},
        {"a burn without a session", "POST", "/api/v1/jobs", R"({"type":"burn"})", {}, false, 400, "no open session"},
        {"a wrong token", "GET", "/api/v1/jobs", "", {"Authorization: Bearer 1234"}, false, 401, "Invalid token."},
        {"an unknown account", "GET", "/api/v1/jobs", "", {basic("nobody:secret")}, false, 401, "Unknown user."},
    };
    for (const Case& c : cases) {
        // Adds the name of the case to each failure message, since all rows run through the same
        // expectations.
        SCOPED_TRACE(c.name);
        HttpAnswer answer = http.request(c.method, c.target, c.body, c.headers, c.plain);
        EXPECT_EQ(answer.status, c.status) << answer.raw;
        json body = parse(answer);
        EXPECT_EQ(body["text"], c.text) << answer.body;
        EXPECT_EQ(answer.header("content-type"), "application/json; charset=utf-8");
        // A header that is absent reads as an empty string, so this requires that no answer,
        // including the one to the preflight, lets another origin read it.
        EXPECT_EQ(answer.header("access-control-allow-origin"), "");
    }
    // Nothing of the refused uploads reached the spool.
    EXPECT_EQ(parse(http.request("GET", base))["files"], 0);
}

TEST(Api, AccountsAsTheLoginChecksThem)
{
    // With anonymous use off, the session calls need a login, and the same request can be tried
    // with none, a wrong and a right one.
    DaemonProcess daemon(withConfig({"anonymousUse = off"}));
    // The comment line comes first on purpose of the test data: the account behind it must still
    // be found.
    daemon.dir().write("etc/accounts", "# accounts\nalice:" + storedHash("wonder1") + ":alice@example.org\n");
    HttpClient http(daemon.port());

    // The status stays public, as the status page is.
    EXPECT_EQ(http.request("GET", "/api/v1/status").status, 200);
    // Sent without the API header, so the server answers with the Basic challenge. The same
    // request with the header, below, gets the Bearer challenge instead.
    HttpAnswer anonymous = http.request("GET", "/api/v1/sessions", "", {}, true);
    EXPECT_EQ(anonymous.status, 401);
    EXPECT_EQ(parse(anonymous)["text"], "Anonymous use is not permitted.");
    EXPECT_EQ(anonymous.header("www-authenticate"), "Basic realm=\"Zorvel\", charset=\"UTF-8\"");
    // Our own page is not answered with a challenge that opens a password dialog.
    EXPECT_EQ(http.request("GET", "/api/v1/sessions").header("www-authenticate"), "Bearer realm=\"Zorvel\"");

    HttpAnswer wrong = http.request("GET", "/api/v1/sessions", "", {basic("alice:wonder2")});
    EXPECT_EQ(wrong.status, 401);
    EXPECT_EQ(parse(wrong)["text"], "Invalid password.");

    HttpAnswer listed = http.request("GET", "/api/v1/sessions", "", {basic("alice:wonder1")});
    EXPECT_EQ(listed.status, 200) << listed.raw;

    // Exchanges the password for a token, which then stands in for it in the Authorization header.
    // The lifetime of 1800 seconds is half an hour.
    HttpAnswer login = http.request("POST", "/api/v1/login", R"({"user":"alice","password":"wonder1"})");
    ASSERT_EQ(login.status, 200) << login.raw;
    const std::string token = parse(login)["token"];
    EXPECT_EQ(parse(login)["expiresIn"], 1800);
    // A second client carries the token, so that http stays without a login for the requests that
    // need it so.
    HttpClient withToken(daemon.port());
    withToken.defaultHeaders = {"Authorization: Bearer " + token};

    // A named session of the account, found again in the account's list.
    HttpAnswer created = withToken.request("POST", "/api/v1/sessions", R"({"id":"holiday"})");
    ASSERT_EQ(created.status, 201) << created.raw;
    EXPECT_EQ(parse(created)["id"], "holiday");
    ASSERT_EQ(withToken.request("PUT", "/api/v1/sessions/holiday/files/a.txt", "a").status, 201);
    // The token leads back to its account: the file lies under the owner alice, not under ":api"
    // as for callers without a login.
    EXPECT_EQ(readFile(sessionDir(daemon, "alice", "holiday") + "/track001/a.txt"), "a");
    json sessions = parse(withToken.request("GET", "/api/v1/sessions"))["sessions"];
    ASSERT_EQ(sessions.size(), 1u) << sessions;
    EXPECT_EQ(sessions[0]["id"], "holiday");
    EXPECT_EQ(sessions[0]["open"], true);

    // Another caller does not see it.
    EXPECT_EQ(http.request("GET", "/api/v1/sessions/holiday", "", {basic("alice:wonder2")}).status, 401);

    // Removed, the session is gone from the spool.
    ASSERT_EQ(withToken.request("DELETE", "/api/v1/sessions/holiday").status, 200);
    EXPECT_FALSE(std::filesystem::exists(sessionDir(daemon, "alice", "holiday")));

    // Logging out ends the token on the server. The client goes on sending it in the next request
    // and is refused, although its 1800 seconds are not over.
    ASSERT_EQ(withToken.request("DELETE", "/api/v1/login").status, 200);
    EXPECT_EQ(parse(withToken.request("GET", "/api/v1/sessions"))["text"], "Invalid token.");
    // The password travels in no log line.
    EXPECT_EQ(daemon.output().find("wonder1"), std::string::npos);
}

TEST(Api, ConnectionsCountAgainstTheSameLimit)
{
    // The single place is taken by held, which has to stay in scope until the API request has been
    // answered. Were it closed earlier, the request would find a free place and no 503 would come.
    DaemonProcess daemon(withConfig({"maxOpenConnections = 1"}));
    HttpClient http(daemon.port());
    // A protocol client holds the one connection.
    ProtocolClient held = daemon.connect();
    HttpAnswer refused = http.request("GET", "/api/v1/status");
    EXPECT_EQ(refused.status, 503) << refused.raw;
    EXPECT_EQ(parse(refused)["text"], "2 users (the maximum) are already connected");
}

}  // namespace

namespace {

TEST(Api, StatusAndMetricsDescribeTheServer)
{
    DaemonProcess daemon(withConfig({"maxMBytesPerSession = 5"}));
    HttpClient http(daemon.port());
    // Sent without the API header: reading the status needs neither that nor a login.
    json status = parse(http.request("GET", "/api/v1/status", "", {}, true));
    ASSERT_TRUE(status.is_object());
    ASSERT_EQ(status["writers"].size(), 1u) << status;
    EXPECT_EQ(status["writers"][0]["state"], "free");
    // Compared as a JSON array, so the order of the media counts as well as their names.
    EXPECT_EQ(status["writers"][0]["media"], json({"CD-R", "DVD+RW", "DVD+R"}));
    EXPECT_EQ(status["readers"].size(), 1u);
    // 5 * 1048576 is 5242880, the same number that the metrics show below as
    // zorvel_session_limit_bytes.
    EXPECT_EQ(status["spool"]["perSessionLimitBytes"], 5 * 1048576);
    EXPECT_EQ(status["connections"]["limit"], 10);
    EXPECT_TRUE(status["configError"].is_null());
    // With nobody waiting the queue is still an array and not null, so a reader can loop over it
    // without a special case.
    EXPECT_TRUE(status["queues"]["writers"].is_array());

    HttpAnswer metrics = http.request("GET", "/metrics", "", {}, true);
    ASSERT_EQ(metrics.status, 200);
    EXPECT_EQ(metrics.header("content-type"), "text/plain; version=0.0.4; charset=utf-8");
    // Each entry ends in a line feed, so the value must match to its last digit. The burn counter
    // has to be present with 0 before any job has run, which lets a monitoring system see the
    // first increase.
    for (const char* line : {"zorvel_writer_state{writer=\"1\",state=\"free\"} 1\n", "zorvel_config_error 0\n",
                             "zorvel_session_limit_bytes 5242880\n", "zorvel_uploads_in_progress 0\n",
                             "zorvel_jobs_total{kind=\"burn\",result=\"done\"} 0\n"})
        EXPECT_NE(metrics.body.find(line), std::string::npos) << line << metrics.body;
    auto [verdict, complaints] = promtoolCheck(metrics.body);
    EXPECT_EQ(verdict, 0) << complaints;
    EXPECT_EQ(complaints, "") << metrics.body;
}

}  // namespace

namespace {

TEST(Api, ABodyThatStopsArrivingEndsLikeAnIdleConnection)
{
    // One second of silence is enough to end a connection, which keeps the test short.
    DaemonProcess daemon(withConfig({"connectionIdleTimeout = 1"}));
    HttpClient http(daemon.port());
    const std::string id = parse(http.request("POST", "/api/v1/sessions", "{}"))["id"];
    LineConnection raw(connectLoopback(daemon.port()));
    // Announces 1000 bytes and sends 11, then keeps the connection open. The server waits for the
    // other 989 until the idle timeout, so it is the silence and not a closed connection that ends
    // the upload.
    raw.send("PUT /api/v1/sessions/" + id + "/files/half HTTP/1.0\r\nX-Zorvel-Request: 1\r\nContent-Length: 1000\r\n\r\n"
             "only a part");
    // Allows 20 seconds for an answer due after about one, so a slow machine does not fail the
    // test.
    std::optional<std::string> statusLine = raw.readLine(std::chrono::seconds(20));
    ASSERT_TRUE(statusLine.has_value());
    EXPECT_EQ(*statusLine, "HTTP/1.0 400 Bad Request\r");
    std::string rest;
    while (std::optional<std::string> line = raw.readLine())
        rest += *line + "\n";
    // The search text includes the space after the colon, so it depends on how the server lays out
    // its JSON. The message names the file, half, and says that it was not stored.
    EXPECT_NE(rest.find("\"text\": \"unexpected end of inStream (half not stored)\""), std::string::npos) << rest;
}

}  // namespace
