// zorvel-burn against the real daemon on the virtual drive: what it burns is read
// back from the medium, and every failure arrives with the server's text and the
// documented exit status.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "../../tools/client/tests/ClientHarness.h"
#include "support/Network.h"
#include "support/ProtocolClient.h"

namespace {

using namespace clienttest;

// A folder with nested files, an empty folder, awkward names and a link to a file
// outside it.
struct Tree {
    explicit Tree(const TempDir& dir)
    {
        root = dir.makeDir("tree");
        dir.write("tree/docs/readme.txt", "hello\n");
        dir.write("tree/docs/deep/data.bin", patterned(300 * 1024 + 17, 1));
        dir.write("tree/with space.txt", "spaced\n");
        dir.write("tree/100%.txt", "percent\n");
        dir.write("tree/Gr\xC3\xBC\xC3\x9F" "e.txt", "umlaut\n");
        dir.makeDir("tree/empty");
        outside = dir.write("outside.txt", "pointed to\n");
        EXPECT_EQ(::symlink(outside.c_str(), dir.file("tree/link.txt").c_str()), 0);
    }
    std::string root;
    std::string outside;
};

struct NameCase {
    const char* name;
    const char* useUTF8;
    std::vector<std::string> clientOptions;
};

void PrintTo(const NameCase& c, std::ostream* out)
{
    *out << c.name;
}

class ClientFolderBurn : public ::testing::TestWithParam<NameCase> {};

TEST_P(ClientFolderBurn, ReadsBackFromTheMedium)
{
    TempDir dir("zorvel-client");
    DaemonProcess daemon(daemonWith({std::string("useUTF8 = ") + GetParam().useUTF8}, {{"insert", "/dev/sr0", "CD-R"}}));
    Tree tree(dir);
    std::vector<std::string> args = {"data", tree.root, "--volume-id", "CLIENT TEST"};
    args.insert(args.end(), GetParam().clientOptions.begin(), GetParam().clientOptions.end());
    Result burn = Client(daemon, dir).run(args);
    ASSERT_EQ(burn.status, 0) << burn.all();
    EXPECT_TRUE(contains(burn.out, "Burn finished: the files are on the CD, closed.")) << burn.out;
    EXPECT_TRUE(contains(burn.out, "Uploaded ")) << burn.out;

    std::string medium = mediumPath(daemon);
    std::vector<std::string> files = isoFiles(medium, dir);
    for (const char* path : {"/docs", "/docs/readme.txt", "/docs/deep", "/docs/deep/data.bin", "/with space.txt", "/100%.txt",
                             "/Gr\xC3\xBC\xC3\x9F" "e.txt", "/empty", "/link.txt"})
        EXPECT_NE(std::find(files.begin(), files.end(), path), files.end()) << path << " missing from:\n" << burn.all();
    EXPECT_EQ(isoRead(medium, "/docs/deep/data.bin", dir), patterned(300 * 1024 + 17, 1));
    EXPECT_EQ(isoRead(medium, "/link.txt", dir), "pointed to\n");
    EXPECT_EQ(isoRead(medium, "/Gr\xC3\xBC\xC3\x9F" "e.txt", dir), "umlaut\n");
    EXPECT_EQ(isoVolumeId(medium, dir), "CLIENT TEST");
}

// UTF-8 names arrive as UTF-8 whichever way the server decodes escapes.
INSTANTIATE_TEST_SUITE_P(Names, ClientFolderBurn,
                         ::testing::Values(NameCase{"ServerDecodesUTF8", "on", {}},
                                           NameCase{"ServerKeepsBytes", "off", {}},
                                           NameCase{"BytesForced", "off", {"--byte-names"}}),
                         [](const ::testing::TestParamInfo<NameCase>& info) { return std::string(info.param.name); });

class ClientImageBurn : public ::testing::TestWithParam<const char*> {};

TEST_P(ClientImageBurn, IsWrittenAsItIs)
{
    TempDir dir("zorvel-client");
    DaemonProcess daemon(daemonWith({}, {{"insert", "/dev/sr0", GetParam()}}));
    dir.write("image/inside.txt", "in the image\n");
    Result iso = runProgram({"genisoimage", "-quiet", "-R", "-V", "IMAGE", "-o", dir.file("my.iso"), dir.file("image")}, dir);
    ASSERT_EQ(iso.status, 0) << iso.all();
    Result burn = Client(daemon, dir).run({"iso", dir.file("my.iso"), "--medium", GetParam()});
    ASSERT_EQ(burn.status, 0) << burn.all();
    EXPECT_TRUE(contains(burn.out, "Burn finished: ")) << burn.out;
    std::string medium = mediumPath(daemon);
    EXPECT_EQ(isoRead(medium, "/inside.txt", dir), "in the image\n");
    EXPECT_EQ(isoVolumeId(medium, dir), "IMAGE");
}

INSTANTIATE_TEST_SUITE_P(Media, ClientImageBurn, ::testing::Values("CD-R", "DVD+R", "DVD+RW"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             std::string name;
                             for (const char* c = info.param; *c != '\0'; ++c)
                                 name += *c == '+' ? std::string("plus") : *c == '-' ? std::string() : std::string(1, *c);
                             return name;
                         });

TEST(ClientBurn, VerifiedBurnShowsTheVerification)
{
    TempDir dir("zorvel-client");
    DaemonProcess daemon(daemonWith({}, {{"insert", "/dev/sr0", "CD-R"}}));
    dir.write("tree/a.bin", patterned(500 * 1024, 5));
    Result burn = Client(daemon, dir).run({"data", dir.file("tree"), "--verify", "--json"});
    ASSERT_EQ(burn.status, 0) << burn.all();
    EXPECT_TRUE(contains(burn.out, R"({"event":"step","phase":"verifying"})")) << burn.out;
    EXPECT_LT(burn.out.find(R"("phase":"writing")"), burn.out.find(R"("phase":"verifying")")) << burn.out;
}

// The README's example as printed, on a new DVD+RW.
TEST(ClientBurn, VerifiedDataOnANewDvdPlusRW)
{
    TempDir dir("zorvel-client");
    DaemonProcess daemon(daemonWith({}, {{"insert", "/dev/sr0", "DVD+RW", "unformatted"}}));
    Tree tree(dir);
    Result burn = Client(daemon, dir).run({"-m", "DVD+RW", "--verify", "data", tree.root});
    ASSERT_EQ(burn.status, 0) << burn.all();
    EXPECT_TRUE(contains(burn.out, "Verifying...")) << burn.out;
    EXPECT_EQ(isoRead(mediumPath(daemon), "/docs/readme.txt", dir), "hello\n");
}

TEST(ClientBurn, SymbolicLinksCanBeLeftOut)
{
    TempDir dir("zorvel-client");
    DaemonProcess daemon(daemonWith({}, {{"insert", "/dev/sr0", "CD-R"}}));
    Tree tree(dir);
    Result burn = Client(daemon, dir).run({"data", tree.root, "--skip-links"});
    ASSERT_EQ(burn.status, 0) << burn.all();
    EXPECT_TRUE(contains(burn.err, "warning: left out the symbolic link " + tree.root + "/link.txt")) << burn.err;
    std::vector<std::string> files = isoFiles(mediumPath(daemon), dir);
    EXPECT_EQ(std::find(files.begin(), files.end(), "/link.txt"), files.end());
    EXPECT_NE(std::find(files.begin(), files.end(), "/docs/readme.txt"), files.end());
}

TEST(ClientBurn, AudioCdOfThreeFilesInTheGivenOrder)
{
    TempDir dir("zorvel-client");
    DaemonProcess daemon(daemonWith({}, {{"insert", "/dev/sr0", "CD-R"}}));
    // Names in the opposite order to the lengths, so that sorting would show; a CD
    // track lasts at least four seconds.
    std::string four = makeAudio(dir, "c-four.wav", 4);
    std::string six = makeAudio(dir, "b-six.mp3", 6);
    std::string eight = makeAudio(dir, "a-eight.ogg", 8);
    Result burn = Client(daemon, dir).run({"audio", four, six, eight});
    ASSERT_EQ(burn.status, 0) << burn.all();
    EXPECT_TRUE(contains(burn.out, "Burn finished: the audio tracks are on the CD, closed.")) << burn.out;
    // The progress is that of the whole disc, track by track.
    EXPECT_TRUE(contains(burn.out, "Writing track 3 of 3: ")) << burn.out;
    EXPECT_FALSE(std::regex_search(burn.out, std::regex("Writing track [12] of 3: [^\n]*100%"))) << burn.out;

    std::vector<TrackInfo> toc = tracks(daemon);
    ASSERT_EQ(toc.size(), 3u) << daemon.vdrive({"toc", "/dev/sr0"}).output;
    const long seconds[] = {4, 6, 8};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_TRUE(toc[i].audio);
        // 75 sectors a second; decoders and padding may add a little.
        EXPECT_GE(toc[i].length, seconds[i] * 75) << i;
        EXPECT_LT(toc[i].length, seconds[i] * 75 + 75) << i;
    }
}

