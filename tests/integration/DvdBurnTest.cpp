// DVD+RW through the daemon on the virtual drive: formatting, appending, writing an
// image, the retry when the device cannot be opened, failures, and blanking.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "BurnTestSupport.h"

namespace {

using namespace burntest;

// The search resumes one character after a match, so overlapping matches count as well: "aa" is
// found twice in "aaa". An empty part would match at each position and at the end, giving size() +
// 1.
int occurrences(const std::string& text, const std::string& part)
{
    int count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

// The first argument of every growisofs run the daemon logged ("-Z" or "-M").
Lines growisofsModes(const DaemonProcess& daemon)
{
    Lines modes;
    // The log covers the daemon's whole life so far, so the result grows with each burn. Callers
    // either compare it whole on a fresh daemon or subtract an earlier count.
    Lines log = splitLines(daemon.output());
    // The arguments are looked for on the line after the "Process:" line, so the loop needs a
    // following line. Writing i + 1 < size() instead of i < size() - 1 keeps an empty log from
    // wrapping around the unsigned size.
    for (size_t i = 0; i + 1 < log.size(); ++i) {
        if (log[i].find("Process: <") != std::string::npos && log[i].find("growisofs-dummy>") != std::string::npos) {
            size_t open = log[i + 1].find("1: <");
            // "1: <" is four characters long, so open + 4 is the first character of the argument:
            // a line with "1: <-Z>" gives "-Z". A run whose next line has no such part is left out
            // of the result.
            if (open != std::string::npos)
                modes.push_back(log[i + 1].substr(open + 4, 2));
        }
    }
    return modes;
}

// Opens a session and sends the medium before the options, in the order given. Adding files and
// burning are left to the caller, so one Burner can run several sessions after one another on the
// same connection.
void dvdSession(Burner& burner, const std::string& id, const std::vector<std::string>& options = {})
{
    burner.newSession(id);
    burner.ok("setMedium DVD+RW");
    for (const std::string& option : options)
        burner.ok(option);
}

TEST(DvdBurn, FormatThenAppendThenWriteAnImage)
{
    TempDir work("zorvel-dvd");
    makeDirectories(work.file("tree/inside"));
    work.write("tree/inside/from-image.txt", "written from an image\n");
    // Starting at -1 makes the assertion below fail if the program never delivers a status.
    int status = -1;
    // -r and -J add Rock Ridge and Joliet names; plain ISO 9660 names would not keep
    // "from-image.txt" as it is written here.
    runProgram({"genisoimage", "-quiet", "-r", "-J", "-o", work.file("disc.iso"), work.file("tree")}, &status);
    ASSERT_EQ(status, 0);

    DaemonProcess daemon(burnDaemon());
    // The disc starts unformatted so that setFormat in the first session has work to do; the two
    // later sessions find it formatted and do not ask again.
    vdrive(daemon, {"insert", "/dev/sr0", "DVD+RW", "unformatted"});
    Burner burner(daemon);

    dvdSession(burner, "first", {"setFormat"});
    burner.putFile("first.txt", "first session\n");
    Lines reply = burner.burn();
    ASSERT_EQ(finalLine(reply), "OK cdrecord success") << daemon.output();
    Lines h = hints(reply);
    for (const char* expected : {"writer reserved", "CD detected", "dvd-format started", "growisofs started"})
        EXPECT_TRUE(holds(h, expected)) << expected;
    // rfind with position 0 is a test for a prefix. The blank after the number keeps a longer
    // number with the same first digits from matching, and whatever follows it is left open.
    EXPECT_TRUE(std::any_of(h.begin(), h.end(), [](const std::string& s) { return s.rfind("capacity 4590208 ", 0) == 0; }));
    EXPECT_TRUE(std::any_of(h.begin(), h.end(), [](const std::string& s) { return s.rfind("percentDone ", 0) == 0; }));
    EXPECT_EQ(Medium(daemon).file("/first.txt"), "first session\n");

    // No setFormat here: the disc now holds the first session's file system, so this burn has
    // something to append to.
    dvdSession(burner, "second");
    burner.putFile("second.txt", "second session\n");
    ASSERT_EQ(finalLine(burner.burn()), "OK cdrecord success") << daemon.output();
    // Both names must be listed. Finding second.txt alone would mean that the burn had started the
    // disc anew instead of appending.
    Lines files = Medium(daemon).files();
    EXPECT_TRUE(holds(files, "/first.txt"));
    EXPECT_TRUE(holds(files, "/second.txt"));
    EXPECT_EQ(Medium(daemon).file("/second.txt"), "second session\n");

    // An image is a complete file system, so it replaces what is on the disc. That is why
    // first.txt must be gone afterwards, although the session before had kept it.
    dvdSession(burner, "image");
    burner.putTrack("iso", readFile(work.file("disc.iso")));
    ASSERT_EQ(finalLine(burner.burn()), "OK cdrecord success") << daemon.output();
    files = Medium(daemon).files();
    EXPECT_TRUE(holds(files, "/inside/from-image.txt"));
    EXPECT_FALSE(holds(files, "/first.txt"));

    // One entry for each of the three burns, in order: a new disc, an append, then the image
    // written from the start. A retry in between would show up as a fourth entry.
    EXPECT_EQ(growisofsModes(daemon), (Lines{"-Z", "-M", "-Z"}));
    // The formatting step belongs to the first session alone; a second occurrence would mean that
    // the option had leaked into a later session.
    EXPECT_EQ(occurrences(daemon.output(), "Server::run_DVDplusRW_format"), 1);
}

TEST(DvdBurn, FailuresAndTheRetryOfAnUnopenedDevice)
{
    const std::vector<std::string> appendable = {"insert", "/dev/sr0", "DVD+RW", "sessions=1"};
    // A row is a setup, the expected start of the final line and the number of growisofs runs. The
    // no-device fault without "times" hits one run, so the second succeeds; with times=2 both runs
    // fail and the error is reported, again after two runs. The failed format expects 0 runs
    // because growisofs must not start on such a disc.
    const struct {
        const char* name;
        std::vector<std::vector<std::string>> setup;  // vdrive commands
        const char* reply;                            // the start of the final line
        int growisofsRuns;
        std::vector<std::string> options = {};
    } cases[] = {
        {"device opens the second time", {appendable, {"fault", "no-device", "tool=growisofs"}}, "OK cdrecord success", 2},
        {"write error although growisofs ends with 0",
         {appendable, {"fault", "sense", "WRITE", "3", "0C", "00", "write error", "tool=growisofs"}}, "ERR :-[ WRITE@LBA=", 1},
        {"failing result", {appendable, {"fault", "exit", "252", "tool=growisofs"}}, "ERR growisofs failed", 1},
        {"device never opens", {appendable, {"fault", "no-device", "tool=growisofs", "times=2"}},
         "ERR unable to open /dev/scd0", 2},
        // dvd+rw-format ends with 0 whatever happened; its complaint is the failure.
        {"format fails",
         {{"insert", "/dev/sr0", "DVD+RW", "unformatted"}, {"fault", "sense", "format", "3", "31", "00", "tool=dvd+rw-format"}},
         "ERR :-[ FORMAT UNIT failed with SK=3h/", 0, {"setFormat"}},
        // growisofs appends only to a disc with a file system: one without is written anew.
        {"nothing to append to", {{"insert", "/dev/sr0", "DVD+RW"}}, "OK cdrecord success", 2},
    };
    DaemonProcess daemon(burnDaemon());
    Burner burner(daemon);
    for (const auto& c : cases) {
        // All cases share one daemon and one virtual drive, so a fault left over from one case
        // would disturb the next. The disc needs no such step, since each setup begins by
        // inserting one.
        vdrive(daemon, {"clear-faults"});
        for (const std::vector<std::string>& command : c.setup)
            vdrive(daemon, command);
        // The log is cumulative, so the runs of this case are the difference between the counts
        // after and before. In the second case that is 3 - 2 = 1.
        const int before = static_cast<int>(growisofsModes(daemon).size());
        // The session id is built from the run count: case0, case2, case3, case4, case6 and case6
        // again, because the failed format adds no growisofs run.
        dvdSession(burner, std::string("case") + std::to_string(before), c.options);
        burner.putFile("data.txt", "data\n");
        Lines reply = burner.burn();
        // The final line is cut to the length of the expected text, so details such as the block
        // address after "LBA=" may vary. A shorter line is no problem: substr stops at its end.
        EXPECT_EQ(finalLine(reply).substr(0, std::string(c.reply).size()), c.reply) << c.name << "\n" << daemon.output();
        EXPECT_EQ(static_cast<int>(growisofsModes(daemon).size()) - before, c.growisofsRuns) << c.name;
        // front() on an empty list is undefined, hence the assertion before it.
        ASSERT_FALSE(hints(reply).empty()) << c.name;
        // The reservation comes first even after a failed case, so no earlier burn has kept the
        // writer and made this one wait.
        EXPECT_EQ(hints(reply).front(), "writer reserved") << c.name;
    }
    Lines sessions = splitLines(readFile(daemon.logDir() + "/sessions"));
    // One line per case, failed ones included. The count is asserted before sessions[1], the line
    // of the write error in the second row, is read.
    ASSERT_EQ(sessions.size(), 6u);
    EXPECT_NE(sessions[1].find("failed_with_SK=3h/WRITE_ERROR]"), std::string::npos) << sessions[1];
}

// The README's "-m DVD+RW --verify data DIR" on a new, an unformatted and a used
// disc; a used one then gets a further session, verified as well.
TEST(DvdBurn, NewUnformattedAndUsedDiscsWithVerify)
{
    // Without a file system on the disc the first attempt with -M comes to nothing and a run with
    // -Z follows, so two modes are expected. The used disc is appended to at the first attempt.
    const struct {
        const char* name;
        std::vector<std::string> insert;
        Lines modes;  // growisofs's first argument, run by run
    } cases[] = {
        {"new", {"insert", "/dev/sr0", "DVD+RW", "unformatted"}, {"-M", "-Z"}},
        {"formatted but empty", {"insert", "/dev/sr0", "DVD+RW"}, {"-M", "-Z"}},
        {"used", {"insert", "/dev/sr0", "DVD+RW", "sessions=1"}, {"-M"}},
    };
    for (const auto& c : cases) {
        // A fresh daemon for each disc starts with an empty log, so the list of modes can be
        // compared whole, without subtracting earlier runs.
        DaemonProcess daemon(burnDaemon());
        vdrive(daemon, c.insert);
        Burner burner(daemon);
        dvdSession(burner, "first", {"setVerify"});
        burner.putFile("first.txt", "first session\n");
        // The name is 154 characters long with its ending and lies in a folder, so verifying has
        // to match a long name as well as a short one.
        burner.putFile("docs/" + std::string(150, 'n') + ".txt", "long name\n");
        Lines reply = burner.burn();
        ASSERT_EQ(finalLine(reply), "OK cdrecord success") << c.name << "\n" << daemon.output();
        EXPECT_TRUE(holds(hints(reply), "verifying")) << c.name;
        // This has to come before the second session, whose own growisofs run would lengthen the
        // list.
        EXPECT_EQ(growisofsModes(daemon), c.modes) << c.name;
        EXPECT_EQ(Medium(daemon).file("/first.txt"), "first session\n") << c.name;

        // After the first burn the three discs are in the same state, so the second session must
        // keep first.txt in all cases, whichever way the disc began.
        dvdSession(burner, "second", {"setVerify"});
        burner.putFile("second.txt", "second session\n");
        reply = burner.burn();
        ASSERT_EQ(finalLine(reply), "OK cdrecord success") << c.name << "\n" << daemon.output();
        Lines files = Medium(daemon).files();
        EXPECT_TRUE(holds(files, "/first.txt")) << c.name;
        EXPECT_TRUE(holds(files, "/second.txt")) << c.name;
    }
}

TEST(DvdBurn, BlankingAllAndFast)
{
    DaemonProcess daemon(burnDaemon());
    vdrive(daemon, {"insert", "/dev/sr0", "DVD+RW", "sessions=1"});
    Burner burner(daemon);
    // The medium is set once and no session is opened: it has to stay in force for both blanking
    // commands on this connection.
    burner.ok("setMedium DVD+RW");
    for (const char* mode : {"fast", "all"}) {
        Lines reply = burner.burn(std::string("blank ") + mode);
        EXPECT_EQ(finalLine(reply), "OK cdrecord success") << mode << "\n" << daemon.output();
        EXPECT_TRUE(holds(hints(reply), "growisofs started")) << mode;
    }
    // The log is taken after both runs, so the searches below do not tell which mode used which
    // argument. The angle brackets are part of the searched text and make it match a whole
    // argument.
    const std::string log = daemon.output();
    EXPECT_NE(log.find("<-Z>"), std::string::npos);
    EXPECT_NE(log.find("</tmp/Zorvel/blank>"), std::string::npos);
    EXPECT_NE(log.find("</dev/scd0=/dev/zero>"), std::string::npos);
    // Two occurrences, one for each of the two modes.
    EXPECT_EQ(occurrences(log, "<-use-the-force-luke>"), 2);
    EXPECT_TRUE(Medium(daemon).files().empty());
}

// The slow paths: a tool silent for two minutes is given up. Both run at once, each
// on a daemon of its own.
TEST(DvdBurn, SilentToolsAreGivenUp)
{
    const struct {
        const char* tool;
        std::vector<std::string> options;
        const char* reply;
    } cases[] = {
        {"growisofs", {}, "ERR growisofs timeout"},
        {"dvd+rw-format", {"setFormat"}, "ERR run_DVDplusRW_format timeout"},
    };
    std::vector<std::thread> burns;
    for (const auto& c : cases) {
        // The thread keeps a reference to its row instead of a copy. That holds because the table
        // lives in the test body, which joins the threads before it ends.
        burns.emplace_back([&c] {
            DaemonProcess daemon(burnDaemon());
            // The start-up asks the tools for their versions after the port is
            // open: the fault is for the burn, not for that.
            EXPECT_TRUE(daemon.waitForOutput("CD-writer used: \"", std::chrono::seconds(60))) << daemon.output();
            vdrive(daemon, {"insert", "/dev/sr0", "DVD+RW", "sessions=1"});
            vdrive(daemon, {"fault", "stall", "600", std::string("tool=") + c.tool});
            Burner burner(daemon);
            dvdSession(burner, "silent", c.options);
            burner.putFile("data.txt", "data\n");
            EXPECT_EQ(finalLine(burner.burn()), c.reply) << c.tool;
            // With the fault gone, a second burn on the same daemon shows that giving up the
            // silent tool left the writer usable. It has the same options as the first, so it goes
            // through the same tool.
            vdrive(daemon, {"clear-faults"});
            dvdSession(burner, "after", c.options);
            burner.putFile("data.txt", "data\n");
            Lines next = burner.burn();
            EXPECT_EQ(finalLine(next), "OK cdrecord success") << c.tool;
            // Inside the lambda a failed ASSERT leaves this thread's function, not the test; the
            // other burn carries on.
            ASSERT_FALSE(hints(next).empty()) << c.tool;
            EXPECT_EQ(hints(next).front(), "writer reserved") << c.tool;
        });
    }
    // Destroying a thread that was not joined would end the whole test program.
    for (std::thread& burn : burns)
        burn.join();
}

}  // namespace
