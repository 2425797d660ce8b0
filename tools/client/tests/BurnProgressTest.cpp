// Lines of a burn, blank or copy, turned into events (shown here as their JSON).
#include <gtest/gtest.h>

#include "BurnProgress.h"
#include "JsonEvents.h"

namespace {

using Clock = BurnProgress::Clock;
using Operation = BurnProgress::Operation;

// One line fed to the parser and the complete list of events it must give, in order. An empty list
// means that the line must give none.
struct Step {
    double at;  // seconds
    const char* line;
    std::vector<std::string> events;
};

// Runs all steps through a single BurnProgress, so each step depends on the state left by the
// earlier ones: the phase, the copy number and the first percent from which the remaining time is
// measured.
void play(Operation operation, bool verbose, const std::vector<Step>& steps, BurnProgress::Job job = {})
{
    BurnProgress progress(operation, verbose, job);
    // The clock is made up, so the tests do not wait. A step at 2 seconds is passed as start plus
    // 2000 milliseconds.
    Clock::time_point start{};
    for (const Step& s : steps) {
        // Adds the fed line to a failure message, which would otherwise not tell which step of the
        // table went wrong.
        SCOPED_TRACE(s.line);
        std::vector<std::string> got;
        for (const Event& e : progress.feed(s.line, start + std::chrono::milliseconds(static_cast<long>(s.at * 1000))))
            got.push_back(JsonEvents::format(e));
        // Compares whole JSON texts, so the order of the events and of their fields counts, as
        // does a field too many.
        EXPECT_EQ(got, s.events);
    }
}

TEST(BurnProgress, DataBurn)
{
    // A percentDone line does not name its phase; the event takes it from the step before, "image"
    // at 4 seconds and "verifying" at 12. The first percent of a phase has nothing to be compared
    // with, so its remaining time is -1. The raw CDRECORD and MKISOFS lines give no events here
    // because verbose is false, and an unknown HINT is passed on as a "hint" event instead of
    // being lost.
    play(Operation::Burn, false,
         {
             {0, "HINT rank 2", {R"({"event":"queued","for":"writer","ahead":2})"}},
             {1, "HINT rank 1", {R"({"event":"queued","for":"writer","ahead":1})"}},
             {2, "INFO The CD-writer No. 1 (OPTIDRV DVDRW) was reserved for 10 minutes.",
              {R"({"event":"message","text":"The CD-writer No. 1 (OPTIDRV DVDRW) was reserved for 10 minutes."})"}},
             {2, "HINT writer reserved", {R"({"event":"reserved","medium":"a CD-R or CD-RW"})"}},
             {3, "HINT CD detected", {R"({"event":"medium"})"}},
             {3, "HINT msinfo 0 0", {R"({"event":"msinfo","last_session_kb":0,"next_writable_kb":0})"}},
             {3, "HINT making image", {R"({"event":"step","phase":"image"})"}},
             {4, "HINT percentDone 12.340000", {R"({"event":"progress","phase":"image","percent":12.34,"remaining":-1})"}},
             {5, "HINT KByte 2000", {R"({"event":"image-size","kbytes":2000})"}},
             {5, "HINT image ready", {R"({"event":"image-ready"})"}},
             {5, "HINT cdrecord started", {R"({"event":"step","phase":"writing"})"}},
             {5, "HINT capacity 718848 718848 696348",
              {R"({"event":"capacity","total_kb":718848,"writable_kb":718848,"left_kb":696348})"}},
             {6, "HINT Track 01: 10 of 100",
              {R"({"event":"progress","phase":"writing","percent":10,"remaining":-1,"track":1,"done_mb":10,"total_mb":100})"}},
             // 20 points in 2 seconds: 70 points take 7 more.
             {8, "HINT Track 01: 30 of 100",
              {R"({"event":"progress","phase":"writing","percent":30,"remaining":7,"track":1,"done_mb":30,"total_mb":100})"}},
             {9, "CDRECORD Track 01:   30 of  100 MB written (fifo 100%)", {}},
             {9, "MKISOFS  50.00% done, estimate finish", {}},
             {10, "HINT fixating", {R"({"event":"step","phase":"fixating"})"}},
             {11, "HINT CD was closed", {R"({"event":"disc-closed","simulated":false})"}},
             {11, "HINT verifying", {R"({"event":"step","phase":"verifying"})"}},
             {12, "HINT percentDone 25", {R"({"event":"progress","phase":"verifying","percent":25,"remaining":-1})"}},
             {12, "HINT something new", {R"({"event":"hint","text":"something new"})"}},
         });
}

TEST(BurnProgress, ToolLinesOnlyWhenVerbose)
{
    // The first word selects the tool name and is cut from the line. The name need not be that
    // word in lower case: "Kestrify" is reported as "verify".
    play(Operation::Burn, true,
         {
             {0, "CDRECORD Starting to write CD/DVD at speed 4 in real TAO mode for single session.",
              {R"({"event":"tool","tool":"cdrecord","line":"Starting to write CD/DVD at speed 4 in real TAO mode for single session."})"}},
             {0, "MKISOFS Total extents written = 300", {R"({"event":"tool","tool":"mkisofs","line":"Total extents written = 300"})"}},
             {0, "Kestrify 12", {R"({"event":"tool","tool":"verify","line":"12"})"}},
         });
}

TEST(BurnProgress, BlankCountsAsBlanking)
{
    // The remaining time counts from the first percent, at 2 seconds, and not from the start of
    // the step at 1. At 4 seconds 50 points have taken 2 seconds, so the other 50 take 2 more;
    // counted from the step it would be 3.
    play(Operation::Blank, false,
         {
             {0, "HINT writer reserved", {R"({"event":"reserved","medium":"a CD-R or CD-RW"})"}},
             {1, "HINT CD detected", {R"({"event":"medium"})"}},
             {1, "HINT blanking TOC", {R"({"event":"step","phase":"blanking"})"}},
             // The tool that does it is the same step: no second "Blanking...".
             {1, "HINT cdrecord started", {}},
             {2, "HINT percentDone 0.000000", {R"({"event":"progress","phase":"blanking","percent":0,"remaining":-1})"}},
             {4, "HINT percentDone 50.000000", {R"({"event":"progress","phase":"blanking","percent":50,"remaining":2})"}},
             {5, "HINT percentDone 100.000000", {R"({"event":"progress","phase":"blanking","percent":100,"remaining":0})"}},
         });
}

TEST(BurnProgress, TrackProgressWithoutAStepStartsWriting)
{
    // No "cdrecord started" comes first, so the track line must give two events, the missing step
    // before the progress. With a total of 0 the percent is given as 0 rather than divided.
    play(Operation::Copy, false,
         {
             {0, "INFO Please insert the master CD into the CD-ROM drive No. 1!",
              {R"({"event":"message","text":"Please insert the master CD into the CD-ROM drive No. 1!"})"}},
             // Less than a megabyte: no percent can be told from it.
             {1, "HINT Track 01: 0 of 0",
              {R"({"event":"step","phase":"writing"})",
               R"({"event":"progress","phase":"writing","percent":0,"remaining":-1,"track":1,"done_mb":0,"total_mb":0})"}},
         });
}

// The server sums whole megabytes, and every line says "Track 01": cdrecord's own
// lines give the tracks' lengths and the track it writes, so that the percent is
// the disc's (here 0.6 + 1.9 + 1.2 MB, which the server counts as 0 + 1 + 1).
TEST(BurnProgress, AnAudioCDCountsAllItsTracks)
{
    BurnProgress::Job job;
    job.tracks = 3;
    // Audio takes 176400 bytes a second, so the tracks of 4.00, 11.33 and 7.13 seconds are 705600,
    // 1998612 and 1257732 bytes, 3961944 in all. With track 1 done and 1 MB (1048576 bytes) of
    // track 2 written, 1754176 bytes make 44.276 percent. With two tracks done, 2704212 bytes make
    // 68.255. Each CDRECORD line must precede its HINT line: it gives no event itself, but it
    // tells which track the next progress belongs to.
    play(Operation::Burn, false,
         {
             {0, "CDRECORD Track 01: audio    0 MB (00:04.00) no preemp pad", {}},
             {0, "CDRECORD Track 02: audio    1 MB (00:11.33) no preemp pad", {}},
             {0, "CDRECORD Track 03: audio    1 MB (00:07.13) no preemp pad", {}},
             {0, "HINT cdrecord started", {R"({"event":"step","phase":"writing"})"}},
             {1, "CDRECORD Track 01:    0 of    0 MB written (fifo 100%) [buf  99%]   4.0x.", {}},
             {1, "HINT Track 01: 0 of 2",
              {R"({"event":"progress","phase":"writing","percent":0,"remaining":-1,"track":1,"tracks":3,"done_mb":0,"total_mb":4})"}},
             {2, "CDRECORD Track 02:    1 of    1 MB written (fifo 100%) [buf  99%]   4.0x.", {}},
             {2, "HINT Track 01: 1 of 2",
              {R"({"event":"progress","phase":"writing","percent":44.276,"remaining":1,"track":2,"tracks":3,"done_mb":1,"total_mb":4})"}},
             // The server says 2 of 2 here; the third track is still to come.
             {3, "CDRECORD Track 03:    0 of    1 MB written (fifo 100%) [buf  99%]   4.0x.", {}},
             {3, "HINT Track 01: 2 of 2",
              {R"({"event":"progress","phase":"writing","percent":68.255,"remaining":1,"track":3,"tracks":3,"done_mb":2,"total_mb":4})"}},
         },
         job);
}

// Copies are numbered; each waits for its disc; a DVD's percent gets the job's size.
TEST(BurnProgress, CopiesAreNumberedAndADvdHasItsSize)
{
    BurnProgress::Job job;
    job.medium = "DVD+R";
    job.copies = 2;
    // With 1000000 bytes, the line of 50 percent must show 500000 bytes done.
    job.bytes = 1000000;
    job.simulate = true;
    // The second "writer reserved" is what moves the copy number from 1 to 2; the lines after it
    // carry the new number. The message that names a CD-R(W) must come out with the job's medium
    // in its place.
    play(Operation::Burn, false,
         {
             {0, "INFO Please insert a CD-R(W) and wait until it is ejected!",
              {R"({"event":"message","text":"Please insert a DVD+R and wait until it is ejected!"})"}},
             {0, "HINT writer reserved", {R"({"event":"reserved","medium":"a DVD+R","copy":1,"copies":2})"}},
             {1, "HINT CD detected", {R"({"event":"medium","copy":1,"copies":2})"}},
             {1, "HINT growisofs started", {R"({"event":"step","phase":"writing","copy":1,"copies":2})"}},
             {2, "HINT percentDone 50.000000",
              {R"({"event":"progress","phase":"writing","percent":50,"remaining":-1,"copy":1,"copies":2,"done_bytes":500000,"total_bytes":1000000})"}},
             {3, "HINT CD was closed", {R"({"event":"disc-closed","simulated":true,"copy":1,"copies":2})"}},
             {3, "HINT writer reserved", {R"({"event":"reserved","medium":"a DVD+R","copy":2,"copies":2})"}},
             {4, "HINT CD detected", {R"({"event":"medium","copy":2,"copies":2})"}},
             {4, "HINT growisofs started", {R"({"event":"step","phase":"writing","copy":2,"copies":2})"}},
         },
         job);
}

TEST(BurnProgress, CancellableUntilADiscIsFoundForEachCopy)
{
    BurnProgress p(Operation::Burn, false);
    // Every line is fed with the same time, as started() must follow from the lines alone.
    Clock::time_point t{};
    struct Case {
        const char* line;
        bool started;
    };
    // The repeated "writer reserved" stands for the next copy: it must set started() back to false
    // until that copy's disc is detected.
    const Case cases[] = {
        {"HINT rank 1", false},          {"HINT writer reserved", false}, {"HINT CD detected", true},
        {"HINT cdrecord started", true}, {"HINT writer reserved", false}, {"HINT CD detected", true},
    };
    for (const Case& c : cases) {
        p.feed(c.line, t);
        EXPECT_EQ(p.started(), c.started) << c.line;
    }
}

TEST(BurnProgress, RemainingSeconds)
{
    // The inputs are the first percent seen, the present percent and the seconds between them; -1
    // as the result means that no estimate can be given.
    struct Case {
        double first, now, elapsed;
        long remaining;
    };
    // From 10 to 20 percent in 5 seconds is 2 points a second, so the 80 points left take 40. Half
    // a second is too short for an estimate, and a percent that stays at 30 has no rate to divide
    // by, so both give -1. At 100 percent the result is 0. In the last case 99.5 points in 199
    // seconds are half a point a second, and the half point left takes 1 second.
    const Case cases[] = {
        {0, 50, 10, 10}, {10, 20, 5, 40}, {0, 50, 0.5, -1}, {30, 30, 60, -1}, {40, 100, 3, 0}, {0, 99.5, 199, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(BurnProgress::remainingSeconds(c.first, c.now, c.elapsed), c.remaining) << c.first << " " << c.now;
}

}  // namespace
