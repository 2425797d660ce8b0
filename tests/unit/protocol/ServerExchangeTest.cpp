// Command lines in, reply lines out: one session per case on a socketpair.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "ProtocolHarness.h"
#include "io/Dir.h"
#include "protocol/PasswordHash.h"

namespace {

using Lines = std::vector<std::string>;

// One step of a session: the text to send and the complete reply. The text may hold line breaks,
// as with an upload command followed by its data.
struct Exchange {
    std::string send;
    Lines expect;
};

// One session: extra configuration lines, the exchanges in order, and two optional functions.
// State carries over from one exchange to the next, so a row's order is part of what it tests.
struct Case {
    const char* name;
    std::vector<std::string> config;
    std::vector<Exchange> exchanges;
    // Runs after the session's input has ended, on the finished server.
    std::function<void(const Server&)> check = nullptr;
    // Runs before the first exchange (for state that the drive code or the spool
    // commands would set).
    std::function<void(Server&, Config&)> prepare = nullptr;
};

// 26 letters, 10 digits and 4 more letters: 40 characters, more than the 32 that a volume ID
// keeps.
const std::string fortyChars = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789abcd";

// Each row runs in a session of its own, started by the Replies test below. Replies are compared
// whole, including the blank in "OK ". Among the less obvious rows, volumeIDIsDecodedTwice sends
// "my%2520disc", which first becomes "my%20disc" and then "my disc".
const Case cases[] = {
    {"noopKeepsTheBlank", {}, {{"noop", {"OK "}}, {"client anything at all", {"OK "}}, {"vm 1 2", {"OK "}}}},
    {"emptyAndBlankLines", {}, {{"", {"ERR empty command"}}, {"   ", {"ERR unknown command"}}, {"noop", {"OK "}}}},
    {"crLfEndsALine", {}, {{"noop\r", {"OK "}}, {"noop", {"OK "}}}},
    {"unknownCommand", {}, {{"frobnicate a b", {"ERR unknown command"}}, {"Noop", {"ERR unknown command"}}}},
    {"anonymousGateAndItsExemptCommands",
     {"anonymousUse = off"},
     {{"", {"ERR Anonymous use is not permitted."}},
      {"   ", {"ERR Anonymous use is not permitted."}},
      {"noop", {"ERR Anonymous use is not permitted."}},
      {"setSpeed 4", {"ERR Anonymous use is not permitted."}},
      {"client x", {"OK "}},
      {"vm x", {"OK "}},
      {"system Linux 6.1", {"OK "}},
      {"user bob tag", {"OK "}},
      {"setProtocol 2", {"OK "}},
      {"login bob secret", {"OK LOGIN completed"}},
      {"noop", {"ERR Anonymous use is not permitted."}}}},
    // The refused upload's data block is swallowed, not read as a command.
    {"anonymousGateDiscardsUploadData",
     {"anonymousUse = off"},
     {{"putFile a.txt 5\nnoop", {"ERR Anonymous use is not permitted."}},
      {"putTrack wav 5\nnoop", {"ERR Anonymous use is not permitted."}},
      {"client x", {"OK "}}}},
    {"quitEndsTheSession", {}, {{"quit", {"OK "}}}, [](const Server& s) { EXPECT_TRUE(s.terminate); }},
    {"freshOptions",
     {"defaultSpeed = 6"},
     {},
     [](const Server& s) {
         // No command was sent, so these are the values of a new connection: protocol 1, with
         // closeCD, joliet and rockRidge on and the tools' output off. The speed comes from
         // defaultSpeed in the configuration.
         EXPECT_EQ(s.options.protocol, 1);
         EXPECT_EQ(s.options.copies, 1);
         EXPECT_EQ(s.options.speed, 6);
         EXPECT_EQ(s.options.medium, BurnOptions::mediumCDR);
         EXPECT_TRUE(s.options.closeCD);
         EXPECT_TRUE(s.options.joliet);
         EXPECT_TRUE(s.options.rockRidge);
         EXPECT_FALSE(s.showCdrecord);
         EXPECT_FALSE(s.showMkisofs);
     }},
    {"protocolFourDefaults",
     {},
     {{"setProtocol 4", {"OK "}}, {"resetOptions now", {"OK "}}},
     [](const Server& s) {
         // The defaults turn round with the newer protocol: the three burn options start off and
         // the tools' output is shown. resetOptions leaves the protocol number alone and ignores
         // its extra word.
         EXPECT_EQ(s.options.protocol, 4);
         EXPECT_FALSE(s.options.closeCD);
         EXPECT_FALSE(s.options.joliet);
         EXPECT_FALSE(s.options.rockRidge);
         EXPECT_TRUE(s.showCdrecord);
         EXPECT_TRUE(s.showMkisofs);
     }},
    {"setProtocolNeedsOneNumber",
     {},
     {{"setProtocol", {"ERR invalid"}}, {"setProtocol x", {"ERR invalid"}}, {"setProtocol 3 4", {"ERR invalid"}}},
     [](const Server& s) { EXPECT_EQ(s.options.protocol, 1); }},
    {"speedIsCappedAndValidated",
     {"maxSpeed = 8"},
     {{"setSpeed 12", {"OK "}},
      {"setSpeed 0", {"ERR missing or invalid argument"}},
      {"setSpeed 51", {"ERR missing or invalid argument"}},
      {"setSpeed x", {"ERR missing or invalid argument"}},
      {"setSpeed", {"ERR missing or invalid argument"}},
      {"setSpeed 99999999999", {"ERR missing or invalid argument"}}},
     [](const Server& s) { EXPECT_EQ(s.options.speed, 8); }},
    {"speedTakesTrailingText", {}, {{"setSpeed 2x", {"OK "}}}, [](const Server& s) { EXPECT_EQ(s.options.speed, 2); }},
    {"copiesWithinMaxCopies",
     {"maxCopies = 1"},
     {{"setCopies 3", {"ERR missing or invalid argument"}}, {"setCopies 0", {"ERR missing or invalid argument"}},
      {"setCopies 1", {"OK "}}},
     [](const Server& s) { EXPECT_EQ(s.options.copies, 1); }},
    {"copiesStored", {}, {{"setCopies 3", {"OK "}}}, [](const Server& s) { EXPECT_EQ(s.options.copies, 3); }},
    {"mediumOtherWordsAreCDR",
     {},
     {{"setMedium CD-RW", {"OK "}}, {"setMedium", {"ERR setMedium [CD-R | DVD+RW | DVD+R]"}}},
     [](const Server& s) { EXPECT_EQ(s.options.medium, BurnOptions::mediumCDR); }},
    {"dvdNeedsAnInquiredWriter",
     {},
     {{"setMedium DVD+RW", {"ERR VENDOR MODEL 1.0A does not seem to be a DVD+RW writer"}},
      {"setMedium DVD+R", {"ERR VENDOR MODEL 1.0A does not seem to be a DVD+RW writer"}}},
     [](const Server& s) { EXPECT_EQ(s.options.medium, BurnOptions::mediumCDR); },
     [](Server&, Config& c) { c.writerType[0] = "VENDOR MODEL 1.0A"; }},
    {"errorTextIsNeverAFormat",
     {},
     {{"setMedium DVD+RW", {"ERR %s%d%n does not seem to be a DVD+RW writer"}}},
     nullptr,
     [](Server&, Config& c) { c.writerType[0] = "%s%d%n"; }},
    {"dvdPlusRWWithAnInquiredWriter",
     {},
     {{"setMedium DVD+RW", {"OK "}}},
     [](const Server& s) { EXPECT_EQ(s.options.medium, BurnOptions::mediumDVDplusRW); },
     [](Server&, Config& c) { c.writerInquired[0] = true; }},
    {"dvdPlusRWithAnInquiredWriter",
     {},
     {{"setMedium DVD+R", {"OK "}}},
     [](const Server& s) { EXPECT_EQ(s.options.medium, BurnOptions::mediumDVDplusR); },
     [](Server&, Config& c) { c.writerInquired[0] = true; }},
    {"bootImage",
     {},
     {{"setBootImage //boot/img", {"OK "}},
      {"setBootImage ../x", {"ERR file name contains /../"}},
      {"setBootImage a/../b", {"ERR file name contains /../"}},
      {"setBootImage", {"ERR setBootImage <filename>"}}},
     [](const Server& s) {
         // ASSERT ends the check here when the option is empty, since reading its value would then
         // be undefined.
         ASSERT_TRUE(s.options.bootImage.has_value());
         // The leading slashes are dropped. The three refused commands after the first leave the
         // stored name alone.
         EXPECT_EQ(s.options.bootImage->str(), "boot/img");
     }},
    {"volumeIDIsCutAndKeptByReset",
     {},
     {{"setVolumeID " + fortyChars, {"OK "}}, {"resetOptions", {"OK "}}, {"setVolumeID", {"ERR setVolumeID <ID>"}}},
     [](const Server& s) {
         ASSERT_TRUE(s.options.volumeID.has_value());
         // Cut to the first 32 characters. Neither resetOptions nor the refused command without an
         // argument clears it.
         EXPECT_EQ(s.options.volumeID->str(), fortyChars.substr(0, 32));
     }},
    {"volumeIDIsDecodedTwice",
     {},
     {{"setProtocol 4", {"OK "}}, {"setVolumeID my%2520disc", {"OK "}}},
     [](const Server& s) { EXPECT_EQ(s.options.volumeID->str(), "my disc"); }},
    {"argumentsWithBackslashes",
     {},
     {{"system a\\_b c\\\\d\\", {"OK "}}},
     [](const Server& s) {
         EXPECT_EQ(s.clientSystem.str(), "a b");
         EXPECT_EQ(s.clientSystemVersion.str(), "c\\d");
     }},
    {"argumentsWithPercents",
     {},
     {{"setProtocol 4", {"OK "}}, {"system a%20b 100%", {"OK "}}, {"user %zy %00x", {"OK "}}},
     [](const Server& s) {
         // The line is split into words before they are decoded, so the blank from "%20" stays
         // inside the first argument.
         EXPECT_EQ(s.clientSystem.str(), "a b");
         EXPECT_EQ(s.clientSystemVersion.str(), "100");
         // "%z" is no valid escape and "%00" would be a zero byte, so both turn into "_" and the
         // rest of the word is kept.
         EXPECT_EQ(s.clientUser.str(), "_y");
         EXPECT_EQ(s.clientTag.str(), "_x");
     }},
    {"verifyNeedsTheSetting", {"verify = off"}, {{"setVerify", {"ERR not supported"}}},
     [](const Server& s) { EXPECT_FALSE(s.options.verify); }},
    {"switchesOnly",
     {},
     {{"setBlankTOC", {"OK "}}, {"setBurnOffline x", {"OK "}}, {"setDAO", {"OK "}}, {"setDVDVideo", {"OK "}},
      {"setFormat", {"OK "}}, {"setHFS", {"OK "}}, {"setHideContents", {"OK "}}, {"setLaserOff", {"OK "}},
      {"setOverburn", {"OK "}}, {"setVerify", {"OK "}}, {"setWarnIfNotEmpty", {"OK "}},
      {"setShowCdrecord", {"OK "}}, {"setShowMkisofs", {"OK "}}},
     [](const Server& s) {
         const BurnOptions& o = s.options;
         // Every switch that the exchanges have set, collected in one loop. The failure message
         // does not say which one is off, so a new switch has to be added both here and to the
         // list of commands.
         for (bool on : {o.blankTOC, o.burnOffline, o.dao, o.dvdVideo, o.format, o.hfs, o.hideContents, o.laserOff,
                         o.overburn, o.verify, o.warnIfNotEmpty, s.showCdrecord, s.showMkisofs})
             EXPECT_TRUE(on);
     }},
    {"resetSwitchesOff",
     {},
     {{"setProtocol 2", {"OK "}}, {"setDAO", {"OK "}}, {"setJoliet", {"OK "}}, {"setCopies 4", {"OK "}},
      {"resetOptions", {"OK "}}},
     [](const Server& s) {
         EXPECT_FALSE(s.options.dao);
         // Was switched on by setJoliet, so the reset puts it back to the default of protocol 2,
         // which is off, and not to the value a protocol 1 connection starts with.
         EXPECT_FALSE(s.options.joliet);
         EXPECT_EQ(s.options.copies, 1);
         // On without a setShowCdrecord command, because of setProtocol 2.
         EXPECT_TRUE(s.showCdrecord);  // not a burn option
     }},
    {"userNameFromSystemUserAndTag",
     {},
     {{"system Linux", {"OK "}}, {"user bob applet", {"OK "}}, {"user carol other", {"OK "}}},
     [](const Server& s) {
         // The first user command builds the name from system, user and tag. The second one
         // changes the client's user and tag but no longer the name.
         EXPECT_EQ(s.userName.str(), "Linux-bob-applet");
         EXPECT_EQ(s.clientUser.str(), "carol");
         EXPECT_EQ(s.clientTag.str(), "other");
     }},
    {"userNameWithoutUser",
     {},
     {{"system Linux", {"OK "}}, {"user noID applet", {"OK "}}},
     [](const Server& s) {
         // "noID" stands for a client that gives no user: it is left out of the name and stored as
         // "unknown".
         EXPECT_EQ(s.userName.str(), "Linux-applet");
         EXPECT_EQ(s.clientUser.str(), "unknown");
     }},
    // An account may be called "unknown", the name of a client that has not said who it is.
    {"loginNameIsNotReplacedByUser",
     {},
     {{"setProtocol 3", {"OK "}}, {"login unknown secret", {"OK LOGIN completed"}}, {"system Linux", {"OK "}},
      {"user bob applet", {"OK "}}},
     [](const Server& s) {
         EXPECT_TRUE(s.isLoggedIn());
         // "unknown" is also the name a connection has before it says who it is. Whether the name
         // may be replaced must therefore depend on the login and not on comparing the name with
         // that word.
         EXPECT_EQ(s.userName.str(), "unknown");
         EXPECT_EQ(s.clientUser.str(), "bob");
     },
     [](Server&, Config& c) {
         // Under protocol 3 the login is checked, so the account has to exist. The stream is a
         // temporary object and closes at the end of the statement, so the line is in the file
         // before the first command is sent.
         std::ofstream(c.accountsFile.str()) << "unknown:" << hashPassword("secret").str() << ":u@example.org\n";
     }},
    {"loginBeforeProtocolThreeChecksNothing",
     {},
     {{"setProtocol 2", {"OK "}}, {"login anybody anything", {"OK LOGIN completed"}},
      {"login onlyOne", {"ERR error in command"}}, {"changePassword new", {"ERR Not logged in."}},
      {"changePassword", {"ERR error in command"}}},
     [](const Server& s) {
         // Below protocol 3 the login command gets its OK without any check, but it leaves the
         // session not logged in and the name unchanged. This is why changePassword is refused.
         EXPECT_FALSE(s.isLoggedIn());
         EXPECT_EQ(s.userName.str(), "unknown");
     }},
    {"newAccountRefusesNames",
     {},
     {{"newAccount alice", {"ERR error in command"}},
      {"newAccount log a@b", {"ERR reserved user name"}},
      {"newAccount lineStr a@b", {"ERR reserved user name"}},
      {"newAccount my.log a@b", {"ERR reserved user name"}},
      {"newAccount x.vlog a@b", {"ERR reserved user name"}},
      {"newAccount a-b a@b", {"ERR invalid user name"}},
      {"newAccount ../a a@b", {"ERR invalid user name"}},
      {"newAccount a/b a@b", {"ERR invalid user name"}},
      {"newAccount a\\\\b a@b", {"ERR invalid user name"}},
      {"newAccount . a@b", {"ERR invalid user name"}},
      {"newAccount \\ a@b", {"ERR invalid user name"}}}},
    {"projectRecording",
     {},
     {{"add x y", {"OK "}}, {"mkdir d 755 0", {"OK "}}, {"mv a b", {"OK "}}, {"rm a", {"OK "}}, {"type t", {"OK "}},
      {"noop", {"OK "}}, {"add x y", {"ERR unknown command"}}},
     [](const Server& s) {
         // The line "type t" is the last to be recorded and closes the file. After it "noop" is a
         // command again and "add" is unknown, and neither appears in the file.
         EXPECT_FALSE(s.projectFile);
         EXPECT_EQ(readFile(Config::get().homeDir.str() + "/project"), "add x y\nmkdir d 755 0\nmv a b\nrm a\ntype t\n");
     },
     [](Server& s, Config& c) {
         // While projectFile is open, lines such as "add x y" are recorded instead of being run as
         // commands.
         s.projectFile = Sys::fopen((c.homeDir.str() + "/project").c_str(), "w");
     }},
};

class ServerExchange : public ::testing::TestWithParam<Case> {};

// Runs one row: start the session, prepare its state, send the lines one after the other, end the
// input, and look at the finished server.
TEST_P(ServerExchange, Replies)
{
    const Case& test = GetParam();
    ProtocolHarness harness(test.config);
    auto connection = harness.connect();
    // Must come first, because back() on an empty vector is undefined.
    ASSERT_FALSE(connection->greeting.empty());
    ASSERT_EQ(connection->greeting.back(), "OK connected");
    // The command loop is already running on its thread, but it has nothing to do until the first
    // line is sent. State may therefore be changed here and not later.
    if (test.prepare)
        test.prepare(*connection->server, harness.config());
    for (const Exchange& exchange : test.exchanges)
        EXPECT_EQ(connection->command(exchange.send), exchange.expect) << "command: " << exchange.send;
    // Joins the command loop, so that check reads the server's fields after the last command has
    // been carried out in full.
    connection->finish();
    if (test.check)
        test.check(*connection->server);
}

// A row's name becomes part of the test's name. GoogleTest requires such names to be unique and to
// consist of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Protocol, ServerExchange, ::testing::ValuesIn(cases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// Lines that end the session: the reply, then the end of the connection.
struct Ending {
    // Also the last part of the test's name, so the rules for names in the table above apply here
    // too.
    const char* name;
    std::string line;
    Lines expect;
};

// A tab or an escape character makes the server refuse the line and close the session. The word
// after quit is ignored.
const Ending endings[] = {
    {"tab", "noop\t", {"ERR command contains control-characters"}},
    {"escape", "no\033op", {"ERR command contains control-characters"}},
    {"quit", "quit now", {"OK "}},
};

class SessionEnd : public ::testing::TestWithParam<Ending> {};

TEST_P(SessionEnd, ClosesAfterTheReply)
{
    ProtocolHarness harness;
    auto connection = harness.connect();
    EXPECT_EQ(connection->command(GetParam().line), GetParam().expect);
    // Joins directly instead of calling finish(), which would end the client's input and so stop
    // the loop in any case. A server that kept running would make the test hang here. The thread
    // is no longer joinable afterwards, so the destructor of the connection skips it.
    connection->loop.join();  // the command loop ends without further input
    EXPECT_TRUE(connection->server->terminate);
}

INSTANTIATE_TEST_SUITE_P(Protocol, SessionEnd, ::testing::ValuesIn(endings),
                         [](const ::testing::TestParamInfo<Ending>& info) { return std::string(info.param.name); });

TEST(ServerSession, ByteAboveAsciiIsNoControlCharacter)
{
    ProtocolHarness harness;
    auto connection = harness.connect();
    // The bytes 0xFC and 0xDF are negative where char is signed, so a plain comparison with the
    // blank would take them for control characters. The literal is split before "e" because the
    // hexadecimal escape would otherwise take that letter in as a digit.
    EXPECT_EQ(connection->command("system Gr\xfc\xdf" "e"), Lines{"OK "});
    connection->finish();
    EXPECT_EQ(connection->server->clientSystem.str(), "Gr\xfc\xdf" "e");
}

// A line of 1023 characters or more is refused whole: nothing of it runs as a command,
// and an upload's data after it is skipped when its size can be read.
TEST(ServerSession, OverlongLineIsRefusedWholeAndItsDataNeverRunsAsCommands)
{
    ProtocolHarness harness;
    auto connection = harness.connect();
    // "setVolumeID " has 12 characters, so the v's fill the line up to exactly 1023 and "noop"
    // follows. If the server read the line in pieces of that size, the rest would run as a command
    // of its own.
    std::string line = "setVolumeID " + std::string(1023 - 12, 'v') + "noop";
    connection->client.sendLine(line);
    EXPECT_EQ(connection->client.readReply(), Lines{"ERR command line too long"});
    // A name too long for a line: the data block (a command line itself) is skipped,
    // so the next reply is the next command's.
    std::string data = "mkdir X 755 0\n";
    // The data block is 14 bytes long and reads as a valid command line. The size stands behind
    // the overlong name, so the server has to read on through the rest of the line to find out how
    // much to skip.
    connection->client.send("putFile " + std::string(1100, 'n') + " " + std::to_string(data.size()) + " 644 0\n" + data);
    EXPECT_EQ(connection->client.readReply(), Lines{"ERR command line too long"});
    // A stray reply to the data or to the end of the long line would arrive here in place of this
    // one.
    EXPECT_EQ(connection->command("setVolumeID ok"), Lines{"OK "});
    connection->finish();
    // Shows that the overlong setVolumeID was not carried out in part: the value is that of the
    // later command.
    EXPECT_EQ(connection->server->options.volumeID->str(), "ok");
}

TEST(ServerSession, OverlongLineWithoutAReadableDataSizeEndsTheConnection)
{
    // Two ways to have no usable size: a word that is no number, and a name that runs on for
    // another 70000 characters. The server then cannot know where the data ends, and must not read
    // what follows as commands.
    for (std::string tail : {std::string(" x 644 0\n"), std::string(70000, 'z')}) {
        ProtocolHarness harness;
        auto connection = harness.connect();
        connection->client.send("putFile " + std::string(1100, 'n') + tail + "\nmkdir X 755 0\n");
        EXPECT_EQ(connection->client.readReply(), Lines{"ERR command line too long: closing the connection"});
        // The command loop ends by itself; nothing after the line was run.
        connection->loop.join();
        EXPECT_TRUE(connection->server->terminate);
        // The mkdir line would have caused a reply if it had been read as a command. For 200
        // milliseconds none may come.
        EXPECT_TRUE(connection->client.readReply(std::chrono::milliseconds(200)).empty());
    }
}

TEST(ServerSession, SixthWordIsIgnored)
{
    ProtocolHarness harness;
    auto connection = harness.connect();
    // Five words: four arguments for "user", whose third and fourth are ignored.
    EXPECT_EQ(connection->command("system  a   b c d e f"), Lines{"OK "});
    connection->finish();
    // Several blanks in a row separate words like a single one, so "a" is the first argument and
    // no empty one comes before it.
    EXPECT_EQ(connection->server->clientSystem.str(), "a");
    EXPECT_EQ(connection->server->clientSystemVersion.str(), "b");
}

TEST(ServerSession, UnknownCommandLineIsSavedWhole)
{
    ProtocolHarness harness;
    auto connection = harness.connect();
    // A valid command, which is not saved. Its purpose is to leave a longer text behind for the
    // next line to replace.
    EXPECT_EQ(connection->command("setVolumeID aVeryLongVolumeName"), Lines{"OK "});
    EXPECT_EQ(connection->command("frob x"), Lines{"ERR unknown command"});
    connection->finish();

    std::string folder = harness.config().logSettings.logDir.str() + "/lineStr";
    Dir dir(folder.c_str());
    const struct dirent* entry = dir.next();
    ASSERT_NE(entry, nullptr);
    std::string name = entry->d_name;
    // The counter is process-wide: earlier tests have used some numbers.
    char prefix[64];
    // A file is named after the process number, padded to four digits, followed by a counter of
    // three digits. For process 42 the prefix is "pid0042.".
    std::snprintf(prefix, sizeof prefix, "pid%04d.", static_cast<int>(getpid()));
    // The last three characters are cut off for this comparison, and the next check makes sure
    // that they are digits.
    EXPECT_EQ(name.substr(0, name.size() - 3), prefix);
    EXPECT_EQ(name.find_first_not_of("0123456789", name.size() - 3), std::string::npos);
    // Exactly one file: the known command before it was not saved.
    EXPECT_EQ(dir.next(), nullptr);
    std::string saved = readFile(folder + "/" + name);
    // The saved file has the fixed size of 1024 bytes, whatever the length of the line.
    ASSERT_EQ(saved.size(), 1024u);
    // Only this line: nothing of the longer line before it.
    EXPECT_EQ(saved, std::string("frob x") + std::string(1024 - 6, '\0'));
}

}  // namespace

