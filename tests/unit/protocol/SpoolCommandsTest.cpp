// The spool commands on a protocol session: sessions, uploads with their data
// blocks, listings and projects, with a store of their own.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <utime.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include "ProtocolHarness.h"
#include "protocol/PasswordHash.h"
#include "spool/Session.h"
#include "spool/Store.h"
#include "support/WaitFor.h"

namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

std::string bytes(size_t size, char fill = 'x')
{
    // Line ends in the data show whether a block is ever taken for commands.
    std::string s(size, fill);
    for (size_t i = 9; i < size; i += 10)
        s[i] = '\n';
    return s;
}

std::string mp3Frames(size_t size)
{
    std::string s = std::string("\xFF\xFB\x90\x64", 4);
    s.resize(size, '\0');
    return s;
}

std::string wavHeader(uint32_t byteRate, uint32_t dataSize)
{
    auto le = [](uint32_t v, int n) {
        std::string s;
        for (int i = 0; i < n; ++i)
            s += static_cast<char>(v >> (8 * i));
        return s;
    };
    return "RIFF" + le(dataSize + 36, 4) + "WAVEfmt " + le(16, 4) + le(1, 2) + le(2, 2) + le(44100, 4) + le(byteRate, 4)
           + le(4, 2) + le(16, 2) + "data" + le(dataSize, 4);
}

class SpoolCommandsTest : public ::testing::Test {
protected:
    using Connection = ProtocolHarness::Connection;

    void SetUp() override
    {
        spool = harness.dir.makeDir("spool");
        exportDir = harness.dir.file("export");
        homeDir = harness.dir.file("home");
        settings.spoolDir = spool;
        settings.maxOpenSessions = 2;
        settings.maxOpenConnections = 3;
        settings.maxMBytesPerSession = 800;
        settings.reservedMBytes = 0;
        auto store = std::make_unique<Store>([this] {
            std::lock_guard<std::mutex> guard(settingsLock);
            return settings;
        });
        store->sessionQueue().setPollInterval(std::chrono::milliseconds(10));
        Store::install(std::move(store));
        std::string accounts;
        for (const char* id : {"bob", "a/b-c"})
            accounts += std::string(id) + ":" + hashPassword("secret").str() + ":someone@example.org\n";
        harness.dir.write("etc/accounts", accounts);
    }
    void TearDown() override { Store::install(nullptr); }

    std::unique_ptr<Connection> connect(const char* login = nullptr)
    {
        auto c = harness.connect();
        EXPECT_EQ(c->command("setProtocol 4"), Lines{"OK "});
        if (login != nullptr) {
            EXPECT_EQ(c->command(std::string("login ") + login + " secret"), Lines{"OK LOGIN completed"});
        }
        return c;
    }
    static Lines upload(Connection& c, const std::string& line, const std::string& data)
    {
        c.client.send(line + "\n" + data);
        return c.client.readReply();
    }

    ProtocolHarness harness{{"audioCDSupport = off", "anonymousUse = on"}};
    std::string spool, exportDir, homeDir;
    std::mutex settingsLock;
    StoreSettings settings;
};

