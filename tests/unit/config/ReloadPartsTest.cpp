/*
 * Checks two calculations that need neither files nor programs: how the spool space is divided
 * into sessions, and how a version is cut out of a line a tool prints. Both tests walk a table of
 * inputs and expected results and label each check with its input, so one wrong row does not hide
 * the others.
 */
#include "config/SessionLimits.h"
#include "config/ToolVersionChecks.h"
#include "lang/Exception.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct LimitsCase {
    int total;
    int perSession;
    bool imageOnTheFly;
    int sessions;  // 0: no session fits
    int perSessionAfter;
};

// With imageOnTheFly off, the expected numbers keep one more share of the spool free: 2500 / 800
// holds three shares, which leaves two sessions. 1000 holds only one share of 800, so the size
// drops to half, 500. In the last row, twice the session size would not fit into an int.
TEST(SessionLimits, SharesTheSpoolAndRefusesSessionsOfNoSize) {
    const LimitsCase cases[] = {
        {1600, 800, true, 2, 800},   {1600, 800, false, 1, 800}, {1000, 800, false, 1, 500},
        {500, 800, true, 1, 500},    {1700, 800, true, 2, 800},  {2500, 800, false, 2, 800},
        {1, 800, true, 1, 1},        {1, 800, false, 0, 0},      {1600, 0, true, 0, 0},
        {1600, 0, false, 0, 0},      {0, 800, true, 0, 0},       {-5, 800, true, 0, 0},
        {2147483647, 1073741824, false, 1, 1073741823},
    };
    for (const LimitsCase& c : cases) {
        std::string where = std::to_string(c.total) + " / " + std::to_string(c.perSession) + (c.imageOnTheFly ? " on" : " off");
        if (c.sessions == 0) {
            try {
                SessionLimits::compute(c.total, c.perSession, c.imageOnTheFly);
                // Reached only when compute returns. The failure is recorded without ending the
                // test, so the remaining rows still run.
                ADD_FAILURE() << where << ": no failure";
            } catch (const Exception& e) {
                EXPECT_EQ(e.message().str(), "No room for a session: maxMBytesInSpoolDir = " + std::to_string(c.total) +
                                                 ", maxMBytesPerSession = " + std::to_string(c.perSession))
                    << where;
            }
            // Without this, the call below would throw outside the try block and end the test.
            continue;
        }
        SessionLimits limits = SessionLimits::compute(c.total, c.perSession, c.imageOnTheFly);
        EXPECT_EQ(limits.maxOpenSessions, c.sessions) << where;
        EXPECT_EQ(limits.maxMBytesPerSession, c.perSessionAfter) << where;
    }
}

struct VersionCase {
    // A plain function pointer lets the three parsers share one table.
    String (*parse)(const char*);
    const char* line;
    const char* version;
};

// An empty version means that the line holds none. Help lines that merely mention the word
// "version" must give that result, and the ogg123 text is expected to stop before a colon.
TEST(ToolVersions, AreReadFromOldAndCurrentVersionLines) {
    const VersionCase cases[] = {
        {ToolVersionChecks::mpg123Version, "Version 0.59r (1999/Jun/15)", "0.59r"},
        {ToolVersionChecks::mpg123Version, "\tversion 1.31.2; written and copyright by Michael Hipp and others", "1.31.2"},
        {ToolVersionChecks::mpg123Version, "        --version          give name / version string", ""},
        {ToolVersionChecks::mpg123Version, "usage: mpg123 [option(s)] [file(s) | URL(s) | -]", ""},
        {ToolVersionChecks::mpg123Version, "Version", ""},
        {ToolVersionChecks::ogg123Version, "ogg123 from vorbis-tools 1.4.2", "from vorbis-tools 1.4.2"},
        {ToolVersionChecks::ogg123Version, "ogg123 from vorbis-tools 1.0rc2: beta", "from vorbis-tools 1.0rc2"},
        {ToolVersionChecks::ogg123Version, "ogg123", ""},
        {ToolVersionChecks::ogg123Version, "ogg123 :x", ""},
        {ToolVersionChecks::soxVersion, "sox: Version 12.17.9", "12.17.9"},
        {ToolVersionChecks::soxVersion, "sox:      SoX v14.4.2", "14.4.2"},
        {ToolVersionChecks::soxVersion, "-h, --help               Display version number and usage information", ""},
        {ToolVersionChecks::soxVersion, ": Version 1", ""},
        {ToolVersionChecks::soxVersion, "Usage summary: [gopts] [[fopts] infile]... [fopts] outfile", ""},
    };
    for (const VersionCase& c : cases) {
        EXPECT_EQ(c.parse(c.line).str(), c.version) << c.line;
    }
}

}  // namespace
