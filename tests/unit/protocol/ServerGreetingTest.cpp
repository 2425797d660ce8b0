// The greeting, the refusals, and the reply functions' rules.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "BuildInfo.h"
#include "ProtocolHarness.h"

namespace {

using Lines = std::vector<std::string>;

const std::string infoLine = std::string("INFO Zorvel ") + ZORVEL_VERSION;

struct GreetingCase {
    const char* name;
    std::vector<std::string> config;
    Lines hints;  // between the INFO line and the greeting file
};

const GreetingCase greetings[] = {
    {"defaults",
     {},
     {"HINT anonymousUse", "HINT audioCDSupport", "HINT defaultSpeed 4", "HINT DVDplusRWSupport", "HINT maxCopies 10",
      "HINT maxSpeed 8", "HINT mp3", "HINT verify"}},
    {"everything",
     {"cdrdao = on", "overburnSupport = on", "CDROMs = 0,1,0", "defaultSpeed = 2", "maxSpeed = 16"},
     {"HINT anonymousUse", "HINT audioCDSupport", "HINT cdrdao", "HINT copySupport", "HINT defaultSpeed 2",
      "HINT DVDplusRWSupport", "HINT maxCopies 10", "HINT maxSpeed 16", "HINT mp3", "HINT overburnSupport",
      "HINT verify"}},
    {"nothingOptional",
     {"anonymousUse = off", "audioCDSupport = off", "copySupport = off", "CDROMs = 0,1,0", "maxCopies = 1",
      "MP3decoding = off", "verify = off"},
     {"HINT defaultSpeed 4", "HINT DVDplusRWSupport", "HINT maxSpeed 8"}},
    {"copiesNeedAReader", {"copySupport = on"},
     {"HINT anonymousUse", "HINT audioCDSupport", "HINT defaultSpeed 4", "HINT DVDplusRWSupport",
      "HINT maxCopies 10", "HINT maxSpeed 8", "HINT mp3", "HINT verify"}},
};

class Greeting : public ::testing::TestWithParam<GreetingCase> {};

TEST_P(Greeting, LinesInOrder)
{
    ProtocolHarness harness(GetParam().config);
    auto connection = harness.connect();
    Lines expected{infoLine};
    expected.insert(expected.end(), GetParam().hints.begin(), GetParam().hints.end());
    // The default greeting file the configuration wrote.
    expected.insert(expected.end(), {"INFO Welcome to Zorvel.", "INFO ",
                                     "INFO This is the contents of " + harness.dir.file("etc/greeting") + ".",
                                     "OK connected"});
    EXPECT_EQ(connection->greeting, expected);
}

INSTANTIATE_TEST_SUITE_P(Protocol, Greeting, ::testing::ValuesIn(greetings),
                         [](const ::testing::TestParamInfo<GreetingCase>& info) { return std::string(info.param.name); });

TEST(GreetingFile, LongLinesGoInPiecesAndAnUnfinishedLastLineIsLeftOut)
{
    ProtocolHarness harness({"anonymousUse = off", "audioCDSupport = off", "maxCopies = 1", "MP3decoding = off",
                             "verify = off"});
    harness.dir.write("etc/greeting", "first\n\nwith %s and\ttab\n" + std::string(1500, 'x') + "\n" +
                                          std::string(1023, 'y') + "\nlast\nno line end");
    auto connection = harness.connect();
    Lines expected{infoLine, "HINT defaultSpeed 4", "HINT DVDplusRWSupport", "HINT maxSpeed 8",
                   "INFO first", "INFO ", "INFO with %s and\ttab",
                   // A line beyond 1023 characters: every piece; one that fills its last
                   // piece exactly sends no empty line for its line end.
                   "INFO " + std::string(1023, 'x'), "INFO " + std::string(1500 - 1023, 'x'),
                   "INFO " + std::string(1023, 'y'), "INFO last", "OK connected"};
    EXPECT_EQ(connection->greeting, expected);
}

TEST(GreetingFile, MissingFileSendsNoLines)
{
    ProtocolHarness harness({"anonymousUse = off", "audioCDSupport = off", "maxCopies = 1", "MP3decoding = off",
                             "verify = off"});
    ::unlink(harness.dir.file("etc/greeting").c_str());
    auto connection = harness.connect();
    EXPECT_EQ(connection->greeting,
              (Lines{infoLine, "HINT defaultSpeed 4", "HINT DVDplusRWSupport", "HINT maxSpeed 8", "OK connected"}));
}

TEST(Refusal, TooManyConnectionsAndRecovery)
{
    ProtocolHarness harness({"maxOpenConnections = 2"});
    ASSERT_EQ(Server::connectedUsers.load(), 0);
    auto first = harness.connect();
    auto second = harness.connect();
    EXPECT_EQ(second->greeting.back(), "OK connected");
    auto third = harness.connect();
    EXPECT_EQ(third->greeting.back(), "ERR 3 users (the maximum) are already connected");
    third->loop.join();  // refused: the command loop ends at once
    third.reset();
    first.reset();
    auto fourth = harness.connect();
    EXPECT_EQ(fourth->greeting.back(), "OK connected");
    EXPECT_EQ(fourth->server->connectionNumber, second->server->connectionNumber + 2);
    second.reset();
    fourth.reset();
    EXPECT_EQ(Server::connectedUsers.load(), 0);
}

TEST(Refusal, ConfigurationError)
{
    ProtocolHarness harness({"portNo = 4711"});
    configError = true;
    auto connection = harness.connect();
    configError = false;
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    EXPECT_EQ(connection->greeting.back(),
              "ERR server configuration error - see http://" + std::string(host) + ":4711/ for details");
    connection->loop.join();
    EXPECT_TRUE(connection->server->terminate);
}

// The reply functions, called directly while no command loop runs.
class Replies : public ::testing::Test {
protected:
    void SetUp() override
    {
        connection = harness.connect();
        connection->finish();  // no loop: the test is the only user of the server
        server = connection->server.get();
    }

