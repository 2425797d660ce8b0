// What the writer says about its medium: readiness with its retries, ATIP, the
// multi-session numbers and the table of contents.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "DriveTestHarness.h"
#include "burn/MediumInquiry.h"
#include "lang/Exception.h"

namespace {

using drive::ejectWriter;
using drive::inquiry;
using Lines = std::vector<std::string>;

// Adds nothing to the harness. Each test calls start() first and holdWriter() second: start()
// replaces the job and resets the device tables, which would undo a writer held earlier.
class InquiryTest : public drive::Harness {};

struct NoDiscCase {
    const char* name;
    // The inquiry's output per run; the last entry answers every later run.
    std::vector<std::string> runs;
    // Belongs to the last entry of runs; the earlier ones end with 255.
    int exitCode;
    bool allowEject;
    int expected;
    // The exact number of -inq calls, so a missing retry is noticed as well as one too many.
    int inquiries;
    bool ejected;
};

// An expected 0 means a disc is ready, 1 that there is none. The number of inquiries depends on
// the reason given: an empty closed tray is asked twice, an open one once, and a drive that keeps
// loading is given up after 20.
const NoDiscCase noDiscCases[] = {
    {"ready", {drive::unitReady}, 0, true, 0, 1, false},
    // TEST UNIT READY went well, but the run failed all the same.
    {"readyButFailed", {drive::unitReady}, 255, true, 1, 1, false},
    // A closed, empty tray is asked twice and then opened for the user.
    {"emptyTrayEjected", {drive::trayClosedEmpty}, 255, true, 1, 2, true},
    {"emptyTrayStaysClosed", {drive::trayClosedEmpty}, 255, false, 1, 2, false},
    {"discArrivesAtSecondLook", {drive::trayClosedEmpty, drive::unitReady}, 0, true, 0, 2, false},
    // An open tray: nothing to wait for.
    {"trayOpen", {drive::trayOpen}, 255, true, 1, 1, false},
    {"loadingThenReady", {drive::becomingReady, drive::becomingReady, drive::unitReady}, 0, true, 0, 3, false},
    {"loadingForever", {drive::becomingReady}, 255, true, 1, 20, false},
    {"noTraceAtAll", {""}, 255, true, 1, 1, false},
};

TEST_F(InquiryTest, NoDisc)
{
    start();
    holdWriter();
    for (const NoDiscCase& c : noDiscCases) {
        SCOPED_TRACE(c.name);
        // Also removes the run counts. Otherwise the script would go on counting from the previous
        // case and never serve the output meant for run 1.
        resetDrive();
        for (std::size_t i = 0; i < c.runs.size(); ++i) {
            const bool last = i + 1 == c.runs.size();
            // Run 0 writes the unnumbered file, which the script falls back to when a run has no
            // file of its own. For "discArrivesAtSecondLook" this makes inq.1 with exit 255 and
            // inq with exit 0, so the second and later runs find the disc.
            output("inq", c.runs[i], last ? c.exitCode : 255, last ? 0 : static_cast<int>(i) + 1);
        }
        EXPECT_EQ(noDisc(job, c.allowEject), c.expected);
        Lines expected(static_cast<std::size_t>(c.inquiries), inquiry);
        if (c.ejected)
            expected.push_back(ejectWriter);
        // Compares the whole list, so the eject must come after the last inquiry and no other
        // command may be run.
        EXPECT_EQ(calls(), expected);
    }
}

TEST_F(InquiryTest, NoDiscPausesBeforeAskingAgain)
{
    start();
    holdWriter();
    // Must follow start(), which sets this wait to 30.
    MediumWaits::get().absentMs = 300;
    output("inq", drive::trayClosedEmpty, 255);
    auto begin = std::chrono::steady_clock::now();
    EXPECT_EQ(noDisc(job, false), 1);
    // Only a lower bound is checked, as a busy machine may take longer. There are two inquiries
    // for an empty tray, so one pause is enough to reach it.
    EXPECT_GE(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(300));
}

struct MsinfoCase {
    const char* name;
    std::string output;
    int exitCode;
    int lastSessionStart;
    int nextWritable;
    std::string hint;
};

// The fields keep the numbers as printed, while the hint carries them doubled: 18909,33318 becomes
// 37818 66636. A first line without two numbers gives 0 and 0, whatever the exit code.
const MsinfoCase msinfoCases[] = {
    {"appendable", "0,302\n", 0, 0, 302, "HINT msinfo 0 604"},
    {"secondSession", "18909,33318\n", 0, 18909, 33318, "HINT msinfo 37818 66636"},
    {"blankDiscAnswersZero", "0,0\n", 0, 0, 0, "HINT msinfo 0 0"},
    // Only the first line counts.
    {"firstLineWithoutNumbers", "wodim: Cannot read session offset\n18909,33318\n", 255, 0, 0, "HINT msinfo 0 0"},
    {"oneNumberOnly", "500\n", 0, 0, 0, "HINT msinfo 0 0"},
    {"closedDiscSaysNothing", "", 0, 0, 0, "HINT msinfo 0 0"},
};

TEST_F(InquiryTest, MultiSessionInfo)
{
    start();
    holdWriter();
    for (const MsinfoCase& c : msinfoCases) {
        SCOPED_TRACE(c.name);
        // Without this, the numbers of "secondSession" could remain and hide a row that should end
        // with zeros.
        job.mediumInfo.reset();
        output("msinfo", c.output, c.exitCode);
        readMultiSessionInfo(job, *events);
        EXPECT_EQ(job.mediumInfo.lastSessionStart, c.lastSessionStart);
        EXPECT_EQ(job.mediumInfo.nextWritable, c.nextWritable);
        EXPECT_EQ(received(), Lines{c.hint});
    }
    // The drive is not reset between the rows, so the calls pile up and just the last one is
    // compared.
    EXPECT_EQ(calls().back(), "cdrecord dev=0,1,0 -msinfo");
}

TEST_F(InquiryTest, SessionOffsetAfterNextWritableIsRefused)
{
    start();
    holdWriter();
    // The last session would start at 500, behind the next writable address 100, which can't be
    // true of a disc.
    output("msinfo", "500,100\n");
    try {
        readMultiSessionInfo(job, *events);
        // Without this line the test would pass when nothing is thrown.
        ADD_FAILURE() << "no exception";
    } catch (const Exception& e) {
        EXPECT_EQ(e.message().str(), "invalid session offset");
    }
    // The numbers are refused before the msinfo hint goes out, so a client never sees them.
    EXPECT_EQ(received(), Lines{});
}

TEST_F(InquiryTest, TableOfContents)
{
    start();
    holdWriter();
    const struct {
        const char* name;
        std::string output;
        int exitCode;
        bool noTracks;
    } cases[] = {
        {"tracks", "first: 1 last 1\ntrack:   1 lba:         0 (        0) 00:02:00 adr: 1 control: 4 mode: 1\n"
                   "track:lout lba:     61050 (   244200) 13:36:00 adr: 1 control: 0 mode: -1\n", 0, false},
        {"blankDisc", "wodim: Cannot read TOC header\nwodim: Cannot read TOC/PMA\n", 0, true},
        // The exit result does not count: the lines do.
        {"failedRunWithTracks", "track:   1 lba:         0 (        0) 00:02:00 adr: 1 control: 4 mode: 1\n", 255, false},
        {"noDisk", "wodim: No disk / Wrong disk!\n", 255, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts from the opposite of the expected value, so readToc has to set the flag in both
        // directions and can't pass by leaving it alone.
        job.mediumInfo.noTracks = !c.noTracks;
        output("toc", c.output, c.exitCode);
        readToc(job);
        EXPECT_EQ(job.mediumInfo.noTracks, c.noTracks);
    }
    EXPECT_EQ(calls().back(), "cdrecord dev=0,1,0 -toc");
}

TEST_F(InquiryTest, AtipFillsTheMediumInfo)
{
    start();
    holdWriter();
    // The run ends with 255 and its lines are used all the same, as with the table of contents.
    output("atip", "Current Secsize: 2048\nATIP info from disk:\n  Is erasable\n"
                   "  ATIP start of lead out: 359849 (79:59/74)\nDisk type:    Phase change\nManuf. index: 11\n"
                   "Blocks total: 359849 Blocks current: 359849 Blocks remaining: 359849\n",
           255);
    readAtip(job);
    EXPECT_TRUE(job.mediumInfo.erasable);
    EXPECT_EQ(job.mediumInfo.manufacturerIndex, 11);
    EXPECT_EQ(job.mediumInfo.blocksTotal, 359849);
    EXPECT_EQ(calls(), Lines{"cdrecord dev=0,1,0 -atip"});
}

}  // namespace