TEST(ClientBurn, BlankRewritableDiscs)
{
    struct Case {
        const char* medium;
        std::vector<std::string> args;
        bool erased;
        const char* summary;
    };
    const Case cases[] = {
        {"CD-RW", {"blank", "fast"}, true, "Blank finished: the CD-RW is empty (fast)."},
        {"DVD+RW", {"blank", "--medium", "DVD+RW"}, true, "Blank finished: the DVD+RW is empty."},
        // With the laser off nothing is erased.
        {"CD-RW", {"blank", "--simulate", "fast"}, false, "Blanking simulated: nothing was erased (the laser was off)."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.medium);
        TempDir dir("zorvel-client");
        DaemonProcess daemon(daemonWith({}, {{"insert", "/dev/sr0", c.medium, "sessions=1"}}));
        std::vector<std::string> before = isoFiles(mediumPath(daemon), dir);
        ASSERT_NE(std::find(before.begin(), before.end(), "/session1.txt"), before.end());
        Result blank = Client(daemon, dir).run(c.args);
        ASSERT_EQ(blank.status, 0) << blank.all();
        EXPECT_TRUE(contains(blank.out, c.summary)) << blank.out;
        EXPECT_EQ(blank.out.find("Blanking..."), blank.out.rfind("Blanking...")) << "one step:\n" << blank.out;
        std::vector<std::string> after = isoFiles(mediumPath(daemon), dir);
        EXPECT_EQ(std::find(after.begin(), after.end(), "/session1.txt") != after.end(), !c.erased)
            << daemon.vdrive({"show"}).output;
    }
}