    Lines received(int count)
    {
        Lines lines;
        for (int i = 0; i < count; ++i) {
            auto line = connection->client.readLine(std::chrono::milliseconds(2000));
            if (!line)
                break;
            lines.push_back(*line);
        }
        return lines;
    }

    ProtocolHarness harness;
    std::unique_ptr<ProtocolHarness::Connection> connection;
    Server* server = nullptr;
};

TEST_F(Replies, OneFinalReplyPerCommand)
{
    server->openCommands = 1;
    server->sendOK("first %d", 1);
    server->sendERR("second");
    server->sendTagged("HINT", "still %s", "sent");
    EXPECT_EQ(received(2), (Lines{"OK first 1", "HINT still sent"}));
    EXPECT_EQ(server->openCommands, 0);
    EXPECT_NE(harness.log().find("error: openCommands = 0"), std::string::npos);
}

TEST_F(Replies, CutAtLineEndAndLimit)
{
    server->openCommands = 2;
    server->sendERR("%s", "one\ntwo");
    server->sendOK("%s", std::string(9000, 'x').c_str());
    server->sendTagged("INFO", "%s", std::string(9000, 'y').c_str());
    // 8191 bytes with the terminating NUL: 8190 characters of text.
    EXPECT_EQ(received(3), (Lines{"ERR one", "OK " + std::string(8190, 'x'), "INFO " + std::string(8190, 'y')}));
}

TEST_F(Replies, ToolLinesOnlyWhenAskedFor)
{
    server->sendTagged("CDRECORD", "hidden");
    server->sendTagged("MKISOFS", "hidden");
    server->showCdrecord = true;
    server->sendTagged("CDRECORD", "shown %d", 1);
    server->showMkisofs = true;
    server->toClient("MKISOFS", emptyString.append("shown ").append(2));
    server->toClient("HINT", emptyString.append("two\nlines"));
    server->sendTagged("HINT", "end");
    EXPECT_EQ(received(3), (Lines{"CDRECORD shown 1", "MKISOFS shown 2", "HINT end"}));
    EXPECT_NE(harness.log().find("Server::toClient: str contains \\n"), std::string::npos);
}

TEST_F(Replies, QuietSendsNothingAndCountsNothing)
{
    server->openCommands = 1;
    server->quiet = true;
    server->sendOK("lost");
    server->sendTagged("HINT", "lost");
    server->toClient("HINT", emptyString.append("lost"));
    EXPECT_EQ(server->openCommands, 1);
    server->quiet = false;
    server->sendOK("seen");
    EXPECT_EQ(received(1), Lines{"OK seen"});
}

}  // namespace
