// The rules for growisofs's and dvd+rw-format's output lines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "burn/DVDplusRWLines.h"
#include "burn/MediumInfo.h"
#include "lang/Exception.h"

namespace {

using Strings = std::vector<std::string>;
// Counted in blocks of 2 KB: 2295104 blocks, as the log text in the CapacityAtTheEnd test shows.
constexpr int capacity = GrowisofsLines::dvdCapacity;

// An empty disc: all of its blocks are still usable. blocksRemaining keeps its default, so tests
// that depend on it set it themselves or expect the parser to.
MediumInfo freshDvd()
{
    MediumInfo info;
    info.blocksTotal = capacity;
    info.blocksCurrent = capacity;
    return info;
}

// Reduces the hints to their texts, in order, so that they can be compared with plain string
// lists.
Strings hintsOf(const ProgressUpdate& update)
{
    Strings hints;
    for (const JobEvent& hint : update.hints)
        hints.push_back(hint.text.str());
    return hints;
}

Strings logsOf(const ProgressUpdate& update)
{
    // Puts the number of each entry before its text: "2 2 MB already in use" is number 2 with the
    // text "2 MB already in use".
    Strings logs;
    for (const auto& entry : update.logs)
        logs.push_back(std::to_string(entry.first) + " " + entry.second.str());
    return logs;
}

// Gives the message of the exception, or "(nothing)" when the line is accepted. The marker keeps
// an accepted line apart from an exception with an empty message.
std::string thrown(GrowisofsLines& lines, const char* line)
{
    try {
        lines.examine(line);
    } catch (const Exception& e) {
        return e.message().str();
    }
    return "(nothing)";
}

// Consecutive lines of one run, each with what it must give.
struct Step {
    const char* line;
    Strings hints;
    int percent;  // -1: unchanged
    Strings logs;
};

// Uses one parser for all steps, so the order matters: an early line can change how later
// percentages are read. The caller owns info and can check after the run what the lines stored in
// it.
void runSteps(const char* name, const std::vector<Step>& steps, MediumInfo& info)
{
    GrowisofsLines lines(info, "/dev/sr0");
    for (const Step& step : steps) {
        ProgressUpdate update = lines.examine(step.line);
        EXPECT_EQ(hintsOf(update), step.hints) << name << ": " << step.line;
        // An update without a percentage becomes -1, a value outside the range of real progress,
        // so 0% and no change stay distinct.
        EXPECT_EQ(update.percent.value_or(-1), step.percent) << name << ": " << step.line;
        EXPECT_EQ(logsOf(update), step.logs) << name << ": " << step.line;
    }
}

// The image maker's first percentage counts as the start: after 40%, a line with 70% gives (70 -
// 40) / (100 - 40) = 50%. The 1024 blocks in use are 2 MB.
TEST(GrowisofsLines, AnAppendStretchesTheImageMakersPercentages)
{
    // genisoimage is the name Debian's growisofs runs.
    for (const char* executing : {"Executing 'mkisofs -C 0,1024 -M /dev/fd/3 -R dir | builtin_dd of=/dev/sr0 obs=32k seek=64'",
                                  "Executing 'genisoimage -C 0,1024 -M /dev/fd/3 -R dir | builtin_dd of=/dev/sr0 obs=32k seek=64'"}) {
        // Each pass needs a new disc, because the Executing line lowers blocksCurrent by the 1024
        // blocks already used.
        MediumInfo info = freshDvd();
        runSteps(executing,
                 {
                     {executing, {}, -1, {"2 2 MB already in use"}},
                     {" 40.00% done, estimate finish Sun Dec 20 20:39:37 2026", {"percentDone 0.000000"}, 0, {}},
                     {" 70.00% done, estimate finish Sun Dec 20 20:39:37 2026", {"percentDone 50.000000"}, 50, {}},
                     {"/dev/sr0: \"Current Write Speed\" is 8.2x1352KBps.", {}, -1, {}},
                 },
                 info);
        EXPECT_EQ(info.blocksCurrent, capacity - 1024) << executing;
    }
}

// Without an append the percentages pass unchanged: the hint keeps 25.42, while the whole percent
// is cut to 25. The extents line sends a hint of 100 but leaves the percent field unset.
TEST(GrowisofsLines, ProgressOfAFreshWrite)
{
    MediumInfo info = freshDvd();
    runSteps("fresh",
             {
                 {" 25.42% done, estimate finish Sun Dec 20 20:39:37 2026", {"percentDone 25.420000"}, 25, {}},
                 {"1000 extents written (1 MB)", {"percentDone 100", "KByte 2000"}, -1, {"2 mkisofs extentsWritten = 1 MB"}},
                 {"/dev/sr0: flushing cache", {}, -1, {}},
                 {"builtin_dd: 1000*2KB out @ average 1.8x1352KBps", {}, -1, {}},
             },
             info);
    // 1000 extents of 2 KB each. The same count is taken off the capacity for the blocks
    // remaining.
    EXPECT_EQ(info.imageKBytes, 2000);
    EXPECT_EQ(info.blocksRemaining, capacity - 1000);
}

// Here progress comes from the byte counts: 34242560 of 100360192 is 34.1%, reported as 34 in both
// the hint and the percent.
TEST(GrowisofsLines, ByteCountsOfAnImageCopy)
{
    MediumInfo info = freshDvd();
    info.blocksRemaining = 77;
    runSteps("image",
             {
                 {"Executing 'builtin_dd if=huge.iso of=/dev/sr0 obs=32k seek=0'", {}, -1, {}},
                 // A total of 0 changes nothing.
                 {"          0/0 ( 0.0%) @0x, remaining ??:?? RBU 100.0% UBU   0.0%", {}, -1, {}},
                 {"   34242560/100360192 (34.1%) @3.8x, remaining 0:11 RBU 100.0% UBU  98.0%", {"percentDone 34.000000"}, 34, {}},
             },
             info);
    // The total size is subtracted, not the bytes written so far: 100360192 / 2048 = 49004 blocks,
    // whatever value was there before.
    EXPECT_EQ(info.blocksRemaining, capacity - 100360192 / 2048);
}

// An open failure is reworded around the device name, while the failed write, cache and sense
// lines are thrown unchanged. The prefix alone does not decide: one ":-(" line throws and another
// does not.
TEST(GrowisofsLines, FailuresStopTheWrite)
{
    const struct {
        const char* line;
        const char* message;
    } cases[] = {
        {":-( unable to open64(\"/dev/sr0\",O_RDONLY): No such file or directory", "unable to open /dev/sr0"},
        {":-[ WRITE@LBA=4e20h failed with SK=3h/WRITE ERROR]: Input/output error",
         ":-[ WRITE@LBA=4e20h failed with SK=3h/WRITE ERROR]: Input/output error"},
        {":-[ SYNCHRONIZE CACHE failed with SK=3h/ASC=0Ch/ACQ=00h]: Input/output error",
         ":-[ SYNCHRONIZE CACHE failed with SK=3h/ASC=0Ch/ACQ=00h]: Input/output error"},
        {":-[ SENSE KEY=3h/ASC=0Ch/ACQ=00h]: Input/output error", ":-[ SENSE KEY=3h/ASC=0Ch/ACQ=00h]: Input/output error"},
        // Warnings and other complaints go on.
        {":-? volume descriptor mismatch, did you use same genisoimage options?", "(nothing)"},
        {":-( /dev/sr0: media is not recognized as recordable DVD: 0", "(nothing)"},
    };
    for (const auto& c : cases) {
        MediumInfo info = freshDvd();
        GrowisofsLines lines(info, "/dev/sr0");
        EXPECT_EQ(thrown(lines, c.line), c.message) << c.line;
    }
}

// With no complaint seen, results 1 and 2 both give the general text. After a complaint, 252
// returns that line, even though a harmless line followed it, but 1 still gives the general text.
TEST(GrowisofsLines, ResultsOtherThanZeroFail)
{
    MediumInfo info = freshDvd();
    GrowisofsLines silent(info, "/dev/sr0");
    EXPECT_EQ(silent.failureText(1).str(), "growisofs failed");
    EXPECT_EQ(silent.failureText(2).str(), "growisofs failed");

    GrowisofsLines complaining(info, "/dev/sr0");
    complaining.examine(":-( /dev/sr0: media is not recognized as recordable DVD: 9");
    complaining.examine("/dev/sr0: reloading tray");
    EXPECT_EQ(complaining.failureText(252).str(), ":-( /dev/sr0: media is not recognized as recordable DVD: 9");
    EXPECT_EQ(complaining.failureText(1).str(), "growisofs failed");
}

// The hint gives total, current and remaining space in KB, the log the same three in blocks:
// 2295104 * 2 = 4590208. finish() works from info alone, so no line has to be examined first.
TEST(GrowisofsLines, CapacityAtTheEnd)
{
    MediumInfo info = freshDvd();
    info.blocksCurrent = capacity - 1024;
    info.blocksRemaining = capacity - 5000;
    GrowisofsLines lines(info, "/dev/sr0");
    ProgressUpdate update = lines.finish();
    EXPECT_EQ(hintsOf(update), (Strings{"capacity 4590208 4588160 4580208"}));
    EXPECT_EQ(logsOf(update), (Strings{"4 blocks0 = 2295104, blocks1 = 2294080, blocks2 = 2290104"}));
}

// Blanking has its own entry point, examineBlank(). The percent is worked out from the byte counts
// and cut, so 1572864000 of 4700372992 gives 33 although the line prints 33.5. A total of 0 gives
// no progress.
TEST(GrowisofsLines, BlankProgress)
{
    const struct {
        const char* line;
        Strings hints;
        int percent;
    } cases[] = {
        {"  1572864000/4700372992 (33.5%) @4.0x, remaining 5:21 RBU 100.0% UBU  98.0%", {"percentDone 33.000000"}, 33},
        {"Executing 'builtin_dd if=/dev/zero of=/dev/sr0 obs=32k seek=0'", {}, -1},
        {"          0/0 ( 0.0%) @0x, remaining ??:??", {}, -1},
        {"        100/1000 (10.0%)", {"percentDone 10.000000"}, 10},
    };
    for (const auto& c : cases) {
        MediumInfo info = freshDvd();
        GrowisofsLines lines(info, "/dev/sr0");
        ProgressUpdate update = lines.examineBlank(c.line);
        EXPECT_EQ(hintsOf(update), c.hints) << c.line;
        EXPECT_EQ(update.percent.value_or(-1), c.percent) << c.line;
    }
}

// The hint 16.700001 is 16.7 after rounding to single precision, so changing the number type would
// change the expected text. The whole percent is cut to 16.
TEST(DVDplusRWFormatLines, PercentagesAndComplaints)
{
    DVDplusRWFormatLines lines;
    const struct {
        const char* line;
        Strings hints;
        int percent;
    } cases[] = {
        {"* BD/DVD\xb1RW/-RAM format utility by <appro@fy.chalmers.se>, version 7.1.", {}, -1},
        {"* formatting .", {}, -1},
        {"* formatting 0.0%", {"percentDone 0.000000"}, 0},
        {"* formatting 16.7%", {"percentDone 16.700001"}, 16},
        {"- media is already formatted, lead-out is currently at", {}, -1},
    };
    for (const auto& c : cases) {
        ProgressUpdate update = lines.examine(c.line);
        EXPECT_EQ(hintsOf(update), c.hints) << c.line;
        EXPECT_EQ(update.percent.value_or(-1), c.percent) << c.line;
    }
    // None of the lines so far counts as a complaint, not even the one saying that the media is
    // already formatted.
    EXPECT_EQ(lines.failure().str(), "");
    lines.examine(":-[ FORMAT UNIT failed with SK=3h/ASC=31h/ACQ=00h]: Input/output error");
    lines.examine(":-( mounted media doesn't appear to be DVD\xb1RW, DVD-RAM or Blu-ray");
    // The first complaint is kept and the second does not replace it.
    EXPECT_EQ(lines.failure().str(), ":-[ FORMAT UNIT failed with SK=3h/ASC=31h/ACQ=00h]: Input/output error");
}

}  // namespace
