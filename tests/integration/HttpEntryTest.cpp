// The web side of the main port: a peer that speaks first gets HTTP, never the
// writer-protocol greeting; refused names stay refused however they are spelled.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support/DaemonProcess.h"
#include "support/LineConnection.h"
#include "support/Network.h"

namespace {

// The whole answer to one raw request.
std::string request(const DaemonProcess& daemon, const std::string& raw) {
    // The request goes out right after connecting, which makes this the peer that speaks first.
    // The caller supplies the whole text, including the blank line that ends an HTTP request.
    LineConnection connection(connectLoopback(daemon.port()));
    connection.send(raw);
    std::string answer;
    // Reads until no further line comes. The lines are joined with "\n" again, so headers and body
    // end up in one string to search.
    while (std::optional<std::string> line = connection.readLine())
        answer += *line + "\n";
    return answer;
}

TEST(HttpEntry, PeerThatSpeaksFirstGetsHttpAndNoGreeting) {
    DaemonProcess daemon;
    // The daemon's etc folder doubles as the web root: etc/hello.txt is requested as /hello.txt.
    daemon.dir().write("etc/hello.txt", "hello from the web root\n");

    std::string answer = request(daemon, "GET /hello.txt HTTP/1.0\r\n\r\n");
    EXPECT_EQ(answer.rfind("HTTP/1.0 200", 0), 0u) << answer;
    EXPECT_NE(answer.find("hello from the web root"), std::string::npos) << answer;
    EXPECT_EQ(answer.find("INFO Zorvel"), std::string::npos) << answer;

    answer = request(daemon, "GET /missing.html HTTP/1.0\r\n\r\n");
    EXPECT_EQ(answer.rfind("HTTP/1.0 404", 0), 0u) << answer;

    answer = request(daemon, "PUT /hello.txt HTTP/1.0\r\n\r\n");
    EXPECT_EQ(answer.rfind("HTTP/1.0 501", 0), 0u) << answer;
}

TEST(HttpEntry, AccountsAndConfigurationAreNeverServed) {
    DaemonProcess daemon;
    daemon.dir().write("etc/accounts", "secret:XXXXXXXX:someone@example.com\n");
    // The same few names, plain and with doubled slashes, "." and ".." parts, so a refusal that
    // compares the raw text alone would be noticed.
    for (const char* uri : {"/accounts", "//accounts", "/./accounts", "/config", "//config", "/./config",
                            "/../etc/accounts", "/messages"}) {
        std::string answer = request(daemon, std::string("GET ") + uri + " HTTP/1.0\r\n\r\n");
        SCOPED_TRACE(uri);
        EXPECT_EQ(answer.find("secret:"), std::string::npos) << answer;
        EXPECT_EQ(answer.find("portNo"), std::string::npos) << answer;
        // Any answer that does not start with a 200 status passes, so the kind of refusal is left
        // open. The two searches above look at the content whatever the status is.
        EXPECT_EQ(answer.rfind("HTTP/1.0 200", 0), std::string::npos) << answer;
    }
}

}  // namespace
