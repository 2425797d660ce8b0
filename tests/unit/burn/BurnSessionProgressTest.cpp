// The rules that turn the writing tools' lines into hints and writer progress, and
// the command lines of a session write.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "burn/BurnSessionPriority.h"
#include "burn/BurnSessionProgress.h"
#include "burn/BurnSessionWrite.h"
#include "burn/Cdrecord.h"
#include "burn/DeviceStatus.h"
#include "burn/MediumInfo.h"

namespace {

using Strings = std::vector<std::string>;

// Converts to standard strings, which the tests can compare and print. The overload for events
// keeps nothing but their text.
Strings texts(const std::vector<String>& values)
{
    Strings result;
    for (const String& value : values)
        result.push_back(value.str());
    return result;
}

Strings texts(const std::vector<JobEvent>& events)
{
    Strings result;
    for (const JobEvent& event : events)
        result.push_back(event.text.str());
    return result;
}

// Holds just the four values the capacity hint is computed from; the rest keeps its defaults.
MediumInfo medium(int sectorSize, int total, int current, int remaining)
{
    MediumInfo info;
    info.sectorSize = sectorSize;
    info.blocksTotal = total;
    info.blocksCurrent = current;
    info.blocksRemaining = remaining;
    return info;
}

TEST(CdrecordProgress, CapacityKeepsTheReserveOfTheNextSession)
{
    // The hint gives total, current and remaining in KB, the last one less the reserve. For the
    // blank disc that is (359849 - 11250) * 2 = 697198. When the reserve exceeds what remains, the
    // result is 0 and not negative. With sectors of 512 bytes two blocks make a KB: (20000 -
    // 11250) / 2 = 4375.
    const struct {
        MediumInfo info;
        const char* hint;
    } cases[] = {
        // A blank disc keeps 11250 blocks for the lead-in and lead-out of the next session.
        {medium(2048, 359849, 359849, 359849), "capacity 719698 719698 697198"},
        // One already written keeps 6750.
        {medium(2048, 359849, 340940, 333429), "capacity 719698 681880 653358"},
        {medium(2048, 359849, 359849, 5000), "capacity 719698 719698 0"},
        {medium(512, 1000, 1000, 20000), "capacity 500 500 4375"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CdrecordProgress::capacityHint(c.info).str(), c.hint);
}

TEST(CdrecordProgress, LinesOfAWrite)
{
    MediumInfo info;
    // The parser keeps a pointer to info and fills it from the lines it sees, so info must outlive
    // it. One parser serves all rows, which therefore follow the order of a real run.
    Cdrecord parser("cdrecord", "0,1,0", &info);
    // A progress line without a fifo value counts as a full buffer, 100. The line with the
    // fixating time must change nothing, so matching the word Fixating alone would be too loose.
    const struct {
        const char* line;
        Strings hints;
        int percent;  // -1: unchanged
        int fifo;
        int state;
    } cases[] = {
        {"Track 01: data    38 MB        ", {}, -1, -1, -1},
        {"Blocks total: 359849 Blocks current: 359849 Blocks remaining: 340128",
         {"capacity 719698 719698 657756"}, -1, -1, -1},
        {"Track 01:    0 of   38 MB written.", {"Track 01: 0 of 38"}, 0, 100, -1},
        {"Track 01:   19 of   38 MB written (fifo  87%) [buf  98%]  15.9x.", {"Track 01: 19 of 38"}, 50, 87, -1},
        {"Track 01:   38 of   38 MB written (fifo 100%) [buf  99%]  16.8x.", {"Track 01: 38 of 38"}, 100, 100, -1},
        {"Fixating...", {"fixating"}, 0, 100, DeviceStatus::fixating},
        {"Fixating time:    9.000s", {}, -1, -1, -1},
    };
    for (const auto& c : cases) {
        // Has to come first: the capacity hint is computed from the block counts that this call
        // stores in info.
        parser.examine(c.line);
        ProgressUpdate update = CdrecordProgress::examine(parser, info, c.line);
        EXPECT_EQ(texts(update.hints), c.hints) << c.line;
        // An unset value becomes -1, which no real percentage, fill level or state in the table
        // uses.
        EXPECT_EQ(update.percent.value_or(-1), c.percent) << c.line;
        EXPECT_EQ(update.fifo.value_or(-1), c.fifo) << c.line;
        EXPECT_EQ(update.state.value_or(-1), c.state) << c.line;
    }
}

TEST(CdrecordProgress, NothingAnnouncedCountsAsDone)
{
    // A total of 0 must not lead to a division. Otherwise the result is rounded down: 1 of 3 gives
    // 33.
    EXPECT_EQ(CdrecordProgress::percent(0, 0), 100);
    EXPECT_EQ(CdrecordProgress::percent(7, 0), 100);
    EXPECT_EQ(CdrecordProgress::percent(1, 3), 33);
}

TEST(MkisofsProgress, LinesOfAnImage)
{
    // An extent is 2 KB, so 19719 extents are 39438 KB. The hint keeps the fraction of a
    // percentage while the number for the writer drops it: 98.93 becomes 98. A line that merely
    // starts with a number gives a KByte hint, but stores no image size and logs nothing.
    const struct {
        const char* line;
        Strings hints;
        int percent;
        int imageExtents;
        int imageKBytes;
        Strings logs;
    } cases[] = {
        {"Total extents scheduled to be written = 7509", {}, -1, 7509, 0, {}},
        {" 12.34% done, estimate finish Sun Dec 20 20:25:48 2026", {"percentDone 12.340000"}, 12, 0, 0, {}},
        {" 98.93% done, estimate finish Sun Dec 20 20:25:48 2026", {"percentDone 98.930000"}, 98, 0, 0, {}},
        {"19719 extents written (38 MB)", {"KByte 39438"}, -1, 0, 39438, {"mkisofs extentsWritten = 38 MB"}},
        {"  512 something", {"KByte 1024"}, -1, 0, 0, {}},
        {"Writing:   The File(s)                             Start Block 35", {}, -1, 0, 0, {}},
        {"genisoimage 1.1.11 (Linux)", {}, -1, 0, 0, {}},
    };
    for (const auto& c : cases) {
        MediumInfo info;
        // Set explicitly, so that a row expecting 0 does not depend on the default.
        info.imageExtents = 0;
        ProgressUpdate update = MkisofsProgress::examine(info, c.line);
        EXPECT_EQ(texts(update.hints), c.hints) << c.line;
        EXPECT_EQ(update.percent.value_or(-1), c.percent) << c.line;
        EXPECT_EQ(info.imageExtents, c.imageExtents) << c.line;
        EXPECT_EQ(info.imageKBytes, c.imageKBytes) << c.line;
        Strings logs;
        for (const auto& entry : update.logs)
            logs.push_back(entry.second.str());
        EXPECT_EQ(logs, c.logs) << c.line;
    }
}

TEST(BurnSessionWrite, ArgumentsOfTheTracks)
{
    CdrecordSettings plain;
    CdrecordSettings configured;
    // A tab followed by a space separates the two arguments; the run of blanks must not produce an
    // empty one between them.
    configured.cdrecordArgs = "-eject\t -tao";
    configured.burnProof = true;
    configured.gracetime = 9;
    CdrecordSettings laserOff;
    laserOff.laser = false;

    CdrecordRun run;
    run.speed = 8;
    CdrecordRun multi = run;
    // Leaving the disc open is what adds -multi.
    multi.closeCD = false;
    CdrecordRun overburn = run;
    overburn.overburn = true;

    BurnSessionWrite::Tracks data;
    data.data = true;
    data.directory = "/spool/s/track001";
    BurnSessionWrite::Tracks audio;
    audio.trackPaths = {"/spool/s/track001.wav", "/spool/s/track002.wav"};
    BurnSessionWrite::Tracks image;
    // Neither this nor the audio tracks set data; the file names make the difference between -data
    // and -pad.
    image.trackPaths = {"/spool/s/track001.iso", "/spool/s/track002"};

    // The rows refer to the settings, runs and tracks above instead of copying them. A stream has
    // no size cdrecord could look up, so tsize announces it, and padsize fills 300 extents up to
    // 512 with 212 more. The dao flag matters for audio only: the data files with dao set get no
    // -dao, while overburning adds it even with the flag off.
    const struct {
        const char* name;
        const CdrecordSettings& settings;
        const CdrecordRun& run;
        bool dao;
        const BurnSessionWrite::Tracks& tracks;
        bool onTheFly;
        int extents;
        Strings args;
    } cases[] = {
        {"stream of 300 extents", plain, run, false, data, true, 300,
         {"speed=8", "-v", "tsize=300s", "-waiti", "padsize=212s", "-data", "-"}},
        {"stream of 512 extents needs no padding", plain, run, false, data, true, 512,
         {"speed=8", "-v", "tsize=512s", "-waiti", "-data", "-"}},
        {"image file", plain, multi, false, data, false, 300, {"-multi", "speed=8", "-v", "-data", "/img/cd0.iso"}},
        {"audio with dao", plain, run, true, audio, true, 0,
         {"speed=8", "-v", "-pad", "-dao", "/spool/s/track001.wav", "/spool/s/track002.wav"}},
        {"audio without dao", plain, run, false, audio, true, 0,
         {"speed=8", "-v", "-pad", "/spool/s/track001.wav", "/spool/s/track002.wav"}},
        {"data track files", plain, run, true, image, true, 0,
         {"speed=8", "-v", "-data", "/spool/s/track001.iso", "/spool/s/track002"}},
        {"configured", configured, overburn, false, image, false, 0,
         {"-eject", "-tao", "-dao", "-overburn", "driveropts=burnproof", "gracetime=9", "speed=8", "-v", "-data",
          "/spool/s/track001.iso", "/spool/s/track002"}},
        {"laser off simulates", laserOff, run, false, image, false, 0,
         {"-dummy", "speed=8", "-v", "-data", "/spool/s/track001.iso", "/spool/s/track002"}},
    };
    for (const auto& c : cases) {
        // The image path is passed for every row, but only data tracks that are not written on the
        // fly use it.
        ArgList args = BurnSessionWrite::arguments(c.settings, c.run, c.dao, c.tracks, c.onTheFly, c.extents, "/img/cd0.iso");
        EXPECT_EQ(args.strings(), c.args) << c.name;
    }
}

TEST(BurnSessionPriority, SchedulerProgramGetsAnArgumentVector)
{
    // Every argument is a separate element, so no shell has to split a command line. The caller
    // gives only the program and the number; RR and 97 are added.
    std::vector<String> command = BurnSessionPriority::schedulerCommand("/usr/bin/setScheduler", 4711);
    EXPECT_EQ(texts(command), (Strings{"/usr/bin/setScheduler", "4711", "RR", "97"}));
}

}  // namespace
