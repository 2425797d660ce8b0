// Burning a session on a scripted CD writer and image maker: the order of the runs,
// the hints, the restart without "-multi", the copies and their log lines, and that
// every failure leaves the writer free.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "BurnSessionTestBench.h"
#include "burn/BurnSession.h"
#include "burn/DeviceStatus.h"
#include "io/WaitQueue.h"

namespace {

using Lines = std::vector<std::string>;

// The output texts hold several lines at once, each closed by "\n", since the scripted tools print
// them unchanged.
const std::string announce = "Track 01: data     1 MB        \n";
// The client gets these figures in KByte at two per block: 359849 becomes 719698 in the hint
// "capacity 719698 719698 696598". The last figure isn't simply doubled: 359549 would give 719098,
// and the expected hint is 22500 below that.
const std::string blankCapacity = "Blocks total: 359849 Blocks current: 359849 Blocks remaining: 359549\n";
const std::string writeRun = "Starting to write CD/DVD at speed  16.0 in real TAO mode for single session.\n"
                             "Last chance to quit, starting real write in    0 seconds. Operation starts.\n"
                             "Track 01:    0 of    1 MB written.\n"
                             "Track 01:    1 of    1 MB written (fifo  98%) [buf  99%]  16.8x.\n"
                             "Fixating...\n"
                             "Fixating time:    9.000s\n";
// Joined from the three texts above, which must stay defined before it: constants of one source
// file are initialized in the order they are written.
const std::string goodWrite = announce + blankCapacity + writeRun;

// What the client sees of a data session streamed onto a blank CD.
const Lines streamedReplies{"HINT writer reserved", "HINT CD detected", "HINT making image", "HINT msinfo 0 0",
                            "HINT percentDone 50.000000", "HINT KByte 600", "HINT image ready", "HINT cdrecord started",
                            "HINT capacity 719698 719698 696598", "HINT Track 01: 0 of 1", "HINT Track 01: 1 of 1",
                            "HINT fixating", "HINT CD was closed", "OK cdrecord success"};

// Every test starts from one free writer, a ready unit and an empty spool session. The test then
// adds tracks, scripts the writing run, calls burn() and compares three traces: the client's
// lines, the recorded calls and the sessions log.
class BurnSessionBench : public burnbench::Bench {
protected:
    void SetUp() override
    {
        installTools({"mkisofs"});
        start({"mkisofsPath = " + dir.file("bin/mkisofs"), "defaultFilesDir = " + dir.file("no-default-files"),
               "waitForCD = 1"});
        Config::get().imageFile[0] = dir.file("spool/cdimage0.iso");
        output("inq", drive::unitReady);
        // Serves every mkisofs run of a test, the size pass as well as the real one. The 300
        // extents come back as "tsize=300s" and, at 2 KByte each, as "HINT KByte 600"; the 50.00%
        // becomes the percentDone hint.
        output("mkisofs", "Total extents scheduled to be written = 300\n 50.00% done, estimate finish Sun Dec 20 20:25:48 2026\n"
                          "300 extents written (0 MB)\n");
        openSession();
    }

    // Runs the whole burn before it returns. The result is the message of the exception that ended
    // it, or "(no exception)", so success and failure are compared in the same way.
    std::string burn() { return failure([this] { BurnSession::burnSession(job, *events); }); }

    // The client's hints and the final reply, of the lines given or of what arrives now.
    Lines replies() { return replies(received()); }
    // Takes lines already fetched, for tests that also look at the tools' own lines: received()
    // hands over what has arrived, so its result has to be kept and shared.
    static Lines replies(const Lines& lines)
    {
        Lines kept;
        for (const std::string& line : lines) {
            // rfind with position 0 matches only at the start of the line, so a tool's line that
            // merely contains "OK" isn't taken for a reply.
            if (line.rfind("HINT ", 0) == 0 || line.rfind("OK", 0) == 0 || line.rfind("ERR", 0) == 0)
                kept.push_back(line);
        }
        return kept;
    }

    // The words of the calls that wrote (cdrecord with neither an inquiry nor a tray).
    Lines writes() const
    {
        // A write is recognized by elimination, because it has no option of its own to search for.
        // A new kind of cdrecord run that doesn't write has to be excluded here too, or it will
        // count as a write.
        Lines found;
        for (const std::string& call : calls()) {
            if (call.rfind("cdrecord ", 0) == 0 && call.find(" -inq") == std::string::npos
                && call.find(" -msinfo") == std::string::npos && call.find(" -toc") == std::string::npos
                && call.find(" -eject") == std::string::npos && call.find(" -load") == std::string::npos
                && call.find(" blank=") == std::string::npos)
                found.push_back(call);
        }
        return found;
    }