TEST_F(SpoolCommandsTest, DataBlocksAreConsumedWhateverTheReply)
{
    auto c = connect();
    struct Step {
        std::string line;
        size_t data;  // bytes that follow the line
        Lines reply;
    } steps[] = {
        {"putFile x 10 644 0", 10, {"ERR no open session"}},
        {"putFileContinue 25", 25, {"ERR no open session"}},
        {"putTrack iso 30", 30, {"ERR no open session"}},
        {"openSession", 0, {"HINT files 0", "HINT tracks 0", "OK "}},
        {"putFile ../x 10 644 0", 10, {"ERR file name contains /../"}},
        {"putFile a/../x 10 644 0", 10, {"ERR file name contains /../"}},
        {"putFile x 10 9 0", 10, {"ERR error in command"}},
        {"putFile x 10 644", 10, {"ERR error in command"}},
        {"putFile x 10 644 noon", 10, {"ERR error in command"}},
        {"putFile empty 0 644 0", 0, {"OK file stored"}},
        {"putFile three 3000 644 0", 3000, {"OK file stored"}},
        {"putFileStart two", 0, {"OK file created"}},
        {"putFileContinue 1500", 1500, {"OK file continued"}},
        {"putFileContinue 1500", 1500, {"OK file continued"}},
        {"putFileEnd 600 1000000000", 0, {"OK file closed"}},
        {"putFileContinue 20", 20, {"ERR no open file"}},
        {"putTrack mp3 40", 40, {"ERR no audio CD support"}},
        {"putTrack continue 50", 50, {"ERR cannot store track"}},
        {"putTrack iso 20000", 20000, {"OK file stored"}},
        {"putTrack continue 100", 100, {"OK file stored"}},
        {"mkdir a/b/c 755 0", 0, {"OK directory created"}},
        {"remove missing", 0, {"OK file removed"}},
        {"linkFile nothing here", 0, {"ERR File nothing does not exist on the server"}},
        {"linkTrack nothing.wav wav", 0, {"ERR Track nothing.wav does not exist on the server"}},
        {"noop", 0, {"OK "}},
    };
    long long announced = 0;
    for (const Step& s : steps) {
        EXPECT_EQ(upload(*c, s.line, bytes(s.data)), s.reply) << s.line;
        announced += static_cast<long long>(s.data);
    }
    const Server& server = *c->server;
    EXPECT_EQ(server.bytesReceived, announced);
    ASSERT_TRUE(server.session);
    // 0 + 3 + (2 + 2) kilobytes of files, 16 + 4 + 1 of the image.
    EXPECT_EQ(server.session->sizeInKBytes(), 28);
    EXPECT_EQ(server.session->files(), 3);
    fs::path dir = fs::path(spool) / server.session->name().str();
    EXPECT_EQ(fs::file_size(dir / "track001" / "three"), 3000u);
    EXPECT_EQ(fs::file_size(dir / "track001" / "two"), 3000u);
    EXPECT_EQ(fs::file_size(dir / "track002.iso"), 20100u);
    EXPECT_TRUE(fs::is_directory(dir / "track003" / "a" / "b" / "c"));
}

TEST_F(SpoolCommandsTest, MalformedCommandsAreErrorsInCommand)
{
    auto c = connect("bob");
    EXPECT_EQ(c->command("newSession s"), Lines{"OK "});
    const char* lines[] = {
        "newSession a b",    "openSession a b",     "putFileStart",     "putFileStart a b",
        "putFileEnd 644",    "putFileEnd x 0",      "putFileEnd 644 y", "mkdir a 755",      "mkdir a x 0",     "mkdir a 755 x",
        "remove",            "remove a b",          "linkFile a",       "linkTrack a",     "list",
        "list a b",          "listProjects x",      "saveProject",      "loadProject a b",
    };
    for (const char* line : lines)
        EXPECT_EQ(c->command(line), Lines{"ERR error in command"}) << line;
    EXPECT_EQ(c->command("getSessionInfo"), Lines{"ERR in command getSessionInfo"});
    EXPECT_EQ(c->command("getSessionInfo a b"), Lines{"ERR in command getSessionInfo"});
    EXPECT_EQ(c->command("noop"), Lines{"OK "});
}

// Without a size that can be read, the data after the line cannot be told from the next
// command: the connection ends instead of running the client's data as commands.
TEST_F(SpoolCommandsTest, AnUploadWithoutAReadableSizeEndsTheConnection)
{
    for (const char* line : {"putFile x", "putFile x 1e3 644 0", "putFile x 0x10 644 0", "putFileContinue",
                             "putFileContinue ten", "putTrack iso", "putTrack iso -5", "putTrack iso 12abc"}) {
        auto c = connect("bob");
        EXPECT_EQ(c->command("newSession s"), Lines{"OK "});
        c->client.send(std::string(line) + "\nmkdir X 755 0\n");
        EXPECT_EQ(c->client.readReply(), Lines{"ERR invalid data size: closing the connection"}) << line;
        c->loop.join();
        EXPECT_TRUE(c->server->terminate) << line;
        EXPECT_FALSE(fs::exists(fs::path(spool) / "bob-s" / "track001" / "X")) << line;
    }
}