namespace {

// A connection that sends no command for the set time is told why and closed.
TEST(ServerSession, AnIdleConnectionIsClosedWithItsReason)
{
    ProtocolHarness harness({"connectionIdleTimeout = 1"});
    auto connection = harness.connect();
    // Shows that the session works first, so the close that follows is due to the silence after
    // this command.
    EXPECT_EQ(connection->command("noop"), Lines{"OK "});
    const auto start = std::chrono::steady_clock::now();
    // The client has sent nothing more, so this line comes from the server on its own account.
    EXPECT_EQ(connection->client.readReply(), Lines{"ERR no command for 1 seconds: closing the connection"});
    // The clock here starts after the reply has arrived, when the server may already have been
    // waiting for a moment. The bound is therefore a little below the full second.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
    // The client's side is still open, so the loop can end only because the server gave up
    // waiting.
    connection->loop.join();
    EXPECT_TRUE(connection->server->terminate);
}

}  // namespace

namespace {

// A flood of unknown command lines keeps at most the bound in files, and says once
// that the bound is reached.
TEST(ServerSession, UnknownLineDumpsAreBounded)
{
    ProtocolHarness harness;
    auto connection = harness.connect();
    std::string flood;
    for (int i = 0; i < 150; ++i)
        flood += "frob " + std::to_string(i) + "\n";
    // All lines go out at once, before a reply is read.
    connection->client.send(flood);
    // Each of the 150 lines still gets its reply: the bound applies to the saved files and not to
    // the answers.
    for (int i = 0; i < 150; ++i)
        ASSERT_EQ(connection->client.readReply(), Lines{"ERR unknown command"}) << i;
    // Ends the session before the files are counted and the log is read, so that nothing is being
    // written any more.
    connection->finish();
    int files = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(harness.dir.file("log/lineStr")))
        ++files;
    // 150 lines were refused and 100 of them saved, so the other 50 left no file.
    EXPECT_EQ(files, 100);
    const std::string log = harness.log();
    const std::string bound = "saveLineStr(): limit of unknown command lines reached, no more are saved this hour";
    // Has to be checked before the next line, because for a missing text find() and rfind() both
    // return npos and would compare equal.
    EXPECT_NE(log.find(bound), std::string::npos);
    // The first and the last place of the text are the same, so it occurs exactly once.
    EXPECT_EQ(log.find(bound), log.rfind(bound));
}

}  // namespace
