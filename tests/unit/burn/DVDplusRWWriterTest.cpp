// The DVD+RW operations on scripted stand-ins for growisofs and dvd+rw-format: the
// command lines, the retries of a copy, and what counts as a failed write.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "BurnSessionTestBench.h"
#include "burn/DVDplusRWWriter.h"
#include "burn/DeviceStatus.h"
#include "burn/BurnOptions.h"

namespace {

using Lines = std::vector<std::string>;

// Starts each test with both tools scripted, /dev/sr0 as the device of slot 0 and the writer
// already held, so that the tests can call DVDplusRWWriter directly without going through a queue.
class DvdSessionBench : public burnbench::Bench {
protected:
    void SetUp() override
    {
        installTools({"growisofs", "dvd+rw-format"});
        // The tool paths point into the test's own directory, so the scripted tools are run there
        // and not an installed growisofs. The organization comes back in the "Org: Lab" part of
        // the expected command lines.
        start({"growisofsPath = " + dir.file("bin/growisofs"), "DVDplusRW_formatPath = " + dir.file("bin/dvd+rw-format"),
               "defaultFilesDir = " + dir.file("no-default-files"), "organization = Lab"});
        // This is the entry for slot 0, the writer held below, and the source of the /dev/sr0 in
        // the expected calls.
        Config::get().writerRawDevice[0] = "/dev/sr0";
        job.options.medium = BurnOptions::mediumDVDplusRW;
        job.userName = "anna";
        job.options.volumeID = String("DISC");
        holdWriter();
    }

    // A session whose first track is a folder ("track001") or a file with the given name.
    std::string openSession(const std::string& firstTrack, bool folder)
    {
        // The qualification is needed: this overload hides the one of Bench, so an unqualified
        // call without arguments would not compile. The path that addTrack returns is what the
        // tests put in place of the @ in an expected call.
        Bench::openSession();
        return addTrack(firstTrack, folder);
    }