TEST(ClientBurn, CopyTheMasterCd)
{
    TempDir dir("zorvel-client");
    dir.write("master/inside.txt", "from the master\n");
    Result iso = runProgram({"genisoimage", "-quiet", "-R", "-J", "-V", "MASTER", "-o", dir.file("master.iso"),
                             dir.file("master")},
                            dir);
    ASSERT_EQ(iso.status, 0) << iso.all();
    DaemonProcess daemon(daemonWith({}, {{"insert", "/dev/sr0", "CD-R"},
                                         {"insert", "/dev/sr1", "CD-R", "image=" + dir.file("master.iso"), "closed"}}));
    Result copy = Client(daemon, dir).run({"copy"});
    ASSERT_EQ(copy.status, 0) << copy.all();
    EXPECT_TRUE(contains(copy.out, "Server: Please insert the master CD into the CD-ROM drive No. 1!")) << copy.out;
    EXPECT_TRUE(contains(copy.out, "Copy finished: the master CD is copied to the CD.")) << copy.out;
    std::string medium = mediumPath(daemon);
    EXPECT_EQ(isoRead(medium, "/inside.txt", dir), "from the master\n");
    EXPECT_EQ(isoVolumeId(medium, dir), "MASTER");
}

TEST(ClientBurn, TwoClientsQueueWithRanks)
{
    TempDir dir("zorvel-client");
    // Slow enough that the second client arrives while the first one writes.
    DaemonProcess daemon(daemonWith({}, {{"insert", "/dev/sr0", "CD-R"}, {"set", "speed", "4"}}));
    dir.write("first/big.bin", patterned(6 * 1024 * 1024, 2));
    dir.write("second/small.txt", "second\n");
    Client client(daemon, dir);
    // Laser off: both jobs can use the one blank disc.
    std::unique_ptr<Child> first = client.start({"data", dir.file("first"), "--simulate", "--json"});
    ASSERT_TRUE(waitFor([&] { return contains(first->out(), R"({"event":"medium"})") || first->exited(); }, jobTimeout));
    ASSERT_FALSE(first->exited()) << first->out() << first->err();
    std::unique_ptr<Child> second = client.start({"data", dir.file("second"), "--simulate", "--json"});
    Result one = first->finish();
    Result two = second->finish();
    ASSERT_EQ(one.status, 0) << one.all();
    ASSERT_EQ(two.status, 0) << two.all();
    EXPECT_FALSE(contains(one.out, R"("event":"queued")")) << one.out;
    EXPECT_TRUE(contains(two.out, R"({"event":"queued","for":"writer","ahead":1})")) << two.out;
    // The second one got the writer only after it had waited in the queue.
    EXPECT_LT(two.out.find(R"("event":"queued")"), two.out.find(R"({"event":"reserved")")) << two.out;
    // The server's text stays as it is; the message says that nothing was written.
    for (const Result* r : {&one, &two})
        EXPECT_TRUE(contains(r->out, R"({"event":"result","operation":"Burn","ok":true,"text":"cdrecord success","simulated":true,)"
                                     R"("message":"Burn simulated: nothing was written to the disc (the laser was off)."})"))
            << r->out;
    EXPECT_TRUE(contains(one.out, R"({"event":"disc-closed","simulated":true})")) << one.out;
    // The JSON upload summary has its rate, however quick the upload.
    EXPECT_TRUE(std::regex_search(two.out, std::regex(R"(\{"event":"upload-done","bytes":7,"files":1,"rate":[1-9])"))) << two.out;
}

