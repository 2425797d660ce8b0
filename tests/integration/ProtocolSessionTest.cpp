// The writer protocol on the real daemon over TCP.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/DaemonProcess.h"
#include "support/Network.h"
#include "support/ProtocolClient.h"

namespace {

using Lines = std::vector<std::string>;
using std::chrono::milliseconds;

// The four settings switch optional features off, and expectedGreeting lists no hints for them.
// The caller's lines are appended after these, and the greeting text has two lines, which arrive
// as two INFO lines.
DaemonProcess::Options quietGreeting(std::vector<std::string> config = {})
{
    DaemonProcess::Options options;
    options.config = {"audioCDSupport = off", "maxCopies = 1", "MP3decoding = off", "verify = off"};
    options.config.insert(options.config.end(), config.begin(), config.end());
    options.writeGreeting = true;
    options.greeting = "Hello from the test.\nSecond line\n";
    return options;
}

// The default virtual drive has a reader, so copying is offered once the
// devices were detected.
Lines expectedGreeting(const std::string& final, bool readerDetected = true)
{
    // Tests compare the whole list, so the order counts and an additional hint fails them. The
    // last line is the caller's, because a refused client receives the same lines in front of its
    // error.
    Lines lines{"INFO " + DaemonProcess::versionLine(), "HINT anonymousUse"};
    if (readerDetected)
        lines.push_back("HINT copySupport");
    for (const char* line : {"HINT defaultSpeed 4", "HINT DVDplusRWSupport", "HINT maxSpeed 8",
                             "INFO Hello from the test.", "INFO Second line"})
        lines.push_back(line);
    lines.push_back(final);
    return lines;
}

TEST(ProtocolSession, QrlpIsGreetedAtOnce)
{
    DaemonProcess daemon(quietGreeting());
    // The clock starts before the client connects, so the time for connecting and greeting is
    // included. Five seconds is well below the ten that a silent peer has to wait.
    auto start = std::chrono::steady_clock::now();
    ProtocolClient client(daemon.port());
    EXPECT_LT(std::chrono::steady_clock::now() - start, milliseconds(5000));
    EXPECT_EQ(client.greeting(), expectedGreeting("OK connected"));

    EXPECT_EQ(client.command("noop"), Lines{"OK "});
    EXPECT_EQ(client.command("setProtocol 4"), Lines{"OK "});
    // %25 is an encoded percent sign, so one decoding gives my%20disc.
    EXPECT_EQ(client.command("setVolumeID my%2520disc"), Lines{"OK "});
    // The test created no accounts file, so the login fails on opening it and not on the password.
    EXPECT_EQ(client.command("login someone something"), Lines{"ERR Cannot open " + daemon.configDir() + "/accounts."});
    EXPECT_EQ(client.command("frobnicate"), Lines{"ERR unknown command"});
    EXPECT_EQ(client.command("quit"), Lines{"OK "});
    EXPECT_TRUE(client.waitClosed());
}

TEST(ProtocolSession, ConnectionLimit)
{
    // The count in the refusal includes the newcomer itself: with a limit of 2 the third client is
    // told of 3 users. It still gets the full greeting before the connection is closed.
    DaemonProcess daemon(quietGreeting({"maxOpenConnections = 2"}));
    ProtocolClient first(daemon.port());
    ProtocolClient second(daemon.port());
    EXPECT_EQ(second.greeting(), expectedGreeting("OK connected"));
    ProtocolClient third(daemon.port());
    EXPECT_EQ(third.greeting(), expectedGreeting("ERR 3 users (the maximum) are already connected"));
    EXPECT_TRUE(third.waitClosed());

    EXPECT_EQ(first.command("quit"), Lines{"OK "});
    EXPECT_TRUE(first.waitClosed());
    // The first session is gone once its connection is closed; a newcomer may wait a
    // moment for that.
    bool accepted = false;
    // Tries again for up to ten seconds. A refused client is destroyed at the end of its round, so
    // the attempts do not pile up and use the free place themselves.
    for (auto deadline = std::chrono::steady_clock::now() + milliseconds(10000);
         !accepted && std::chrono::steady_clock::now() < deadline;) {
        ProtocolClient next(daemon.port());
        accepted = !next.greeting().empty() && next.greeting().back() == "OK connected";
    }
    EXPECT_TRUE(accepted);
    // The second client was connected all along and must not have suffered from the refusals.
    EXPECT_EQ(second.command("setProtocol 2"), Lines{"OK "});
}

TEST(ProtocolSession, ConfigurationErrorRefusesClients)
{
    DaemonProcess daemon(quietGreeting({"noSuchKey = 1"}));
    ProtocolClient client(daemon.port());
    // The array is zeroed and one byte less is offered to gethostname, so the name is terminated
    // even if it had to be cut.
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    // The false leaves out the copySupport hint, which is sent once a reader was detected; with a
    // faulty configuration it is not expected.
    EXPECT_EQ(client.greeting(), expectedGreeting("ERR server configuration error - see http://" + std::string(host)
                                                  + ":" + std::to_string(daemon.port()) + "/ for details", false));
    EXPECT_TRUE(client.waitClosed());
}

// The one test of the silence limit: a client that says nothing is greeted after ten
// seconds, not before.
TEST(ProtocolSession, SilentPeerIsGreetedAfterTenSeconds)
{
    DaemonProcess daemon(quietGreeting());
    auto start = std::chrono::steady_clock::now();
    ProtocolClient client = ProtocolClient::silent(daemon.port());
    EXPECT_FALSE(client.readLine(milliseconds(9000)));
    // An empty line result could also mean a closed connection; this makes sure that it was the
    // time that ran out.
    EXPECT_TRUE(client.timedOut());
    // Up to ten more seconds after the nine already spent, so a greeting at about ten seconds has
    // ample room.
    Lines greeting = client.readReply(milliseconds(10000));
    auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(greeting, expectedGreeting("OK connected"));
    // The bound lies 100 ms under the ten seconds to allow for small differences in timing.
    EXPECT_GE(waited, milliseconds(9900));
    // The tab is a control character. Unlike an unknown command, it costs the client its
    // connection.
    EXPECT_EQ(client.command("noop\t"), Lines{"ERR command contains control-characters"});
    EXPECT_TRUE(client.waitClosed());
}

}  // namespace