    // One element per burn or copy that was logged; an empty log gives an empty list, which the
    // failure cases count as 0.
    Lines sessionsLog() const
    {
        Lines lines;
        std::istringstream in(dir.read("log/sessions"));
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }

    // Checks both halves of a reservation: the state of the device and the queue entry. A burn
    // that released only one of them would still block the next job. The name tells the cases of a
    // loop apart.
    void expectWriterFree(const std::string& name)
    {
        EXPECT_EQ(DeviceTable::writers()[0].state, DeviceStatus::free) << name;
        EXPECT_TRUE(WaitQueue::writerQueue().entries().empty()) << name;
    }
};

TEST_F(BurnSessionBench, DataSessionStreamedIntoCdrecord)
{
    // A folder, not a file, is what makes this a data session whose image mkisofs has to build.
    addTrack("track001", true);
    output("other", goodWrite);
    events->showCdrecord = true;
    events->showMkisofs = true;
    EXPECT_EQ(burn(), "(no exception)");
    // Fetched once, as both the counts of tool lines and the replies are taken from it.
    const Lines lines = received();
    // The tools' lines go to a client that asked for them; the streaming mkisofs's only to the log.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "MKISOFS Total extents scheduled to be written = 300"), 1);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "CDRECORD Fixating..."), 1);
    EXPECT_EQ(replies(lines), streamedReplies);
    // Keeps the first two words of each call: the search for the second blank starts just behind
    // the first one. That is enough to tell the runs apart without fixing all their arguments.
    Lines tools;
    for (const std::string& call : calls())
        tools.push_back(call.substr(0, call.find(' ', call.find(' ') + 1)));
    // The one measurement comes before the writer is reserved; a blank CD gets the
    // same image arguments, so its lines stand for the image's size pass. The
    // streaming mkisofs and the writing cdrecord start together: either may note
    // its call first.
    ASSERT_EQ(tools.size(), 5u);
    // The first three calls have a fixed order and stay as they are. Sorting the last two puts
    // "cdrecord" before "mkisofs" whichever was noted first; the size check above keeps begin() +
    // 3 inside the list.
    std::sort(tools.begin() + 3, tools.end());
    EXPECT_EQ(tools, (Lines{"mkisofs -print-size", "cdrecord dev=0,1,0", "cdrecord dev=0,1,0", "cdrecord dev=0,1,0",
                            "mkisofs -input-charset"}));
    // The 300 extents are padded to 512 sectors: 512 - 300 = 212. The final "-" makes cdrecord
    // read the image from standard input.
    EXPECT_EQ(writes(), Lines{"cdrecord dev=0,1,0 speed=4 -v tsize=300s -waiti padsize=212s -data -"});
    expectWriterFree("streamed");
    EXPECT_EQ(sessionsLog().size(), 1u);
    EXPECT_NE(sessionsLog().at(0).find(" S OK"), std::string::npos);
}

// With an eject at reservation, a blank CD found ready stays in the tray: no eject,
// and the -msinfo that proved it blank is the one the image uses. The client sees
// the same lines, the writer gets the same command.
TEST_F(BurnSessionBench, ABlankCDInTheTrayIsWrittenWithoutAnEject)
{
    Config::get().ejectOnReservation = true;
    addTrack("track001", true);
    output("other", goodWrite);
    // Both numbers zero is the answer for a blank CD and leads to "HINT msinfo 0 0", the same hint
    // as in the streamed test.
    output("msinfo", "0,0\n");
    EXPECT_EQ(burn(), "(no exception)");
    EXPECT_EQ(replies(), streamedReplies);
    Lines drive;
    for (const std::string& call : calls()) {
        // Leaves the calls to the drive other than the write. If nothing was written, at(0) throws
        // and the test fails there.
        if (call.rfind("cdrecord ", 0) == 0 && call != writes().at(0))
            drive.push_back(call);
    }
    // The full list is compared, so an additional -eject, -load or second -msinfo would fail the
    // test.
    EXPECT_EQ(drive, (Lines{drive::inquiry, "cdrecord dev=0,1,0 -toc", "cdrecord dev=0,1,0 -msinfo"}));
    EXPECT_EQ(writes(), Lines{"cdrecord dev=0,1,0 speed=4 -v tsize=300s -waiti padsize=212s -data -"});
    expectWriterFree("kept in");
}

// The size measured before the queue can't know the disc. Once -msinfo reports an earlier session,
// the image depends on it and that first size no longer holds, so a second size pass is needed.
TEST_F(BurnSessionBench, AnAppendedSessionIsMeasuredAgainWithItsPredecessor)
{
    addTrack("track001", true);
    output("other", goodWrite);
    // Start of the last session and start of the next one; mkisofs gets the pair unchanged behind
    // -C.
    output("msinfo", "0,302\n");
    events->showMkisofs = true;
    EXPECT_EQ(burn(), "(no exception)");
    const Lines lines = received();
    // Only the image's own size pass shows its lines.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "MKISOFS Total extents scheduled to be written = 300"), 1);
    Lines sizes;
    for (const std::string& call : calls()) {
        if (call.rfind("mkisofs -print-size", 0) == 0)
            sizes.push_back(call);
    }
    // The first pass ran without the disc's numbers, the second with them, and with -M to merge
    // the earlier session.
    ASSERT_EQ(sizes.size(), 2u);
    EXPECT_EQ(sizes[0].find(" -C "), std::string::npos);
    EXPECT_NE(sizes[1].find(" -C 0,302 -M "), std::string::npos);
    expectWriterFree("appended");
}

// The first run is scripted to stop at the announcement for a multi session with 5000 blocks left.
// The burn must then start cdrecord again without "-multi" and still count as one successful burn.
TEST_F(BurnSessionBench, AnOpenSessionWithoutRoomIsWrittenAgainClosed)
{
    addTrack("track001.wav", false);
    addTrack("track002.wav", false);
    job.options.closeCD = false;
    // Shows up as "-dao" in both commands: the restart drops only "-multi" and keeps the other
    // options.
    job.options.dao = true;
    // The first run announces a multi-session write with too little room left.
    output("other",
           announce + "Blocks total: 359849 Blocks current: 20000 Blocks remaining: 5000\n"
               + "Starting to write CD/DVD at speed  16.0 in real TAO mode for multi session.\n"
               + "Last chance to quit, starting real write in    0 seconds. Operation starts.\n",
           0, 1);
    // The last two arguments are the exit code and the number of the run, so this text belongs to
    // the second write.
    output("other", goodWrite, 0, 2);
    EXPECT_EQ(burn(), "(no exception)");
    const std::string folder = session->directory().str();
    EXPECT_EQ(writes(), (Lines{"cdrecord dev=0,1,0 -multi speed=4 -v -pad -dao " + folder + "/track001.wav " + folder
                                   + "/track002.wav",
                               "cdrecord dev=0,1,0 speed=4 -v -pad -dao " + folder + "/track001.wav " + folder
                                   + "/track002.wav"}));
    Lines hints = replies();
    // Guards the index below: size() is unsigned, and size() - 2 would wrap around on a shorter
    // list.
    ASSERT_GE(hints.size(), 2u);
    EXPECT_EQ(hints[hints.size() - 2], "HINT CD was closed");
    // The burn changes the option in the job itself, so whoever reads the job afterwards sees that
    // the CD was closed.
    EXPECT_TRUE(job.options.closeCD);
    EXPECT_NE(sessionsLog().at(0).find(" I OK"), std::string::npos);
}

// Three copies are asked for and the second fails. The third run is scripted to succeed, so a burn
// that wrongly carried on would be noticed by its third write.
TEST_F(BurnSessionBench, ACopyThatFailsEndsTheBurnAndIsLogged)
{
    addTrack("track001.iso", false);
    job.options.copies = 3;
    output("other", goodWrite, 0, 1);
    output("other", announce + blankCapacity + drive::writeFailure("write error"), 254, 2);
    output("other", goodWrite, 0, 3);
    EXPECT_EQ(burn(), "write error");
    EXPECT_EQ(writes().size(), 2u);
    Lines log = sessionsLog();
    // One line per copy that was started: the good first one keeps its own OK, and the third
    // leaves none.
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].substr(log[0].size() - 5), " I OK");
    EXPECT_EQ(log[1].substr(log[1].size() - 14), " I write_error");
    expectWriterFree("copies");
}