    // The calls of one tool.
    Lines callsOf(const std::string& tool) const
    {
        Lines found;
        for (const std::string& call : calls()) {
            // Searching backwards from position 0 can match only at the start of the line. The
            // added space keeps a tool whose name merely begins with the same letters from being
            // counted.
            if (call.rfind(tool + " ", 0) == 0)
                found.push_back(call);
        }
        return found;
    }
};

TEST_F(DvdSessionBench, BlankingRunsGrowisofsWithTheModesArguments)
{
    // Mode "all" overwrites the disc from /dev/zero, while "fast" and "session" give the same
    // command, which writes the small blank directory instead. With laserOff, -dry-run is added as
    // the last argument in either form.
    const struct {
        const char* mode;
        bool laserOff;
        const char* call;
    } cases[] = {
        {"all", false, "growisofs -Z /dev/sr0=/dev/zero -use-the-force-luke"},
        {"fast", false, "growisofs -Z /dev/sr0 /tmp/Zorvel/blank -use-the-force-luke"},
        {"session", true, "growisofs -Z /dev/sr0 /tmp/Zorvel/blank -use-the-force-luke -dry-run"},
        {"all", true, "growisofs -Z /dev/sr0=/dev/zero -use-the-force-luke -dry-run"},
    };
    for (const auto& c : cases) {
        // The comparison below expects exactly one call, so the calls of the previous round must
        // be gone first.
        resetDrive();
        job.options.laserOff = c.laserOff;
        // 2350120960 is half of 4700241920, so this line must give both the 50 in the device table
        // and the percentDone hint.
        output("growisofs", "Executing 'builtin_dd if=/dev/zero of=/dev/sr0 obs=32k seek=0'\n"
                            "  2350120960/4700241920 (50.0%) @4.0x, remaining 5:21 RBU 100.0% UBU  98.0%\n");
        DVDplusRWWriter::blank(job, *events, c.mode);
        EXPECT_EQ(calls(), Lines{c.call}) << c.mode;
        // The state is read after blank() has returned: it stays at blanking, and putting the
        // writer back to another state is left to the caller.
        EXPECT_EQ(DeviceTable::writers()[0].state, DeviceStatus::blanking);
        EXPECT_EQ(DeviceTable::writers()[0].percent, 50);
        Lines hints = received();
        EXPECT_EQ(hints, (Lines{"HINT growisofs started", "HINT percentDone 50.000000"})) << c.mode;
    }
    struct stat st {};
    // An assertion, because st is still all zeros if stat fails and the directory check after it
    // would then say nothing useful.
    ASSERT_EQ(::stat(DVDplusRWWriter::blankDirectory, &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
}

TEST_F(DvdSessionBench, BlankingFailsOnAComplaintOrAFailingResult)
{
    // Three ways to fail. A bare exit code 1 gives the general message; a complaint line replaces
    // that message; and a complaint counts even when the exit code is 0. Where two complaints are
    // printed, as in the last row, the first becomes the message, since it names the cause.
    const struct {
        const char* output;
        int exitCode;
        const char* message;
    } cases[] = {
        {"", 1, "growisofs failed"},
        {":-( /dev/sr0: media is not recognized as recordable DVD: 9\n", 252, ":-( /dev/sr0: media is not recognized as recordable DVD: 9"},
        {":-[ WRITE@LBA=4e20h failed with SK=3h/WRITE ERROR]: Input/output error\n:-( write failed: Input/output error\n", 0,
         ":-[ WRITE@LBA=4e20h failed with SK=3h/WRITE ERROR]: Input/output error"},
    };
    for (const auto& c : cases) {
        resetDrive();
        output("growisofs", c.output, c.exitCode);
        EXPECT_EQ(failure([&] { DVDplusRWWriter::blank(job, *events, "fast"); }), c.message);
    }
}

TEST_F(DvdSessionBench, WritingChoosesGrowisofsArgumentsFromTheTrackAndTheOptions)
{
    // A folder is appended with -M unless format or blankTOC asks for a new start with -Z; an
    // image file is written with -Z in both of its rows. Of these two options only blankTOC also
    // adds -use-the-force-luke. The dvdVideo option has an effect only when the track contains a
    // VIDEO_TS folder, which the "no video folder" row checks.
    const struct {
        const char* name;
        bool folder;
        bool blankTOC;
        bool format;
        bool laserOff;
        bool dvdVideo;
        bool videoFolder;
        const char* start;  // the call up to the image arguments; @ is the track's path
    } cases[] = {
        {"append", true, false, false, false, false, false, "growisofs -M /dev/sr0 -input-charset utf-8 -joliet"},
        {"format", true, false, true, false, false, false, "growisofs -Z /dev/sr0 -input-charset utf-8 -joliet"},
        {"blankTOC", true, true, false, false, false, false, "growisofs -Z /dev/sr0 -use-the-force-luke -input-charset utf-8 -joliet"},
        {"simulated", true, false, false, true, false, false, "growisofs -M /dev/sr0 -dry-run -input-charset utf-8 -joliet"},
        {"video", true, false, false, false, true, true, "growisofs -M /dev/sr0 -dvd-video -input-charset utf-8 -joliet"},
        {"no video folder", true, false, false, false, true, false, "growisofs -M /dev/sr0 -input-charset utf-8 -joliet"},
        {"image", false, false, false, false, false, false, "growisofs -Z /dev/sr0=@"},
        {"image, blankTOC and format", false, true, true, false, false, false, "growisofs -Z /dev/sr0=@ -use-the-force-luke"},
    };
    for (const auto& c : cases) {
        resetDrive();
        // The job lets go of the old session before the bench drops it. A new one is then opened,
        // so that each case has just its own single track.
        job.session = nullptr;
        session.reset();
        std::string track = openSession(c.folder ? "track001" : "track001.iso", c.folder);
        if (c.videoFolder)
            makeDirectories(track + "/VIDEO_TS");
        // The job is shared by the rounds, so each option under test is set anew here; one left
        // out would carry over from the row before.
        job.options.blankTOC = c.blankTOC;
        job.options.format = c.format;
        job.options.laserOff = c.laserOff;
        job.options.dvdVideo = c.dvdVideo;
        DVDplusRWWriter::writeSession(job, *events);

        std::string expected = c.start;
        // Only the image rows contain an @: "/dev/sr0=@" becomes "/dev/sr0=" followed by the path
        // of track001.iso. The folder rows are compared as they stand.
        if (size_t at = expected.find('@'); at != std::string::npos)
            expected.replace(at, 1, track);
        Lines all = callsOf("growisofs");
        // Must stop the test on a mismatch, because all[0] is read right after it.
        ASSERT_EQ(all.size(), 1u) << c.name;
        EXPECT_EQ(all[0].substr(0, expected.size()), expected) << c.name;
        if (c.folder) {
            // The image is made by growisofs's mkisofs in the session's folder: no "-o".
            EXPECT_EQ(all[0].find(" -o "), std::string::npos) << c.name;
            // The pattern ends after the user's name, so whatever follows in the -p text is left
            // open. DISC and anna are the values from SetUp.
            EXPECT_NE(all[0].find("-full-iso9660-filenames -rational-rock -verbose -gui -volid DISC -p Org: Lab, User: anna, "), std::string::npos)
                << c.name;
            EXPECT_EQ(all[0].substr(all[0].size() - 2), " .") << c.name;
        } else {
            // For an image the whole line must match: no mkisofs arguments may follow, as the file
            // is written as it is.
            EXPECT_EQ(all[0], expected) << c.name;
        }
        EXPECT_EQ(DeviceTable::writers()[0].state, DeviceStatus::writing);
    }
}

TEST_F(DvdSessionBench, WritingReportsProgressAndTheCapacity)
{
    openSession("track001", true);
    // The first percentage is 40, not 0, and is taken as the starting point: 40 gives 0, and 70
    // gives (70 - 40) / (100 - 40), which is 50 percent. The line with the extents then completes
    // the progress to 100.
    output("growisofs", "Executing 'genisoimage -C 16,1024 -M /dev/fd/3 -R . | builtin_dd of=/dev/sr0 obs=32k seek=64'\n"
                        " 40.00% done, estimate finish Sun Dec 20 20:39:37 2026\n"
                        " 70.00% done, estimate finish Sun Dec 20 20:39:37 2026\n"
                        "1000 extents written (1 MB)\n");
    // With this set, the tool's own lines are passed on too, marked MKISOFS. The list comparison
    // also fixes the order: each line comes before the hints drawn from it.
    events->showMkisofs = true;
    DVDplusRWWriter::writeSession(job, *events);
    Lines lines = received();
    // An extent is 2 KB, so 1000 extents give KByte 2000. In the capacity line the third number is
    // the first less these 2000 (4590208 - 2000 = 4588208), and the second is the first less 2048.
    Lines expected = {
        "HINT growisofs started",
        "MKISOFS Executing 'genisoimage -C 16,1024 -M /dev/fd/3 -R . | builtin_dd of=/dev/sr0 obs=32k seek=64'",
        "MKISOFS  40.00% done, estimate finish Sun Dec 20 20:39:37 2026",
        "HINT percentDone 0.000000",
        "MKISOFS  70.00% done, estimate finish Sun Dec 20 20:39:37 2026",
        "HINT percentDone 50.000000",
        "MKISOFS 1000 extents written (1 MB)",
        "HINT percentDone 100",
        "HINT KByte 2000",
        "HINT capacity 4590208 4588160 4588208",
    };
    EXPECT_EQ(lines, expected);
    // The size is also kept in the job, in KB and not in extents, for use after the write.
    EXPECT_EQ(job.mediumInfo.imageKBytes, 2000);
}

TEST_F(DvdSessionBench, CopiesRetryAndFailAsTheToolsSay)
{
    const std::string unableToOpen = ":-( unable to open64(\"/dev/sr0\",O_RDONLY): No such file or directory\n";
    // Two complaint lines from one failure; the expected message is the first of them.
    const std::string writeError = ":-[ WRITE@LBA=4e20h failed with SK=3h/WRITE ERROR]: Input/output error\n"
                                   ":-( write failed: Input/output error\n";
    // The rules of burn() in rows. With format set, the formatting comes first, and its failure
    // means that growisofs is not started. A device that can't be opened is tried a second time,
    // then reported with a short text of its own instead of the tool's line. Another failure ends
    // the copy at once, unless blankTOC is set: then the disc is formatted and the write repeated.
    const struct {
        const char* name;
        bool blankTOC;
        bool format;
        // The number of entries is the number of growisofs runs prepared, not the number expected:
        // "the format fails" prepares one that is never used.
        std::vector<std::pair<std::string, int>> growisofsRuns;  // output and exit code of each run
        std::string formatOutput;
        Lines calls;  // tool names in order
        const char* message;
    } cases[] = {
        {"formatted first", false, true, {{"", 0}}, "", {"dvd+rw-format", "growisofs"}, "(no exception)"},
        {"device opens the second time", false, false, {{unableToOpen, 130}, {"", 0}}, "", {"growisofs", "growisofs"},
         "(no exception)"},
        {"device never opens", false, false, {{unableToOpen, 130}, {unableToOpen, 130}}, "", {"growisofs", "growisofs"},
         "unable to open /dev/sr0"},
        {"write error although growisofs says 0", false, false, {{writeError, 0}}, "", {"growisofs"},
         ":-[ WRITE@LBA=4e20h failed with SK=3h/WRITE ERROR]: Input/output error"},
        {"blankTOC formats after a failure", true, false, {{writeError, 0}, {"", 0}}, "", {"growisofs", "dvd+rw-format", "growisofs"},
         "(no exception)"},
        {"result 1", false, false, {{"", 1}}, "", {"growisofs"}, "growisofs failed"},
        {"another failing result", false, false, {{":-( /dev/sr0: media is not recognized as recordable DVD: 0\n", 252}}, "",
         {"growisofs"}, ":-( /dev/sr0: media is not recognized as recordable DVD: 0"},
        {"the format fails", false, true, {{"", 0}}, ":-( mounted media doesn't appear to be DVD+RW, DVD-RAM or Blu-ray\n",
         {"dvd+rw-format"}, ":-( mounted media doesn't appear to be DVD+RW, DVD-RAM or Blu-ray"},
    };
    for (const auto& c : cases) {
        resetDrive();
        job.session = nullptr;
        session.reset();
        openSession("track001.iso", false);
        job.options.blankTOC = c.blankTOC;
        job.options.format = c.format;
        // Runs are numbered from 1, so entry 0 answers the first run and entry 1 the retry.
        for (size_t run = 0; run < c.growisofsRuns.size(); ++run)
            output("growisofs", c.growisofsRuns[run].first, c.growisofsRuns[run].second, static_cast<int>(run) + 1);
        // No exit code is given here, so the failing row rests on the complaint printed after the
        // progress line.
        output("dvd+rw-format", "* formatting 50.0%\n" + c.formatOutput);
        EXPECT_EQ(failure([&] { DVDplusRWWriter::burn(job, *events); }), c.message) << c.name;
        Lines tools;
        // Cuts the line at the first space, so "dvd+rw-format /dev/sr0" becomes "dvd+rw-format"
        // and the order of the tools can be compared without their arguments.
        for (const std::string& call : calls())
            tools.push_back(call.substr(0, call.find(' ')));
        EXPECT_EQ(tools, c.calls) << c.name;
    }
    // Looks at the calls left by the last row of the table. That row must be one that formats, or
    // back() would be called on an empty list.
    EXPECT_EQ(callsOf("dvd+rw-format").back(), "dvd+rw-format /dev/sr0");
}

TEST_F(DvdSessionBench, WritingNeedsAnOpenSession)
{
    // No session was opened in this test, and the check comes before a tool is started, as the
    // empty call list shows.
    EXPECT_EQ(failure([&] { DVDplusRWWriter::writeSession(job, *events); }), "DVDplusRW::growisofs: session == NULL");
    EXPECT_TRUE(calls().empty());
}

TEST_F(DvdSessionBench, OnlyAnInquiredWriterWritesDvds)
{
    Config::get().writerInquired[0] = false;
    // The lambda captures nothing: the check takes neither job nor events, and its outcome changes
    // here with the inquired flag of slot 0 alone.
    EXPECT_EQ(failure([] { DVDplusRWWriter::checkDVDWriter(); }), "VENDOR MODEL 1.0A does not seem to be a DVD+RW writer");
    Config::get().writerInquired[0] = true;
    EXPECT_EQ(failure([] { DVDplusRWWriter::checkDVDWriter(); }), "(no exception)");
}

}  // namespace
