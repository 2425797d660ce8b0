// Queueing for a writer or a reader, the reservation with its wait for a medium, and
// the release on every way out.
#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "DriveTestHarness.h"
#include "burn/BurnOptions.h"
#include "burn/DeviceStatus.h"
#include "io/WaitQueue.h"
#include "burn/WriterReservation.h"
#include "lang/Exception.h"

namespace {

using drive::ejectWriter;
using drive::inquiry;
using drive::loadWriter;
using Lines = std::vector<std::string>;

// Adds a short way to look at a writer's table entry. The reference is const, so tests read
// through it and change states through DeviceTable::writers().
class ReservationTest : public drive::Harness {
protected:
    const DeviceStatus& writer(int number = 0) { return DeviceTable::writers()[number]; }
};

// The line end belongs to the text, because a message file's last line is not sent without one.
const std::string defaultLine = "The CD-writer No. $writerNo ($writerType) was reserved for $reservedMinutes minutes.\n";

TEST(ReservationMessage, Placeholders)
{
    // Writers count from 0 in the program but from 1 for the user, so writer 2 reads as "3". "%d"
    // and "$reservedMinutes" both stand for the minutes and are replaced independently. The last
    // case shows the length limit: 1030 letters are cut to 1023, and the placeholder behind them
    // is lost.
    const struct {
        std::string line;
        int minutes;
        int writer;
        std::string type;
        std::string expected;
    } cases[] = {
        {defaultLine, 10, 0, "VENDOR MODEL 1.0A",
         "The CD-writer No. 1 (VENDOR MODEL 1.0A) was reserved for 10 minutes.\n"},
        // Each placeholder only where it occurs first.
        {"%d and %d, $writerNo $writerNo\n", 5, 2, "x", "5 and %d, 3 $writerNo\n"},
        {"%d or $reservedMinutes\n", 7, 0, "x", "7 or 7\n"},
        // What a replacement brings in is not replaced again.
        {"$writerType then $writerNo\n", 1, 0, "$writerNo", "$writerNo then 1\n"},
        {"no placeholders\n", 1, 0, "x", "no placeholders\n"},
        {std::string(1030, 'a') + "$writerNo", 1, 0, "x", std::string(1023, 'a')},
    };
    for (const auto& c : cases)
        EXPECT_EQ(fillReservationLine(c.line, c.minutes, c.writer, c.type).str(), c.expected);
}

TEST_F(ReservationTest, MessageFile)
{
    // The message takes its minutes from this setting, hence "3 minutes" below.
    start({"waitForCD = 3"});
    holdWriter();
    // A last line without its line end is not sent.
    dir.write("etc/waitForCD", defaultLine + "Insert it now.\nunfinished");
    sendReservationMessage(job, *events);
    EXPECT_EQ(received(), (Lines{"INFO The CD-writer No. 1 (VENDOR MODEL 1.0A) was reserved for 3 minutes.",
                                 "INFO Insert it now."}));
    // Without the file a fixed built-in text is sent. The second received() returns just that
    // line, so each call hands out only what arrived since the one before.
    std::remove(dir.file("etc/waitForCD").c_str());
    sendReservationMessage(job, *events);
    EXPECT_EQ(received(), Lines{"INFO Please insert a CD-R(W)!"});
}

// An empty calls list does not claim that nothing ran; the test then skips that comparison. The
// replies leave out the leading "INFO Reserved.", which the test adds itself.
struct ReserveCase {
    const char* name;
    std::vector<std::string> config;
    bool offline;
    bool clientTypes;
    std::string inquiry;  // what every medium inquiry says
    std::string failure;  // empty: the reservation succeeds
    Lines calls;          // after the reservation message
    Lines replies;        // after the reservation message
};

// An empty closed tray is asked about twice before it is opened, which explains the doubled
// inquiries in the cancelled case. A waitForCD of 0 puts the deadline at the present moment, so
// the timeout cases need no real waiting. Offline, "OK burning offline" takes the place of both
// hints, even when a medium is found.
const ReserveCase reserveCases[] = {
    {"mediumPresent", {}, false, false, drive::unitReady, "", {inquiry}, {"HINT writer reserved", "HINT CD detected"}},
    {"ejectsFirst", {"ejectOnReservation = on"}, false, false, drive::unitReady, "", {ejectWriter, inquiry},
     {"HINT writer reserved", "HINT CD detected"}},
    // Input cancels; the tray the inquiry opened is closed again.
    {"cancelledByInput", {}, false, true, drive::trayClosedEmpty, "reservation cancelled",
     {inquiry, inquiry, ejectWriter, inquiry, inquiry, ejectWriter, loadWriter}, {"HINT writer reserved"}},
    // Offline the client is told once and not watched: only the deadline ends the wait.
    {"offlineIgnoresInput", {"waitForCD = 0"}, true, true, drive::trayOpen, "reservation timeout", {}, {"OK burning offline"}},
    {"offlineMediumPresent", {}, true, false, drive::unitReady, "", {inquiry}, {"OK burning offline"}},
    {"timeout", {"waitForCD = 0"}, false, false, drive::trayOpen, "reservation timeout", {}, {"HINT writer reserved"}},
};

TEST_F(ReservationTest, ReserveWriter)
{
    for (const ReserveCase& c : reserveCases) {
        SCOPED_TRACE(c.name);
        start(c.config);
        dir.write("etc/waitForCD", "Reserved.\n");
        holdWriter();
        job.clientTag = "tag";
        job.peerAddress = "10.0.0.7";
        job.options.burnOffline = c.offline;
        // Set to the opposite of the fresh value, so the check after the reservation can tell that
        // the old MediumInfo was replaced.
        job.mediumInfo.noTracks = false;
        output("inq", c.inquiry, c.inquiry == drive::unitReady ? 0 : 255);
        // The input is already waiting when reserveWriter starts. The offline case sets it too and
        // must still run into its deadline.
        if (c.clientTypes)
            events->cancel();
        // Taken before the call, so the deadline can only be later than this plus the configured
        // minutes, however long the call takes.
        const time_t before = std::time(nullptr);
        if (c.failure.empty()) {
            reserveWriter(job, *events);
            EXPECT_TRUE(job.mediumInfo.noTracks) << "a fresh MediumInfo";
        } else {
            EXPECT_EQ(failure([this] { reserveWriter(job, *events); }), c.failure);
        }
        // Holds after a failure as well: reserveWriter does not give the writer back. That is left
        // to WriterReservation, tested further down.
        EXPECT_EQ(writer().state, DeviceStatus::reserved);
        EXPECT_EQ(writer().holder().clientTag.str(), "tag");
        EXPECT_EQ(writer().holder().peerAddress.str(), "10.0.0.7");
        EXPECT_GE(writer().deadline, before + Config::get().waitForCD * 60);
        EXPECT_EQ(job.quiet, c.offline);
        Lines replies{"INFO Reserved."};
        replies.insert(replies.end(), c.replies.begin(), c.replies.end());
        EXPECT_EQ(received(), replies);
        if (!c.calls.empty()) {
            EXPECT_EQ(calls(), c.calls);
        }
        // A timeout must end with the tray closed. For the offline case this is the only check on
        // the drive calls, since its list is empty.
        if (c.failure == "reservation timeout") {
            EXPECT_EQ(calls().back(), loadWriter);
        }
        if (c.clientTypes) {
            EXPECT_TRUE(events->cancelRequested(0)) << "the client's line is left for the command reader";
        }
        // GoogleTest runs TearDown once, after the whole test body, so the loop has to clean up by
        // itself before the next start().
        TearDown();
        resetDrive();
    }
}

// With an eject at reservation, a burn's blank CD that is ready in the closed tray
// stays in; anything else, and every job that does not keep a blank CD, opens the
// tray as before. The client's lines are the same either way.
TEST_F(ReservationTest, AnEjectKeepsOnlyABlankCD)
{
    const std::string toc = "cdrecord dev=0,1,0 -toc";
    const std::string msinfo = "cdrecord dev=0,1,0 -msinfo";
    // One track line in the -toc output is enough to count as written; -msinfo is then not asked
    // at all.
    const std::string track = "track:   1 lba:         0 (        0) 00:02:00 adr: 1 control: 4 mode: 1\n";
    // A CD counts as blank only when three answers agree: the first inquiry finds it ready, -toc
    // lists no track, and -msinfo says "0,0". The questions stop at the first answer that speaks
    // against it, and the tray opens. With "0,68645" the next writable address is not 0, so that
    // CD already holds a session. A DVD, or a job that always ejects, skips the questions and
    // opens the tray at once.
    const struct {
        const char* name;
        FoundMedium found;
        int medium;
        bool openFirst;  // the first inquiry finds the tray open
        std::string tocOutput;
        std::string msinfoOutput;
        Lines calls;
        bool keptBlank;
    } cases[] = {
        {"blank CD", FoundMedium::keepBlankCD, BurnOptions::mediumCDR, false, "", "0,0\n", {inquiry, toc, msinfo}, true},
        {"written CD", FoundMedium::keepBlankCD, BurnOptions::mediumCDR, false, track, "0,0\n",
         {inquiry, toc, ejectWriter, inquiry}, false},
        {"appendable CD", FoundMedium::keepBlankCD, BurnOptions::mediumCDR, false, "", "0,68645\n",
         {inquiry, toc, msinfo, ejectWriter, inquiry}, false},
        // Blank or closed: no numbers prove nothing.
        {"no numbers", FoundMedium::keepBlankCD, BurnOptions::mediumCDR, false, "", "",
         {inquiry, toc, msinfo, ejectWriter, inquiry}, false},
        {"tray open", FoundMedium::keepBlankCD, BurnOptions::mediumCDR, true, "", "0,0\n",
         {inquiry, ejectWriter, inquiry}, false},
        {"a DVD", FoundMedium::keepBlankCD, BurnOptions::mediumDVDplusR, false, "", "0,0\n", {ejectWriter, inquiry},
         false},
        {"a job that always ejects", FoundMedium::eject, BurnOptions::mediumCDR, false, "", "0,0\n",
         {ejectWriter, inquiry}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        start({"ejectOnReservation = on"});
        dir.write("etc/waitForCD", "Reserved.\n");
        holdWriter();
        job.options.medium = c.medium;
        // Answers the first inquiry only; the ready answer set next serves the later ones.
        if (c.openFirst)
            output("inq", drive::trayOpen, 255, 1);
        output("inq", drive::unitReady);
        output("toc", c.tocOutput);
        output("msinfo", c.msinfoOutput);
        reserveWriter(job, *events, c.found);
        EXPECT_EQ(received(), (Lines{"INFO Reserved.", "HINT writer reserved", "HINT CD detected"}));
        EXPECT_EQ(calls(), c.calls);
        // Must stop the case on a mismatch, because the next line looks inside the optional when a
        // blank CD was kept.
        ASSERT_EQ(job.mediumInfo.multiSessionAnswer.has_value(), c.keptBlank);
        EXPECT_TRUE(!c.keptBlank || job.mediumInfo.multiSessionAnswer->blank());
        // The -msinfo numbers of a kept blank CD go into multiSessionAnswer only; the session
        // start itself still reads as not asked.
        EXPECT_EQ(job.mediumInfo.lastSessionStart, -1) << "a fresh MediumInfo";
        TearDown();
        resetDrive();
    }
}

TEST_F(ReservationTest, WaitForWriterTakesTheFirstFreeOne)
{
    start({"CDwriters = 0,2,0"});
    WaitQueue& queue = WaitQueue::writerQueue();
    // Writer 0 is busy and its user stands first in the queue. The job behind it must still get
    // writer 1 at once, without being told a rank.
    DeviceTable::writers()[0].state = DeviceStatus::writing;
    queue.enqueue(999);  // the holder of writer 0
    queue.enqueue(job.connectionNumber);
    waitForWriter(job, *events);
    EXPECT_EQ(job.writerNo, 1);
    EXPECT_EQ(writer(1).state, DeviceStatus::reserved);
    EXPECT_EQ(received(), Lines{});
    // The queue is shared by the whole program, so entries left here would show up in later tests
    // that compare its full contents.
    queue.dequeue(999);
    queue.dequeue(job.connectionNumber);
}

TEST_F(ReservationTest, InputCancelsTheQueueWait)
{
    start();
    // Writer and reader queues follow the same rules, so one loop covers both; only the queue, the
    // wait function and the message differ.
    const struct {
        WaitQueue& queue;
        std::function<void(BurnJob&, JobEvents&)> wait;
        std::string failure;
    } cases[] = {
        {WaitQueue::writerQueue(), waitForWriter, "waiting for writer cancelled"},
        {WaitQueue::readerQueue(), waitForReader, "waiting for reader cancelled"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.failure);
        // The device is free all the time. It is the place behind 999 that makes the job wait, and
        // ranks count from 0, so the job is told rank 1.
        c.queue.enqueue(999);
        c.queue.enqueue(job.connectionNumber);
        events->cancel();
        EXPECT_EQ(failure([&] { c.wait(job, *events); }), c.failure);
        EXPECT_EQ(events->ofKind(JobEventKind::queued).back().rank, 1);
        EXPECT_EQ(received(), Lines{"HINT rank 1"});
        // The wait notices the client's input but does not use it up.
        EXPECT_TRUE(events->cancelRequested(0));
        c.queue.dequeue(999);
        c.queue.dequeue(job.connectionNumber);
    }
    // A cancelled wait must not leave a device reserved.
    EXPECT_EQ(writer().state, DeviceStatus::free);
    EXPECT_EQ(DeviceTable::readers()[0].state, DeviceStatus::free);
}

// The calls are compared even when the list is empty, so here an empty list does mean that the
// drive was left alone.
struct ReleaseCase {
    const char* name;
    std::vector<std::string> config;
    WriterReservation::FailureEject failureEject;
    bool takeWriter;
    bool succeed;
    std::string inquiry;
    Lines calls;
};

// On failure the drive is asked first and opened only if a medium is in it. With ifEjectOnDone the
// eject also needs ejectOnDone in the configuration; with always it does not. A successful release
// makes no drive call, even with ejectOnDone on, and neither does a failure before a writer was
// taken.
const ReleaseCase releaseCases[] = {
    {"failureEjectsWithEjectOnDone", {"ejectOnDone = on"}, WriterReservation::FailureEject::ifEjectOnDone, true, false,
     drive::unitReady, {inquiry, ejectWriter}},
    {"failureKeepsTheMedium", {}, WriterReservation::FailureEject::ifEjectOnDone, true, false, drive::unitReady,
     {inquiry}},
    {"failureAlwaysEjects", {}, WriterReservation::FailureEject::always, true, false, drive::unitReady,
     {inquiry, ejectWriter}},
    {"failureWithoutMedium", {"ejectOnDone = on"}, WriterReservation::FailureEject::always, true, false,
     drive::trayClosedEmpty, {inquiry, inquiry}},
    // The inquiry itself fails ("Re-load disk" ends it): the writer is freed all the same.
    {"failingInquiry", {"ejectOnDone = on"}, WriterReservation::FailureEject::always, true, false,
     "Re-load disk and hit <CR>\n", {inquiry}},
    {"success", {"ejectOnDone = on"}, WriterReservation::FailureEject::always, true, true, drive::unitReady, {}},
    {"failureBeforeTheWriter", {"ejectOnDone = on"}, WriterReservation::FailureEject::always, false, false,
     drive::unitReady, {}},
};

TEST_F(ReservationTest, ReleaseOnEveryWayOut)
{
    for (const ReleaseCase& c : releaseCases) {
        SCOPED_TRACE(c.name);
        start(c.config);
        output("inq", c.inquiry, c.inquiry == drive::unitReady ? 0 : 255);
        // Declared outside the try block because the callback holds a reference to it and can run
        // while the reservation is being destroyed.
        int released = 0;
        // The reservation lives inside this block, so its destructor has run by the time the catch
        // is entered, and the checks below see the state after the release.
        try {
            WriterReservation reservation(job, *events, c.failureEject);
            // The callback runs after the writer was freed, so it may already rely on the writer
            // being available.
            reservation.onRelease([&] {
                ++released;
                EXPECT_EQ(writer().state, DeviceStatus::free);
            });
            // Constructing the reservation is what queues the job; waitForWriter only waits for
            // its turn.
            EXPECT_EQ(WaitQueue::writerQueue().entries(), std::vector<int>{job.connectionNumber});
            if (c.takeWriter) {
                reservation.waitForWriter();
                // Puts the entry into the state of a running burn, so that the release has both a
                // state and a holder to clear.
                DeviceTable::writers()[0].state = DeviceStatus::writing;
                DeviceTable::writers()[0].setHolder(DeviceHolder{"tag", "10.0.0.7"});
            }
            if (c.succeed) {
                // The second call, and the destructor after it, must do nothing: the callback
                // count stays at 1.
                reservation.release();
                reservation.release();
            } else {
                throw Exception("failed");
            }
        } catch (const Exception& e) {
            EXPECT_EQ(e.message().str(), "failed");
        }
        EXPECT_EQ(calls(), c.calls);
        EXPECT_EQ(writer().state, DeviceStatus::free);
        EXPECT_TRUE(writer().holder().empty());
        // Without a writer there is nothing to release, so the callback is not run, though the
        // queue entry is still removed.
        EXPECT_EQ(released, c.takeWriter ? 1 : 0);
        EXPECT_TRUE(WaitQueue::writerQueue().entries().empty());
        TearDown();
        resetDrive();
    }
}

TEST_F(ReservationTest, ReaderRelease)
{
    for (bool succeed : {false, true}) {
        SCOPED_TRACE(succeed ? "success" : "failure");
        start();
        try {
            ReaderReservation reservation(job, *events);
            reservation.waitForReader();
            EXPECT_EQ(job.readerNo, 0);
            // The status is changed through the reservation's own reference, and the table entry
            // must be free again afterwards.
            reservation.status().state = DeviceStatus::reading;
            if (succeed)
                reservation.release();
            else
                throw Exception("failed");
        } catch (const Exception&) {
        }
        // After a failure the user gets the master back.
        EXPECT_EQ(calls(), succeed ? Lines{} : Lines{"cdrecord dev=1,0,0 -eject"});
        EXPECT_EQ(DeviceTable::readers()[0].state, DeviceStatus::free);
        EXPECT_TRUE(WaitQueue::readerQueue().entries().empty());
        TearDown();
        resetDrive();
    }
}

TEST_F(ReservationTest, FullQueue)
{
    start({"maxOpenConnections = 10"});
    WaitQueue& queue = WaitQueue::writerQueue();
    // The limit is read from capacity(), so the test does not depend on how it follows from the
    // setting.
    for (int i = 0; i < queue.capacity(); ++i)
        queue.enqueue(1000 + i);
    // The constructor throws, so no destructor will run for this reservation. The unchanged count
    // shows that the refused job left no entry behind.
    EXPECT_EQ(failure([this] { WriterReservation reservation(job, *events); }), "too many users at the same time");
    EXPECT_EQ(queue.count(), queue.capacity());
    for (int i = 0; i < queue.capacity(); ++i)
        queue.dequeue(1000 + i);
}

}  // namespace