TEST_F(SpoolCommandsTest, SessionNamesVolumeIdsAndTemporarySessions)
{
    const std::regex minuteForm("[0-9]{8}_[0-9]{4}");
    {
        // Without a login the session is the connection's, whatever the client names.
        auto c = connect();
        EXPECT_EQ(c->command("newSession mine"), Lines{"OK "});
        char id[16];
        std::snprintf(id, sizeof id, "%04d", c->server->connectionNumber);
        std::string name = std::string(":unknown-") + id;
        EXPECT_EQ(c->server->session->name().str(), name);
        EXPECT_EQ(c->server->options.volumeID.value().str(), id);
        EXPECT_EQ(c->command("openSession"), (Lines{"HINT files 0", "HINT tracks 0", "OK "}));
        EXPECT_TRUE(std::regex_match(c->server->options.volumeID.value().str(), minuteForm));
        EXPECT_TRUE(fs::is_directory(fs::path(spool) / name));
        c.reset();
        EXPECT_FALSE(fs::exists(fs::path(spool) / name));
    }
    {
        auto c = connect("a/b-c");
        EXPECT_EQ(c->command("setVolumeID old"), Lines{"OK "});
        EXPECT_EQ(c->command("newSession x-1"), Lines{"OK "});
        EXPECT_EQ(c->server->options.volumeID.value().str(), "x-1");
        fs::path dir = fs::path(spool) / "a_b_c-x_1";
        EXPECT_EQ(fs::status(dir).permissions(), fs::perms::owner_all);
        EXPECT_EQ(std::vector<fs::path>(fs::directory_iterator(dir), {}), std::vector<fs::path>{dir / "Zorvel.info"});
        EXPECT_EQ(fs::file_size(dir / "Zorvel.info"), 0u);
        // A session without a name is temporary also for a logged-in user.
        EXPECT_EQ(c->command("newSession"), Lines{"OK "});
        EXPECT_EQ(readFile((dir / "Zorvel.info").string()), "sizeInKBytes=0\nfiles=0\ntracks=0\n");
        EXPECT_EQ(c->command("closeSession"), Lines{"OK "});
        EXPECT_EQ(c->command("closeSession"), Lines{"OK "});
        EXPECT_FALSE(c->server->session);
        EXPECT_TRUE(c->server->temporarySession.has_value());
        EXPECT_EQ(c->command("openSession x-1"), (Lines{"HINT files 0", "HINT tracks 0", "OK "}));
        EXPECT_FALSE(c->server->temporarySession.has_value());
        EXPECT_TRUE(fs::exists(dir));
    }
}

