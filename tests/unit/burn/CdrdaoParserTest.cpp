/*
 * Feeds lines of cdrdao output to the parser without starting the program and checks what it has
 * gathered after the last one. Hand-written lines try one rule at a time, and recorded output
 * checks the rules together. Both go through one helper that copies the parser's state into a
 * comparable value, whose defaults stand for "nothing recognized". The last test checks the
 * argument list built for a CD copy.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "burn/Cdrdao.h"
#include "burn/MediumInfo.h"
#include "fixtures/RecordedOutput.h"

namespace {

// The defaults are the state expected when no line matched, so an expectation names only what
// differs, and {} means the lines had no effect.
struct Seen {
    int lineKind = 0;  // of the last line
    int progressLines = 0;
    int writtenMBytes = 0;
    int totalMBytes = 0;
    // Stays at 100 as long as the latest progress line names no buffer.
    int bufferFill = 100;
    bool dataTrack = false;

    // Compares every field, so an unwanted side effect fails a case too.
    bool operator==(const Seen&) const = default;
};

// Lets gtest print both values in words when a comparison fails.
std::ostream& operator<<(std::ostream& out, const Seen& s)
{
    return out << "{kind " << s.lineKind << " progress " << s.progressLines << " MB " << s.writtenMBytes << "/"
               << s.totalMBytes << " buffer " << s.bufferFill << " data " << s.dataTrack << "}";
}

// One parser sees all the lines, so a case can show what a later line keeps or resets.
Seen examine(const std::vector<std::string>& lines, bool withInfo = true)
{
    // Without withInfo the parser gets a null pointer and this object stays untouched, so
    // dataTrack remains false even for a data track.
    MediumInfo info;
    Cdrdao parser("cdrdao", withInfo ? &info : nullptr);  // never started
    Seen seen;
    for (const std::string& line : lines) {
        parser.examine(line.c_str());
        // Adds 1 when the comparison holds. It has to be asked after each line, as the kind
        // describes the latest line only.
        seen.progressLines += parser.lineKind() == Cdrdao::progressLine;
    }
    seen.lineKind = parser.lineKind();
    seen.writtenMBytes = parser.writtenMBytes();
    seen.totalMBytes = parser.totalMBytes();
    seen.bufferFill = parser.bufferFill();
    seen.dataTrack = info.dataTrack;
    return seen;
}

struct Case {
    const char* name;
    std::vector<std::string> lines;
    bool withInfo;
    Seen expect;
};

// Of two buffer values the first counts: 97% and 98% give 97. A progress line without a buffer
// sets the fill back from 87 to 100. The block summary resets the line kind to 0 but leaves the 3
// of 10 MB from before.
const Case cases[] = {
    {"first track holds data", {" 1      DATA    4      00:00:00(     0)     04:26:50( 20000)"}, true,
     {.dataTrack = true}},
    {"a later data track does not count", {" 2      DATA    4      04:26:50( 20000)     04:13:25( 19000)"}, true, {}},
    {"audio first track", {" 1      AUDIO   0      00:00:00(     0)     04:13:25( 19000)"}, true, {}},
    {"the lead-out row is no track", {"Leadout DATA    4      13:34:00( 61050)"}, true, {}},
    {"data track without medium info", {" 1      DATA    4      00:00:00(     0)     04:26:50( 20000)"}, false, {}},
    {"progress with cdrdao's and the drive's buffer", {"Wrote 44 of 136 MB (Buffers  97%  98%)."}, true,
     {.lineKind = 1, .progressLines = 1, .writtenMBytes = 44, .totalMBytes = 136, .bufferFill = 97}},
    {"progress with one buffer", {"Wrote 3 of 10 MB (Buffer  87%)."}, true,
     {.lineKind = 1, .progressLines = 1, .writtenMBytes = 3, .totalMBytes = 10, .bufferFill = 87}},
    {"progress without buffer", {"Wrote 3 of 10 MB (Buffer  87%).", "Wrote 4 of 10 MB."}, true,
     {.lineKind = 1, .progressLines = 2, .writtenMBytes = 4, .totalMBytes = 10}},
    {"the block summary is no progress", {"Wrote 3 of 10 MB.", "Wrote 61050 blocks. Buffer fill min 100%/max 100%."},
     true, {.progressLines = 1, .writtenMBytes = 3, .totalMBytes = 10}},
};

TEST(CdrdaoRules, EachRuleOnItsLines)
{
    for (const Case& c : cases)
        EXPECT_EQ(examine(c.lines, c.withInfo), c.expect) << c.name;
}

TEST(CdrdaoRules, RecordedOutput)
{
    struct Recorded {
        const char* file;
        Seen expect;
    };
    // In the first recording other lines follow the progress, so the kind ends at 0 with all 136
    // MB written; the second one ends on a progress line, at 2 of 91 MB.
    const Recorded recorded[] = {
        {"cdrdao-copy.txt", {.progressLines = 6, .writtenMBytes = 136, .totalMBytes = 136, .dataTrack = true}},
        {"cdrdao-copy-audio-master.txt", {.lineKind = 1, .progressLines = 2, .writtenMBytes = 2, .totalMBytes = 91}},
        {"cdrdao-write-failure.txt", {}},
        {"cdrdao-no-device.txt", {}},
    };
    for (const Recorded& r : recorded) {
        std::vector<std::string> lines = RecordedOutput::lines(r.file);
        // An empty recording would meet the {} expectations without testing anything.
        ASSERT_FALSE(lines.empty()) << r.file;
        EXPECT_EQ(examine(lines), r.expect) << r.file;
    }
}

// Configured words come right after the fixed start of the command. "--simulate" appears when
// either the job or the configuration turns the laser off, and text of blanks and tabs adds no
// argument.
TEST(CdrdaoCommand, CopyArguments)
{
    struct ArgsCase {
        CdrdaoCopy copy;
        std::vector<std::string> expect;
    };
    const ArgsCase argsCases[] = {
        {{.cdrdaoArgs = "--source-driver generic-mmc-raw --driver generic-mmc", .speed = 8,
          .readerDevice = "0,1,0", .writerDevice = "1,0,0"},
         {"copy", "-n", "--on-the-fly", "--source-driver", "generic-mmc-raw", "--driver", "generic-mmc", "--speed",
          "8", "-v", "2", "--source-device", "0,1,0", "--device", "1,0,0"}},
        {{.laserOff = true, .speed = 4, .readerDevice = "0,1,0", .writerDevice = "1,0,0"},
         {"copy", "-n", "--on-the-fly", "--simulate", "--speed", "4", "-v", "2", "--source-device", "0,1,0",
          "--device", "1,0,0"}},
        {{.cdrdaoArgs = " \t", .laser = false, .speed = 1, .readerDevice = "r", .writerDevice = "w"},
         {"copy", "-n", "--on-the-fly", "--simulate", "--speed", "1", "-v", "2", "--source-device", "r", "--device",
          "w"}},
    };
    for (const ArgsCase& c : argsCases)
        EXPECT_EQ(Cdrdao::copyArgs(c.copy).strings(), c.expect);
}

}  // namespace
