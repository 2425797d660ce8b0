// Blanking a rewritable disc and copying a master CD, on scripted drives.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "DriveTestHarness.h"
#include "burn/Blank.h"
#include "burn/CopyCD.h"
#include "burn/MediumInfo.h"
#include "io/WaitQueue.h"
#include "lang/Exception.h"

namespace {

using drive::ejectWriter;
using drive::inquiry;
using drive::loadWriter;
using Lines = std::vector<std::string>;

// The reader has its own device address, which tells its ejects from those of the writer in the
// recorded calls.
const std::string ejectReader = "cdrecord dev=1,0,0 -eject";

class BlankAndCopyTest : public drive::Harness {
protected:
    // Checks the queues as well as the device states: a reservation left in a queue would hold up
    // later jobs even if the drive itself looked free.
    void expectAllFree()
    {
        EXPECT_EQ(DeviceTable::writers()[0].state, DeviceStatus::free);
        EXPECT_EQ(DeviceTable::readers()[0].state, DeviceStatus::free);
        EXPECT_TRUE(WaitQueue::writerQueue().entries().empty());
        EXPECT_TRUE(WaitQueue::readerQueue().entries().empty());
    }

    static Lines hintsStartingWith(const Lines& lines, const std::string& prefix)
    {
        Lines found;
        // With position 0, rfind tests only the start of the line. The order of the lines is kept,
        // so results can be compared as sequences.
        for (const std::string& line : lines)
            if (line.rfind(prefix, 0) == 0)
                found.push_back(line);
        return found;
    }
};

TEST(BlankEstimate, ExpectedSecondsAndProgress)
{
    const struct {
        const char* mode;
        int blocksTotal;
        int writeSpeed;
        int seconds;
    } cases[] = {
        {"all", 900, 4, 14},
        {"fast", 359849, 0, 298},
        {"fast", 0, 4, 82},
        {"session", 359849, 1, 5767},
        // Nothing known of the disc: the slowest case.
        {"all", 0, 4, 5760},
    };
    for (const auto& c : cases) {
        MediumInfo info;
        info.blocksTotal = c.blocksTotal;
        info.writeSpeed = c.writeSpeed;
        EXPECT_EQ(expectedBlankSeconds(c.mode, info), c.seconds) << c.mode << " " << c.blocksTotal;
    }
    // Elapsed seconds against expected seconds: 7 of 14 is half.
    EXPECT_DOUBLE_EQ(blankProgress(7, 14), 50.0);
    EXPECT_DOUBLE_EQ(blankProgress(0, 14), 0.0);
    // Never done before cdrecord says so.
    EXPECT_DOUBLE_EQ(blankProgress(14, 14), 99.0);
    // An estimate that was far too short would give over 3500 percent; it is held at 99 as well.
    EXPECT_DOUBLE_EQ(blankProgress(500, 14), 99.0);
}

TEST_F(BlankAndCopyTest, BlankRunsEveryStepAndFreesTheWriter)
{
    start({"ejectOnReservation = on", "ejectOnDone = on"});
    output("inq", drive::unitReady);
    output("toc", "track:   1 lba:         0 (        0) 00:02:00 adr: 1 control: 4 mode: 1\n");
    blank(job, *events, "all");
    // The two settings account for the first and the last call. Between them the medium is checked
    // and examined, blanked, and its table of contents is read again.
    EXPECT_EQ(calls(), (Lines{ejectWriter, inquiry, "cdrecord dev=0,1,0 -atip", "cdrecord dev=0,1,0 -toc",
                              "cdrecord dev=0,1,0 blank=all speed=4 -v", "cdrecord dev=0,1,0 -toc", ejectWriter}));
    Lines replies = received();
    ASSERT_GE(replies.size(), 4u);
    EXPECT_EQ(hintsStartingWith(replies, "HINT"),
              (Lines{"HINT writer reserved", "HINT CD detected", "HINT cdrecord started", "HINT percentDone 100.000000"}));
    EXPECT_EQ(replies.back(), "OK cdrecord success");
    EXPECT_EQ(DeviceTable::writers()[0].percent, 100);
    expectAllFree();
}

TEST_F(BlankAndCopyTest, BlankArguments)
{
    const struct {
        const char* name;
        std::vector<std::string> config;
        bool laserOff;
        int speed;
        const char* mode;
        std::string arguments;
    } cases[] = {
        {"fast", {}, false, 4, "fast", "cdrecord dev=0,1,0 blank=fast speed=4 -v"},
        {"gracetimeSet", {"gracetime = 5"}, false, 8, "session", "cdrecord dev=0,1,0 blank=session gracetime=5 speed=8 -v"},
        // A simulated session must not erase the disc.
        {"simulated", {}, true, 4, "all", "cdrecord dev=0,1,0 blank=all -dummy speed=4 -v"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        start(c.config);
        output("inq", drive::unitReady);
        // The job belongs to the fixture and is used for every row, so each row sets both options.
        job.options.laserOff = c.laserOff;
        job.options.speed = c.speed;
        blank(job, *events, c.mode);
        Lines runs = calls();
        // Both eject settings are off here, which leaves inquiry, -atip, -toc, blank and -toc. The
        // blank command is therefore at index 3.
        ASSERT_EQ(runs.size(), 5u);
        EXPECT_EQ(runs[3], c.arguments);
        // Each row needs fresh recordings and a fresh start. The framework calls TearDown once
        // more after the test, so it has to tolerate being called twice.
        TearDown();
        resetDrive();
    }
}

TEST_F(BlankAndCopyTest, BlankWithoutModeFails)
{
    start();
    output("inq", drive::unitReady);
    // cdrecord lists the modes and ends with 0.
    output("blank", "Blanking options:\n\tall\t\tblank the entire disk\n", 0);
    // An exit status of 0 does not prove that a disc was blanked. The listing contains no error
    // text either, so the general message is used.
    EXPECT_EQ(failure([this] { blank(job, *events, "help"); }), "unknown cdrecord error");
    // The mode reaches cdrecord as it was given, without a check beforehand.
    EXPECT_EQ(calls()[3], "cdrecord dev=0,1,0 blank=help speed=4 -v");
    // The failure asks whether a medium is left (ejectOnDone is off: it stays).
    EXPECT_EQ(calls().back(), inquiry);
    expectAllFree();
}

TEST_F(BlankAndCopyTest, BlankFailureKeepsTheReason)
{
    start({"ejectOnDone = on"});
    output("inq", drive::unitReady);
    output("blank", drive::writeFailure("cannot write medium - incompatible format"), 255);
    // The reason comes from the output of the blank command and must survive the inquiry and the
    // eject that run after it.
    EXPECT_EQ(failure([this] { blank(job, *events, "fast"); }), "cannot write medium - incompatible format");
    Lines runs = calls();
    EXPECT_EQ(Lines(runs.end() - 2, runs.end()), (Lines{inquiry, ejectWriter}));
    expectAllFree();
}

TEST_F(BlankAndCopyTest, SilentBlankReportsEstimatedProgress)
{
    start();
    // blankWithCdrecord is only the middle step of blank. The reservation and the medium data that
    // normally come before it are therefore supplied by hand; 900 blocks at speed 4 give an
    // estimate of 14 seconds.
    holdWriter();
    job.mediumInfo.blocksTotal = 900;
    job.mediumInfo.writeSpeed = 4;
    slowOutput("blank", 3);
    blankWithCdrecord(job, *events, "all");
    Lines hints = hintsStartingWith(received(), "HINT percentDone");
    // At least one estimate must come before the final hint, or the loop below would check
    // nothing.
    ASSERT_GE(hints.size(), 2u);
    EXPECT_EQ(hints.back(), "HINT percentDone 100.000000");
    // Below any percentage, so that a first hint of 0 passes.
    double previous = -1;
    // Leaves out the last hint, the only one allowed to say 100. Writing i + 1 avoids subtracting
    // from an unsigned size.
    for (std::size_t i = 0; i + 1 < hints.size(); ++i) {
        double percent = std::atof(hints[i].c_str() + std::string("HINT percentDone ").size());
        EXPECT_GE(percent, previous);
        EXPECT_LT(percent, 100.0);
        previous = percent;
    }
    // Freeing the writer is left to the caller, so the state is still blanking here.
    EXPECT_EQ(DeviceTable::writers()[0].state, DeviceStatus::blanking);
}

TEST_F(BlankAndCopyTest, CopiesWithCdrecord)
{
    start({"ejectOnReservation = on"});
    output("inq", drive::unitReady);
    output("copy", "Track 01: data    10 MB        \n"
                   "Blocks total: 359849 Blocks current: 359849 Blocks remaining: 354729\n"
                   "Starting to write CD/DVD at speed  4.0 in real TAO mode for single session.\n"
                   "Track 01:   10 of   10 MB written (fifo  97%) [buf  98%]   4.0x.\nFixating...\n");
    job.options.copies = 2;
    burnCopy(job, *events);
    const std::string copy = "cdrecord dev=0,1,0 speed=4 -v -isosize /dev/scd1";
    // The writer is ejected after each copy although ejectOnDone is off.
    EXPECT_EQ(calls(), (Lines{ejectReader, ejectWriter, inquiry, copy, ejectWriter, ejectWriter, inquiry, copy,
                              ejectWriter, ejectReader}));
    Lines replies = received();
    EXPECT_EQ(replies.front(), "INFO Please insert the master CD into the CD-ROM drive No. 1!");
    // One hint per copy, in KB at 2 KB per block. The last number leaves out the reserve for a
    // next session: (354729 - 11250) * 2 = 686958.
    EXPECT_EQ(hintsStartingWith(replies, "HINT capacity"), Lines(2, "HINT capacity 719698 719698 686958"));
    EXPECT_EQ(hintsStartingWith(replies, "HINT Track"), Lines(2, "HINT Track 01: 10 of 10"));
    EXPECT_EQ(hintsStartingWith(replies, "HINT CD was closed").size(), 2u);
    EXPECT_EQ(replies.back(), "OK cdrecord success");
    std::string sessions = dir.read("log/sessions");
    // Every copy gets a line of its own in the session log.
    EXPECT_EQ(std::count(sessions.begin(), sessions.end(), '\n'), 2) << sessions;
    EXPECT_NE(sessions.find(" C OK"), std::string::npos) << sessions;
    expectAllFree();
}

TEST_F(BlankAndCopyTest, CopiesWithCdrdao)
{
    start({"cdrdao = on"});
    output("inq", drive::unitReady);
    output("cdrdao", " 1      DATA    4      00:00:00(     0)     04:26:50( 20000)\n"
                     "Wrote 44 of 136 MB (Buffers 100%  98%).\n");
    job.options.laserOff = true;
    burnCopy(job, *events);
    // Index 2, because the reader's eject and the inquiry come first; ejectOnReservation is not
    // set here. laserOff turns into --simulate.
    EXPECT_EQ(calls()[2], "cdrdao copy -n --on-the-fly --source-driver generic-mmc-raw --driver generic-mmc --simulate "
                          "--speed 4 -v 2 --source-device 1,0,0 --device 0,1,0");
    Lines replies = received();
    // The hint is put together from two lines: the track number from the table, the amounts from
    // the progress line.
    EXPECT_EQ(hintsStartingWith(replies, "HINT Track"), Lines{"HINT Track 01: 44 of 136"});
    EXPECT_TRUE(job.mediumInfo.dataTrack);
    EXPECT_EQ(replies.back(), "OK cdrecord success");
    expectAllFree();
}

TEST_F(BlankAndCopyTest, FailedCopyFreesBothDevicesAndIsLogged)
{
    // In the cdrdao row two ERROR lines are printed and the last one is the reason reported.
    // Without any error text the message names the tool that failed.
    const struct {
        const char* name;
        std::vector<std::string> config;
        std::string tool;
        std::string output;
        std::string failure;
    } cases[] = {
        {"cdrecord", {}, "copy", drive::writeFailure("write error"), "write error"},
        {"cdrecordWithoutReason", {}, "copy", "", "unknown cdrecord error"},
        {"cdrdao", {"cdrdao = on"}, "cdrdao", "ERROR: Write data failed.\nERROR: Writing failed.\n", "Writing failed."},
        {"cdrdaoWithoutReason", {"cdrdao = on"}, "cdrdao", "", "unknown cdrdao error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        start(c.config);
        output("inq", drive::unitReady);
        output(c.tool, c.output, c.tool == "copy" ? 254 : 1);
        EXPECT_EQ(failure([this] { burnCopy(job, *events); }), c.failure);
        Lines runs = calls();
        // The medium left in the writer is ejected whatever ejectOnDone says, and the
        // user gets the master back.
        ASSERT_GE(runs.size(), 4u);
        EXPECT_EQ(Lines(runs.end() - 4, runs.end()), (Lines{"cdrecord dev=0,1,0 -toc", inquiry, ejectWriter, ejectReader}));
        // The log keeps the message as one word.
        std::string word = c.failure;
        // For example, write error is logged as write_error, so the search below can include the
        // end of the line.
        std::replace(word.begin(), word.end(), ' ', '_');
        EXPECT_NE(dir.read("log/sessions").find(" C " + word + "\n"), std::string::npos) << dir.read("log/sessions");
        expectAllFree();
        TearDown();
        resetDrive();
        // The log outlives the reset of the drive. Without this, a row could find the entry of an
        // earlier one.
        std::remove(dir.file("log/sessions").c_str());
    }
}

TEST_F(BlankAndCopyTest, ReservationFailureIsNotLogged)
{
    // With no time to wait, the open tray ends the reservation at once.
    start({"waitForCD = 0"});
    output("inq", drive::trayOpen, 255);
    EXPECT_EQ(failure([this] { burnCopy(job, *events); }), "reservation timeout");
    // Only a copy that got its devices is logged. The reader is opened all the same, so the master
    // can be taken out.
    EXPECT_EQ(dir.read("log/sessions"), "");
    EXPECT_EQ(calls().back(), ejectReader);
    expectAllFree();
}

}  // namespace