// Each row sets the options and the output of the runs, then names the expected message and
// whether the sessions log gets a line. Rows with "(no exception)" are the neighbours of a failure
// that must go through, such as a failed blanking of a disc that isn't erasable.
TEST_F(BurnSessionBench, FailuresFreeTheWriter)
{
    // A table of contents with one track, which makes the medium count as not empty; the row with
    // empty output is its counterpart.
    const std::string toc = "track:   1 lba:         0 (        0) 00:02:00 adr: 1 control: 4 mode: 1\n";
    const struct {
        const char* name;
        const char* firstTrack;  // "" for an empty session
        bool warnIfNotEmpty;
        bool blankTOC;
        std::string tocOutput;
        std::string blankOutput;
        int blankExit;
        std::string writeOutput;
        int writeExit;
        int mkisofsExit;
        const char* message;
        // False where the burn ends before it has anything to log, as with an empty session.
        bool logged;
    } cases[] = {
        {"empty session", "", false, false, "", "", 0, goodWrite, 0, 0, "empty session", false},
        {"medium not empty", "track001.iso", true, false, toc, "", 0, goodWrite, 0, 0, "medium is not empty", true},
        {"empty medium", "track001.iso", true, false, "", "", 0, goodWrite, 0, 0, "(no exception)", true},
        {"blank of an erasable disc fails", "track001.iso", false, true, "", "  Is erasable\n", 255, goodWrite, 0, 0,
         "unknown cdrecord error", true},
        {"blank of a disc that cannot be erased", "track001.iso", false, true, "", "  Is not erasable\n", 255, goodWrite, 0,
         0, "(no exception)", true},
        // Found by the measurement before the queue: no burn to log.
        {"image maker fails", "track001", false, false, "", "", 0, goodWrite, 0, 1, "can't make CD-image", false},
        {"no explanation", "track001.iso", false, false, "", "", 0, announce, 255, 0, "unknown cdrecord error", true},
        {"a DVD+RW in the CD path", "track001.iso", false, false, "", "", 0, "Manuf. index: -1\n", 255, 0,
         "Invalid medium!", true},
        {"may not fit", "track001.iso", false, false, "", "", 0,
         announce + "Blocks total: 359849 Blocks current: 359849 Blocks remaining: -58798\n"
             + "wodim: WARNING: Data may not fit on current disk.\n"
             + "Last chance to quit, starting real write in    0 seconds. Operation starts.\n",
         255, 0, "may not fit", true},
    };
    for (const auto& c : cases) {
        // The cases share one fixture, so the drive, the log and the session are renewed for each.
        // The outputs set in SetUp() are then given again below.
        resetDrive();
        dir.write("log/sessions", "");
        openSession();
        // Only the name "track001" is created as a folder and needs mkisofs; "track001.iso" is a
        // ready file. The empty name adds nothing.
        if (*c.firstTrack)
            addTrack(c.firstTrack, std::string(c.firstTrack) == "track001");
        output("inq", drive::unitReady);
        output("toc", c.tocOutput);
        output("blank", c.blankOutput, c.blankExit);
        output("other", c.writeOutput, c.writeExit);
        output("mkisofs", "Total extents scheduled to be written = 300\n", c.mkisofsExit);
        // The job lives through all cases, so both options are set each time, even when false.
        job.options.warnIfNotEmpty = c.warnIfNotEmpty;
        job.options.blankTOC = c.blankTOC;
        EXPECT_EQ(burn(), c.message) << c.name;
        expectWriterFree(c.name);
        EXPECT_EQ(sessionsLog().size(), c.logged ? 1u : 0u) << c.name;
        if (c.logged && std::string(c.message) != "(no exception)") {
            std::string word = c.message;
            // Brings the message into the form of the log: "may not fit" is looked up as
            // "may_not_fit".
            for (char& ch : word)
                ch = ch == ' ' ? '_' : ch;
            EXPECT_NE(sessionsLog().at(0).find(word), std::string::npos) << c.name;
        }
        // Discards this case's lines so that they aren't waiting when the next case runs.
        received();
    }
}