TEST_F(SpoolCommandsTest, ReopeningReplacingAndSessionsInUse)
{
    fs::create_directories(fs::path(exportDir) / "docs");
    auto first = connect("bob");
    EXPECT_EQ(first->command("newSession s"), Lines{"OK "});
    EXPECT_EQ(upload(*first, "putFile f 5 644 0", "hello"), Lines{"OK file stored"});
    EXPECT_EQ(first->command("linkFile docs docs"), Lines{"OK file linked"});
    EXPECT_EQ(upload(*first, "putFile docs/new.txt 10 644 0", bytes(10)), Lines{"ERR file name contains link"});
    EXPECT_EQ(first->command("closeSession"), Lines{"OK "});
    fs::path dir = fs::path(spool) / "bob-s";
    struct utimbuf old {1000000000, 1000000000};
    ASSERT_EQ(::utime(dir.c_str(), &old), 0);

    EXPECT_EQ(first->command("openSession s"), (Lines{"HINT files 1", "HINT tracks 1", "OK "}));
    struct stat st {};
    ::stat(dir.c_str(), &st);
    EXPECT_GT(st.st_mtime, 1000000000);

    // Another connection of the same user meets the session in use.
    auto second = connect("bob");
    EXPECT_EQ(second->command("openSession s"), Lines{"ERR The session ID is already active."});
    EXPECT_EQ(second->command("newSession s"), Lines{"ERR The session ID is already active."});
    EXPECT_EQ(second->command("getSessionInfo s"), (Lines{"HINT files 1", "HINT tracks 1", "OK "}));
    EXPECT_EQ(first->command("quit"), Lines{"OK "});
    first.reset();

    // Reopened in a new connection, a link still stops uploads through it.
    EXPECT_EQ(second->command("openSession s"), (Lines{"HINT files 1", "HINT tracks 1", "OK "}));
    EXPECT_EQ(second->command("linkFile docs docs"), Lines{"OK file linked"});
    EXPECT_EQ(upload(*second, "putFile docs/new.txt 10 644 0", bytes(10)), Lines{"ERR file name contains link"});
    EXPECT_TRUE(fs::is_empty(fs::path(exportDir) / "docs"));

    EXPECT_EQ(second->command("newSession other"), Lines{"OK "});
    EXPECT_EQ(second->command("newSession s"), Lines{"OK "});
    EXPECT_FALSE(fs::exists(dir / "track001"));
    Lines sessions = second->command("listSessions");
    std::sort(sessions.begin(), sessions.end());  // directory order
    EXPECT_EQ(sessions, (Lines{"HINT other", "HINT s", "OK "}));

    harness.dir.write("spool/bob-plain", "not a session");
    EXPECT_EQ(second->command("openSession plain"), Lines{"ERR Cannot get session directory."});
    EXPECT_EQ(second->command("newSession plain"), Lines{"ERR Cannot get session directory."});
}

TEST_F(SpoolCommandsTest, SessionSlotsAreQueuedForAndTheQueueIsLimited)
{
    auto one = connect();
    auto two = connect();
    auto three = connect();
    auto four = connect();
    EXPECT_EQ(one->command("openSession"), (Lines{"HINT files 0", "HINT tracks 0", "OK "}));
    EXPECT_EQ(two->command("openSession"), (Lines{"HINT files 0", "HINT tracks 0", "OK "}));
    three->client.sendLine("openSession");
    EXPECT_EQ(three->client.readLine().value_or("none"), "HINT rank 1");
    EXPECT_EQ(four->command("openSession"), Lines{"ERR too many users at the same time"});
    EXPECT_FALSE(three->client.readLine(std::chrono::milliseconds(200)).has_value());
    EXPECT_EQ(one->command("closeSession"), Lines{"OK "});
    EXPECT_EQ(three->client.readReply(), (Lines{"HINT files 0", "HINT tracks 0", "OK "}));
    EXPECT_EQ(four->command("noop"), Lines{"OK "});
}

TEST_F(SpoolCommandsTest, AnUploadOverTheSessionLimitIsRefusedAndDiscarded)
{
    settings.maxMBytesPerSession = 1;
    fs::create_directories(fs::path(spool) / "bob-big");
    harness.dir.write("spool/bob-big/Zorvel.info", "sizeInKBytes=1000\nfiles=0\ntracks=0\n");
    auto c = connect("bob");
    EXPECT_EQ(c->command("openSession big"), (Lines{"HINT files 0", "HINT tracks 0", "OK "}));
    EXPECT_EQ(upload(*c, "putFile f 30000 644 0", bytes(30000)), Lines{"ERR session to big (f not stored)"});
    EXPECT_EQ(c->command("noop"), Lines{"OK "});
    EXPECT_EQ(upload(*c, "putFile g 20000 644 0", bytes(20000)), Lines{"OK file stored"});
    EXPECT_EQ(c->server->session->sizeInKBytes(), 1020);
}

