// What a failed tool run is reported as when the engine itself has no reason.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "burn/Cdrecord.h"
#include "burn/ToolMessage.h"

namespace {

// Sources are ranked here: a signal in the result beats the tool's own line, and the drive's sense
// text beats it too. The unknown text is left for runs that said nothing or gave just notices.
TEST(ToolFailure, CdrecordsOwnLineOrItsSignalBeforeUnknown)
{
    // The first line that is no usual notice is expected back. The three lines before it are
    // passed over, and the two lines of advice after it must not replace it.
    const std::vector<std::string> badTrack = {
        "wodim: No write mode specified.",
        "wodim: Assuming -tao mode.",
        "wodim: Future versions of wodim may have different drive dependent defaults.",
        "wodim: Bad audio track size 1234 for track 01.",
        "wodim: Audio tracks must be at least 705600 bytes and a multiple of 2352.",
        "wodim: See -shorttrack option.",
    };
    // A result above 1000 carries a signal: 1011 is signal 11, reported although the tool also
    // printed a line.
    const struct {
        const char* name;
        std::vector<std::string> lines;
        int result;
        const char* text;
    } cases[] = {
        {"nothing said", {}, 255, "unknown cdrecord error"},
        {"only the usual notices", {"wodim: No write mode specified.", "wodim: fifo had 5 puts and 5 gets."}, 254,
         "unknown cdrecord error"},
        {"its own error line", badTrack, 255, "wodim: Bad audio track size 1234 for track 01."},
        {"the original's prefix", {"cdrecord: Cannot open '/tmp/x.wav'."}, 255, "cdrecord: Cannot open '/tmp/x.wav'."},
        {"ended by a signal", {"wodim: Cannot open SCSI driver!"}, 1011, "cdrecord ended by signal 11"},
        {"the drive's sense data explains it best",
         {"CDB:  2A 00 00 00 0B BF 00 00 1F 00", "Sense Key: 0x3 Medium Error, Segment 0",
          "Sense Code: 0x0C Qual 0x00 (write error) Fru 0x0", "wodim: A write error occured."},
         254, "write error"},
    };
    for (const auto& c : cases) {
        // A new object per case, because failure() draws on the lines examined before it.
        Cdrecord cdrecord("cdrecord", "0,1,0", nullptr);
        for (const std::string& line : c.lines)
            cdrecord.examine(line.c_str());
        EXPECT_EQ(cdrecord.failure(c.result).message().str(), c.text) << c.name;
    }
    EXPECT_EQ(ToolMessage::signalText("cdrdao", 1009).str(), "cdrdao ended by signal 9");
    // A plain exit code such as 1 gives an empty text.
    EXPECT_EQ(ToolMessage::signalText("cdrdao", 1).str(), "");
}

}  // namespace