// The image file is emptied only when sessions are removed and images aren't made on the fly; with
// either condition missing, its 5 bytes "image" stay.
TEST(BurnSessionImageFile, IsCutWhenSessionsAreRemoved)
{
    TempDir dir("zorvel-image");
    const struct {
        bool removeSessions;
        bool onTheFly;
        size_t size;
    } cases[] = {
        {true, false, 0},
        {false, false, 5},
        {true, true, 5},
    };
    for (const auto& c : cases) {
        dir.write("etc/config", std::string("removeSessions = ") + (c.removeSessions ? "on" : "off")
                                    + "\nimageOnTheFly = " + (c.onTheFly ? "on" : "off") + "\nlogDir = " + dir.file("")
                                    + "\n");
        // The configuration is read from the file just written, so the file must be complete
        // before this line.
        Config::install(std::make_unique<Config>(String(dir.file("etc/config"))));
        Config::get().imageFile[0] = dir.write("cdimage0.iso", "image");
        BurnSession::releaseImageFile(0);
        EXPECT_EQ(dir.read("cdimage0.iso").size(), c.size) << c.removeSessions << c.onTheFly;
        // Takes the configuration out again, so that no later test runs with paths into this
        // temporary folder.
        Config::install(nullptr);
    }
}

}  // namespace