TEST_F(SpoolCommandsTest, ListShowsKindsSizesNamesAndPlayingTimes)
{
    fs::path top(exportDir);
    fs::create_directories(top / "sub");
    harness.dir.write("export/song.mp3", mp3Frames(250 * 16000));
    harness.dir.write("export/noise.mp3", "no frames");
    harness.dir.write("export/tone.WAV", wavHeader(176400, 3 * 176400));
    harness.dir.write("export/Gr\xC3\xBC\xC3\x9F" "e", "");
    harness.dir.write("export/sub/inner", "abc");
    auto c = connect();
    Lines lines = c->command("list .");
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "OK list done");
    lines.pop_back();
    std::sort(lines.begin(), lines.end());
    struct stat sub {};
    ::stat((top / "sub").c_str(), &sub);
    Lines expected = {"HINT d " + std::to_string(sub.st_size) + " sub", "HINT f 0 Gr%FC%DFe",
                      "HINT f 4000000 song.mp3 MP3 250", "HINT f 44 tone.WAV WAV 3", "HINT f 9 noise.mp3"};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(lines, expected);
    EXPECT_EQ(c->command("list sub/"), (Lines{"HINT f 3 inner", "OK list done"}));
    EXPECT_EQ(c->command("list ../etc"), Lines{"ERR file name contains /../"});
    EXPECT_EQ(c->command("list sub/.."), Lines{"ERR file name contains /../"});
    EXPECT_EQ(c->command("list song.mp3"), Lines{"ERR not a directory"});
}

TEST_F(SpoolCommandsTest, ProjectsAreRecordedListedAndReplayed)
{
    auto anonymous = connect();
    EXPECT_EQ(anonymous->command("saveProject p"), Lines{"ERR Not logged in."});
    EXPECT_EQ(anonymous->command("loadProject p"), Lines{"ERR Not logged in."});
    // A user name the client made up stays one folder below homeDir.
    EXPECT_EQ(anonymous->command("system /etc"), Lines{"OK "});
    EXPECT_EQ(anonymous->command("user noID"), Lines{"OK "});
    EXPECT_EQ(anonymous->command("listProjects"), Lines{"ERR Cannot open the directory " + homeDir + "/_etc-unknown"});

    auto c = connect("bob");
    EXPECT_EQ(c->command("saveProject p1"), Lines{"OK "});
    EXPECT_EQ(c->command("mkdir a 755 0"), Lines{"OK "});
    EXPECT_EQ(c->command("add x y"), Lines{"OK "});
    EXPECT_EQ(c->command("list ."), Lines{"OK list done"});
    EXPECT_EQ(c->command("rm x"), Lines{"OK "});
    EXPECT_EQ(c->command("noop"), Lines{"OK "});
    // Recording has ended: mkdir is a command again.
    EXPECT_EQ(c->command("mkdir b 755 0"), Lines{"ERR no open session"});
    const std::string project = homeDir + "/bob/p1";
    EXPECT_EQ(readFile(project), "mkdir a 755 0\nadd x y\nrm x\n");

    EXPECT_EQ(c->command("loadProject p1"), (Lines{"HINT mkdir a 755 0", "HINT add x y", "HINT rm x", "OK "}));
    EXPECT_EQ(c->command("loadProject nothing"), Lines{"ERR Cannot open " + homeDir + "/bob/nothing"});
    EXPECT_EQ(c->command("saveProject ../p"), Lines{"ERR file name contains /../"});

    // A spool session of the project's name lends its counters.
    EXPECT_EQ(c->command("newSession p1"), Lines{"OK "});
    EXPECT_EQ(upload(*c, "putFile f 3000 644 0", bytes(3000)), Lines{"OK file stored"});
    EXPECT_EQ(c->command("closeSession"), Lines{"OK "});
    EXPECT_EQ(c->command("saveProject sub/p%C3%BC"), Lines{"OK "});
    EXPECT_EQ(c->command("noop"), Lines{"OK "});
    struct stat st {};
    ::stat(project.c_str(), &st);
    struct stat sub {};
    ::stat((homeDir + "/bob/sub").c_str(), &sub);
    Lines listed = c->command("listProjects");
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, (Lines{"HINT p1 1 1 3 " + std::to_string(st.st_mtime), "HINT sub 0 0 0 " + std::to_string(sub.st_mtime),
                             "OK "}));
}

}  // namespace