// With every session slot taken a client waits, and says so, with its rank.
TEST(ClientBurn, WaitingForASessionSlotIsShown)
{
    TempDir dir("zorvel-client");
    DaemonProcess daemon(daemonWith({"maxOpenSessions = 1"}, {{"insert", "/dev/sr0", "CD-R"}}));
    std::filesystem::copy(std::string(ZORVEL_SOURCE_DIR) + "/webroot", daemon.configDir(),
                          std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
    dir.write("tree/a.txt", "a\n");
    Client client(daemon, dir);
    for (bool json : {true, false}) {
        SCOPED_TRACE(json ? "json" : "text");
        auto holder = std::make_unique<ProtocolClient>(daemon.port());
        ASSERT_EQ(holder->command("newSession").back(), "OK ");
        std::vector<std::string> args = {"data", dir.file("tree"), "--simulate"};
        if (json)
            args.push_back("--json");
        std::unique_ptr<Child> waiting = client.start(args);
        const std::string shown = json ? R"({"event":"queued","for":"session","ahead":1})"
                                       : "Waiting for a session slot: every session the server allows is open; 1 client "
                                         "ahead of this one (Ctrl-C cancels).";
        EXPECT_TRUE(waitFor([&] { return contains(waiting->out(), shown) || waiting->exited(); }, jobTimeout))
            << waiting->out() << waiting->err();
        // The status report names who waits.
        Result status = client.run({"status", "--tag", "watcher"});
        EXPECT_TRUE(contains(status.out, "for a session slot, rank 1, since ")) << status.out;
        // The slot comes free: the job goes on.
        holder.reset();
        Result done = waiting->finish();
        EXPECT_EQ(done.status, 0) << done.all();
        EXPECT_LT(done.out.find(shown), done.out.find(json ? R"("event":"upload-done")" : "Uploaded ")) << done.out;
    }
}

// A raw tool error comes with one line on what to do.
TEST(ClientBurn, AToolErrorComesWithAdvice)
{
    TempDir dir("zorvel-client");
    DaemonProcess daemon(daemonWith({}, {{"insert", "/dev/sr0", "CD-R", "sessions=1", "closed"}}));
    dir.write("tree/a.txt", "a\n");
    Result burn = Client(daemon, dir).run({"data", dir.file("tree")});
    EXPECT_EQ(burn.status, 5) << burn.all();
    EXPECT_TRUE(contains(burn.err, "zorvel-burn: The disc in the writer is closed: nothing more can be written to it."))
        << burn.all();
    Result json = Client(daemon, dir).run({"data", dir.file("tree"), "--json"});
    EXPECT_TRUE(contains(json.out, R"("advice":"The disc in the writer is closed)")) << json.out;
}

TEST(ClientBurn, UploadOverTheSessionLimitShowsTheServersMessage)
{
    TempDir dir("zorvel-client");
    DaemonProcess daemon(daemonWith({"maxMBytesPerSession = 1"}, {{"insert", "/dev/sr0", "CD-R"}}));
    std::filesystem::copy(std::string(ZORVEL_SOURCE_DIR) + "/webroot", daemon.configDir(),
                          std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
    dir.write("tree/a.txt", "first\n");
    dir.write("tree/big.bin", patterned(2 * 1024 * 1024, 3));
    Result burn = Client(daemon, dir).run({"data", dir.file("tree")});
    EXPECT_EQ(burn.status, 4) << burn.all();
    // The limit as the status page states it.
    EXPECT_TRUE(contains(burn.err, "zorvel-burn: the server refused the file big.bin: session to big (big.bin not stored)"
                                   " (the server's limit: 1 MB per project)\n"))
        << burn.all();
    EXPECT_TRUE(tracks(daemon).empty());
}

// Small files go many at a time; the first one over the limit is the one named,
// whatever was on its way behind it.
TEST(ClientBurn, ManySmallFilesOverTheSessionLimitNameTheFirstThatDoesNotFit)
{
    TempDir dir("zorvel-client");
    DaemonProcess daemon(daemonWith({"maxMBytesPerSession = 1"}, {{"insert", "/dev/sr0", "CD-R"}}));
    char name[32];
    for (int i = 0; i < 300; ++i) {
        std::snprintf(name, sizeof name, "tree/f%03d", i);
        dir.write(name, patterned(4096, static_cast<unsigned>(i)));
    }
    Result burn = Client(daemon, dir).run({"data", dir.file("tree")});
    EXPECT_EQ(burn.status, 4) << burn.all();
    // 256 files of 4 KB fill the 1024 KB.
    EXPECT_TRUE(contains(burn.err, "zorvel-burn: the server refused the file f256: session to big (f256 not stored)\n"))
        << burn.all();
    EXPECT_TRUE(tracks(daemon).empty());
}

TEST(ClientBurn, CtrlCWhileWaitingForADiscCancelsCleanly)
{
    TempDir dir("zorvel-client");
    DaemonProcess daemon(daemonWith());
    dir.write("tree/a.txt", "waiting\n");
    Client client(daemon, dir);
    std::unique_ptr<Child> waiting = client.start({"data", dir.file("tree")});
    ASSERT_TRUE(waitFor([&] { return contains(waiting->out(), "Writer reserved: insert a CD-R or CD-RW") || waiting->exited(); },
                        jobTimeout));
    ASSERT_FALSE(waiting->exited()) << waiting->out() << waiting->err();
    waiting->signal(SIGINT);
    Result cancelled = waiting->finish(milliseconds(30000));
    EXPECT_EQ(cancelled.status, 130) << cancelled.all();
    EXPECT_TRUE(contains(cancelled.out, "Cancelling the wait...")) << cancelled.out;
    EXPECT_TRUE(contains(cancelled.err, "zorvel-burn: cancelled: reservation cancelled")) << cancelled.err;

    // The writer is free again for the next job.
    ASSERT_EQ(daemon.vdrive({"insert", "/dev/sr0", "CD-R"}).status, 0);
    Result next = client.run({"data", dir.file("tree")});
    EXPECT_EQ(next.status, 0) << next.all();
}

TEST(ClientBurn, OfflineBurnGoesOnWithoutTheClient)
{
    TempDir dir("zorvel-client");
    DaemonProcess daemon(daemonWith({}, {{"insert", "/dev/sr0", "CD-R"}, {"set", "speed", "8"}}));
    dir.write("tree/a.txt", "offline\n");
    Result burn = Client(daemon, dir).run({"data", dir.file("tree"), "--offline"});
    ASSERT_EQ(burn.status, 0) << burn.all();
    EXPECT_TRUE(contains(burn.out, "The server goes on without this client (burning offline).")) << burn.out;
    EXPECT_TRUE(waitFor([&] { return !tracks(daemon).empty(); }, jobTimeout));
    EXPECT_TRUE(waitFor([&] { return isoRead(mediumPath(daemon), "/a.txt", dir) == "offline\n"; }, milliseconds(30000)));
}

TEST(ClientBurn, ServerFilesAreListedAndLinked)
{
    TempDir dir("zorvel-client");
    DaemonProcess daemon(daemonWith({"useUTF8 = on"}, {{"insert", "/dev/sr0", "CD-R"}}));
    TempDir fixtures("zorvel-client-fixtures");
    std::string tone = makeAudio(fixtures, "tone.wav", 3);
    ASSERT_TRUE(makeDirectories(daemon.exportDir() + "/music"));
    ASSERT_EQ(std::rename(tone.c_str(), (daemon.exportDir() + "/music/tone.wav").c_str()), 0);
    ASSERT_TRUE(makeDirectories(daemon.exportDir() + "/docs"));
    std::string greet = daemon.exportDir() + "/docs/Gr\xC3\xBC\xC3\x9F" "e.txt";
    FILE* f = std::fopen(greet.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("from the server\n", f);
    std::fclose(f);

    Client client(daemon, dir);
    Result top = client.run({"exports"});
    ASSERT_EQ(top.status, 0) << top.all();
    EXPECT_TRUE(contains(top.out, "folder             docs\n")) << top.out;
    EXPECT_TRUE(contains(top.out, "folder             music\n")) << top.out;
    Result music = client.run({"exports", "music", "--json"});
    ASSERT_EQ(music.status, 0) << music.all();
    EXPECT_TRUE(contains(music.out, R"("name":"tone.wav","audio":"WAV","seconds":3})")) << music.out;
    Result docs = client.run({"exports", "docs"});
    EXPECT_TRUE(contains(docs.out, "Gr\xC3\xBC\xC3\x9F" "e.txt")) << docs.out;
    // A folder whose name is not ASCII is found whichever way the server reads
    // escaped characters.
    ASSERT_TRUE(makeDirectories(daemon.exportDir() + "/Bilder \xC3\x9C"));
    std::rename(greet.c_str(), (daemon.exportDir() + "/Bilder \xC3\x9C/x.txt").c_str());
    Result pictures = client.run({"exports", "Bilder \xC3\x9C"});
    EXPECT_EQ(pictures.status, 0) << pictures.all();
    EXPECT_TRUE(contains(pictures.out, "x.txt")) << pictures.out;
    std::rename((daemon.exportDir() + "/Bilder \xC3\x9C/x.txt").c_str(), greet.c_str());

    dir.write("tree/own.txt", "mine\n");
    Result burn = client.run({"data", dir.file("tree"), "--link", "docs/Gr\xC3\xBC\xC3\x9F" "e.txt=greeting.txt"});
    ASSERT_EQ(burn.status, 0) << burn.all();
    std::string medium = mediumPath(daemon);
    EXPECT_EQ(isoRead(medium, "/greeting.txt", dir), "from the server\n");
    EXPECT_EQ(isoRead(medium, "/own.txt", dir), "mine\n");

    Result missing = client.run({"data", dir.file("tree"), "--link", "docs/none.txt"});
    EXPECT_EQ(missing.status, 4) << missing.all();
    EXPECT_TRUE(contains(missing.err, "File docs/none.txt does not exist on the server")) << missing.err;
}

TEST(ClientBurn, StatusShowsCapabilitiesAndTheWriters)
{
    TempDir dir("zorvel-client");
    DaemonProcess daemon(daemonWith({"maxCopies = 3"}));
    std::filesystem::copy(std::string(ZORVEL_SOURCE_DIR) + "/webroot", daemon.configDir(),
                          std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
    Client client(daemon, dir);
    // The client waits a while for the server's close after its quit; a server slower
    // than that to end the session still counts it on the page fetched next.
    Result idle;
    waitFor([&] {
        idle = client.run({"status", "--json"});
        return idle.status != 0 || contains(idle.out, R"({"event":"connections","count":0,)");
    });
    ASSERT_EQ(idle.status, 0) << idle.all();
    EXPECT_TRUE(contains(idle.out, R"("default_speed":4,"max_speed":8,"max_copies":3)")) << idle.out;
    EXPECT_TRUE(contains(idle.out, R"("capabilities":["anonymousUse",)")) << idle.out;
    EXPECT_TRUE(contains(idle.out, R"({"event":"writer","number":1,"type":"OPTIDRV DVDRW OD-4816A 1.07","state":"free")"))
        << idle.out;
    EXPECT_TRUE(contains(idle.out, R"({"event":"reader","number":1,)")) << idle.out;
    EXPECT_TRUE(contains(idle.out, R"({"event":"connections","count":0,)")) << idle.out;

    // A job that waits for a disc holds the writer (the status itself has left by then).
    dir.write("tree/a.txt", "a\n");
    std::unique_ptr<Child> waiting = client.start({"data", dir.file("tree")});
    ASSERT_TRUE(waitFor([&] { return contains(waiting->out(), "Writer reserved") || waiting->exited(); }, jobTimeout));
    Result busy = client.run({"status"});
    EXPECT_TRUE(contains(busy.out, "Writer 1:     OPTIDRV DVDRW OD-4816A 1.07: reserved")) << busy.out;
    EXPECT_TRUE(contains(busy.out, "Connections:  1 of ")) << busy.out;
    waiting->signal(SIGINT);
    EXPECT_EQ(waiting->finish(milliseconds(30000)).status, 130);
}

TEST(ClientBurn, ExitStatusTellsWhatWentWrong)
{
    TempDir dir("zorvel-client");
    DaemonProcess daemon(daemonWith({"anonymousUse = off"}));
    dir.write("tree/a.txt", "a\n");
    dir.write("huge/disc.img", "");
    ASSERT_EQ(::truncate(dir.file("huge/disc.img").c_str(), 1229LL * 1024 * 1024), 0);
    Client client(daemon, dir);
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string error;
    };
    const Case cases[] = {
        {{"data"}, 2, "zorvel-burn: usage: zorvel-burn [OPTIONS] data DIR (or --link SERVERPATH)\n"},
        {{"status", "--server", "127.0.0.1:" + std::to_string(freePort())}, 3, "zorvel-burn: cannot connect to 127.0.0.1:"},
        {{"data", dir.file("tree")}, 4, "zorvel-burn: the server does not permit anonymous use: log in with --user ID\n"},
        {{"data", dir.file("nothing")}, 1, "zorvel-burn: cannot read the folder " + dir.file("nothing")},
        // Known before anything is sent (a sparse file: nothing of it is read).
        {{"data", dir.file("huge")}, 1,
         "zorvel-burn: 1.2 GB does not fit on a CD-R (703 MB); use -m DVD+R (--oversize for a larger disc)\n"},
        {{"data", dir.file("huge"), "-m", "DVD+R"}, 4, "zorvel-burn: the server does not permit anonymous use"},
    };
    for (const Case& c : cases) {
        Result r = client.run(c.args);
        EXPECT_EQ(r.status, c.status) << r.all();
        EXPECT_TRUE(contains(r.err, c.error)) << r.err;
    }
}

}  // namespace
