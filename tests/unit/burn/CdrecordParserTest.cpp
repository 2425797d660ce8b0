/*
 * Feeds lines of wodim and cdrecord output to a Cdrecord parser and compares the state it ends in
 * with an expected snapshot. Both tables of cases go through examine(), which builds a fresh
 * parser for each case, stops at the first exception and copies the values of the parser and its
 * MediumInfo into a Seen, so no case can influence another. The first table isolates rules on a
 * few written lines, the second runs whole recordings. Two further tests reuse the recordings: one
 * cuts their lines at every length on a single long-lived parser, the other counts the countdown
 * lines.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "burn/Cdrecord.h"
#include "burn/MediumInfo.h"
#include "fixtures/RecordedOutput.h"
#include "lang/Exception.h"

namespace {

// Everything the parser and its MediumInfo show after a run of lines. The defaults
// are the state of a fresh parser, so a case names only what its lines change.
struct Seen {
    // Message of the exception that ended the run, empty when no line threw. The other fields are
    // still filled and compared after an exception.
    std::string thrown{};
    int lineKind = 0;  // of the last line examined
    // Both counters leave out a line that throws, because examine() leaves its loop before adding
    // it.
    int capacityLines = 0;
    int progressLines = 0;
    int blocksTotal = 0;
    int blocksCurrent = 0;
    int blocksRemaining = 0;
    int sectorSize = 2048;
    bool erasable = false;
    // -2 means that no index line was seen. It differs from the -1 that a printed "Manuf. index:
    // -1" stores, which also brings the DVD+RW hint.
    int manufacturerIndex = -2;
    int writeSpeed = 1;
    bool singleSession = false;
    bool mayNotFit = false;
    int doneMBytes = 0;
    int totalMBytes = 0;
    // 100 is also what a progress line without a fifo part sets: a line with 80% followed by one
    // without gives 100, not 80.
    int fifo = 100;
    // -1 because 0 is a real command code: a CDB line of six zero bytes sets this to 0.
    int currentCode = -1;
    int firstFailingCode = -1;
    // -1 as long as no command has failed. A failing command whose sense key line never came, or
    // was cleared by a later CDB with the same code, gives 0.
    int failingSenseKey = -1;
    std::string errorText{};
    bool unitReady = false;
    bool becomingReady = false;
    bool mediumAbsent = false;
    // Becomes true when the unit is ready, or when the medium is absent but the tray is closed. An
    // open tray and a unit that is still becoming ready leave it false.
    bool trayClosedOrReady = false;

    // Compares every member, so a case also proves that nothing outside its named fields changed.
    // A new field joins the comparison by itself, but shows real values only once examine() copies
    // it.
    bool operator==(const Seen&) const = default;
};

// GoogleTest finds this operator through the type's namespace and uses it to print both sides of a
// failed EXPECT_EQ. A field left out here could differ without the message showing it.
std::ostream& operator<<(std::ostream& out, const Seen& s)
{
    return out << "{thrown \"" << s.thrown << "\" kind " << s.lineKind << " capacity " << s.capacityLines
               << " progress " << s.progressLines << " blocks " << s.blocksTotal << "/" << s.blocksCurrent << "/"
               << s.blocksRemaining << " secsize " << s.sectorSize << " erasable " << s.erasable << " manuf "
               << s.manufacturerIndex << " speed " << s.writeSpeed << " single " << s.singleSession
               << " mayNotFit " << s.mayNotFit << " MB " << s.doneMBytes << "/" << s.totalMBytes << " fifo "
               << s.fifo << " code " << s.currentCode << " failing " << s.firstFailingCode << " key "
               << s.failingSenseKey << " error \"" << s.errorText << "\" ready " << s.unitReady << " becoming "
               << s.becomingReady << " absent " << s.mediumAbsent << " closedOrReady " << s.trayClosedOrReady << "}";
}

// How examine() sets up the parser for one case. The defaults suit most rules, so many cases pass
// just {}.
struct Feed {
    bool overburn = false;
    // When false the parser gets a null pointer in place of a MediumInfo. It must still classify a
    // capacity line, and it skips the multi-session check, which needs the remaining blocks.
    bool withInfo = true;
};

// Examines the lines with a parser that never starts its program; stops at the
// first exception, as the caller's loop would.
Seen examine(const std::vector<std::string>& lines, Feed feed = {})
{
    // Exists even when the parser gets no pointer to it. The copies below then read its untouched
    // defaults, which match the defaults of Seen.
    MediumInfo info;
    Cdrecord parser("cdrecord", "1,0,0", feed.withInfo ? &info : nullptr);
    // Must come before the first line, because the setting decides how the size warning is taken:
    // with overburning allowed, mayNotFit() stays false and the last-chance line does not throw.
    parser.setOverburnAllowed(feed.overburn);
    Seen seen;
    for (const std::string& line : lines) {
        try {
            parser.examine(line.c_str());
        } catch (const Exception& e) {
            // The text is copied because the exception ends with this handler, while the snapshot
            // is returned later.
            seen.thrown = e.message().str();
            break;
        }
        // The comparison adds 1 or 0. Counting has to happen after each line, since lineKind()
        // describes just the latest one: two progress lines give 2 here but a single kind at the
        // end.
        seen.capacityLines += parser.lineKind() == Cdrecord::capacityLine;
        seen.progressLines += parser.lineKind() == Cdrecord::progressLine;
    }
    // Read after the loop, so it also reflects a line that threw. In the case "size warning stops
    // the run" it is 0, although a capacity line came earlier.
    seen.lineKind = parser.lineKind();
    seen.blocksTotal = info.blocksTotal;
    seen.blocksCurrent = info.blocksCurrent;
    seen.blocksRemaining = info.blocksRemaining;
    seen.sectorSize = info.sectorSize;
    seen.erasable = info.erasable;
    seen.manufacturerIndex = info.manufacturerIndex;
    seen.writeSpeed = info.writeSpeed;
    seen.singleSession = info.singleSession;
    seen.mayNotFit = parser.mayNotFit();
    // Done megabytes add up over tracks: track 1 at 10 of 10 and track 2 at 3 of 20 give 13. A
    // repeated final line for a track is not added twice. The total comes from the track
    // announcements, so progress lines alone leave it 0.
    seen.doneMBytes = parser.progressMBytes().doneMBytes;
    seen.totalMBytes = parser.progressMBytes().totalMBytes;
    seen.fifo = parser.fifo();
    seen.currentCode = parser.currentCode();
    seen.firstFailingCode = parser.firstFailingCode();
    // Without a failure the code is -1, which names no command to look up.
    if (parser.firstFailingCode() >= 0)
        seen.failingSenseKey = parser.command(parser.firstFailingCode()).senseKey;
    // The text explains the first failing command, even if a later one fails too. If that command
    // gave no reason the text is empty, and a size warning seen earlier does not take its place.
    seen.errorText = parser.errorText().str();
    seen.unitReady = parser.unitReady();
    seen.becomingReady = parser.becomingReady();
    seen.mediumAbsent = parser.mediumAbsent();
    seen.trayClosedOrReady = parser.trayClosedOrReady();
    return seen;
}

// The remaining count is what would be left after the write: 359849 - 340128 = 19721 blocks are
// needed. An image that is too big makes it negative, so the parser has to accept a minus sign.
const std::string blankDisc = "Blocks total: 359849 Blocks current: 359849 Blocks remaining: 340128";
// The two spaces and the decimals are part of the test: the speed must still be read as 16. The
// line also sets singleSession, which the multi-session form below clears again.
const std::string startSingle = "Starting to write CD/DVD at speed  16.0 in real TAO mode for single session.";
const std::string startMulti = "Starting to write CD/DVD at speed  16.0 in real TAO mode for multi session.";
// The decision to stop falls on this line, not on the warning. With mayNotFit set it throws "may
// not fit". For a multi-session write it throws "restartWithoutMulti" when 11249 blocks would
// remain and goes on with 11250. A single session goes on even with 100.
const std::string lastChance = "Last chance to quit, starting real write in    4 seconds.";
const std::string mayNotFit = "wodim: WARNING: Data may not fit on current disk.";
// Opens a command entry: the first byte after "CDB:" is the code, and following sense lines belong
// to it. Sense lines that come before any CDB are ignored.
const std::string tur = "CDB:  00 00 00 00 00 00";
// Marks the unit ready if the open command has code 0 and no sense data arrived for it. Without an
// open command the line changes nothing.
const std::string finished = "cmd finished after 0.000s timeout 40s";
const std::string notReady = "Sense Key: 0x2 Not Ready, Segment 0";
// Code 0x3A marks the medium absent, and qualifier 0x01 the tray closed. Both follow from the
// numbers, as the case without the bracketed reason shows.
const std::string trayClosed = "Sense Code: 0x3A Qual 0x01 (medium not present - tray closed) Fru 0x0";
// Has 67 characters, more than the 45 that the parser keeps, so the expected text ends inside a
// word: "...after many retr".
const std::string longReason = "write error - recovery failed after many retries, the drive gave up";

// One row of rule checks. The lines go to one parser in order, so a row can show how an earlier
// line affects a later one.
struct RuleCase {
    const char* name;
    std::vector<std::string> lines;
    Feed feed;
    Seen expect;
};

// The expected values use designated initializers, which must follow the order of the members in
// Seen. Rows are independent and can be added anywhere. Several come in pairs around a limit or a
// switch, such as 11249 and 11250 blocks or overburning off and on; changing one side of a pair
// usually means checking the other.
const RuleCase ruleCases[] = {
    {"capacity line", {blankDisc}, {},
     {.lineKind = 1, .capacityLines = 1, .blocksTotal = 359849, .blocksCurrent = 359849, .blocksRemaining = 340128}},
    {"capacity of a disc too small", {"Blocks total: 359849 Blocks current: 291204 Blocks remaining: -58798"}, {},
     {.lineKind = 1, .capacityLines = 1, .blocksTotal = 359849, .blocksCurrent = 291204, .blocksRemaining = -58798}},
    {"capacity line without medium info", {blankDisc}, {.withInfo = false}, {.lineKind = 1, .capacityLines = 1}},
    {"first writable address unreadable", {"wodim: Cannot read first writable address"}, {},
     {.thrown = "can't read first writable address"}},
    {"session offset unreadable", {"wodim: Cannot read session offset"}, {}, {}},
    {"TOC unreadable", {"wodim: Cannot read TOC header", "wodim: Cannot read TOC/PMA"}, {}, {}},
    {"the first matching rule decides", {"wodim: Cannot read TOC/PMA: Is erasable"}, {}, {}},
    {"CDB names the command", {tur}, {}, {.currentCode = 0}},
    {"finished command without sense data", {tur, finished}, {},
     {.currentCode = 0, .unitReady = true, .trayClosedOrReady = true}},
    {"finished line outside a command", {finished}, {}, {}},
    {"sense data before any CDB", {notReady, trayClosed}, {}, {}},
    {"no medium, tray closed", {tur, notReady, trayClosed, finished}, {},
     {.currentCode = 0, .firstFailingCode = 0, .failingSenseKey = 2,
      .errorText = "medium not present - tray closed", .mediumAbsent = true, .trayClosedOrReady = true}},
    {"a new CDB clears the entry's sense and text but not the first failure",
     {tur, notReady, trayClosed, finished, tur, finished}, {},
     {.currentCode = 0, .firstFailingCode = 0, .failingSenseKey = 0, .unitReady = true, .trayClosedOrReady = true}},
    {"reason cut to 45 characters",
     {"CDB:  2A 00 00 00 0B BF 00 00 1F 00", "Sense Key: 0x3 Medium Error, Segment 0",
      "Sense Code: 0x0C Qual 0x00 (" + longReason + ") Fru 0x0"}, {},
     {.currentCode = 0x2A, .firstFailingCode = 0x2A, .failingSenseKey = 3, .errorText = longReason.substr(0, 45)}},
    {"sense code without a reason", {tur, notReady, "Sense Code: 0x3A Qual 0x01"}, {},
     {.currentCode = 0, .firstFailingCode = 0, .failingSenseKey = 2, .mediumAbsent = true, .trayClosedOrReady = true}},
    {"the first failing command explains the run",
     {"CDB:  43 00 00 00 00 00 00 00 04 00", "Sense Key: 0x5 Illegal Request, Segment 0",
      "Sense Code: 0x24 Qual 0x00 (invalid field in cdb) Fru 0x0", finished, "CDB:  2A 00 00 00 0B BF 00 00 1F 00",
      "Sense Key: 0x3 Medium Error, Segment 0", "Sense Code: 0x0C Qual 0x00 (write error) Fru 0x0"}, {},
     {.currentCode = 0x2A, .firstFailingCode = 0x43, .failingSenseKey = 5, .errorText = "invalid field in cdb"}},
    {"a failed command without reason hides the size warning",
     {mayNotFit, "CDB:  2A 00", "Sense Code: 0x0C Qual 0x00"}, {},
     {.mayNotFit = true, .currentCode = 0x2A, .firstFailingCode = 0x2A, .failingSenseKey = 0}},
    {"becoming ready",
     {tur, notReady, "Sense Code: 0x04 Qual 0x01 (logical unit is in process of becoming ready) Fru 0x0"}, {},
     {.currentCode = 0, .firstFailingCode = 0, .failingSenseKey = 2,
      .errorText = "logical unit is in process of becoming ready", .becomingReady = true}},
    {"sector size", {"Current Secsize: 2352"}, {}, {.sectorSize = 2352}},
    {"fixating", {"Fixating..."}, {}, {}},
    {"erasable", {"  Is erasable"}, {}, {.erasable = true}},
    {"not erasable", {"  Is erasable", "  Is not erasable"}, {}, {}},
    {"manufacturer index", {"Manuf. index: 25"}, {}, {.manufacturerIndex = 25}},
    {"no manufacturer index hints at a DVD+RW", {"Manuf. index: -1"}, {},
     {.manufacturerIndex = -1, .errorText = "perhaps a DVD+RW"}},
    {"size warning", {mayNotFit}, {}, {.mayNotFit = true, .errorText = "may not fit"}},
    {"size warning with overburning allowed", {mayNotFit}, {.overburn = true}, {}},
    {"size warning stops the run", {blankDisc, startSingle, mayNotFit, lastChance}, {},
     {.thrown = "may not fit", .capacityLines = 1, .blocksTotal = 359849, .blocksCurrent = 359849,
      .blocksRemaining = 340128, .writeSpeed = 16, .singleSession = true, .mayNotFit = true,
      .errorText = "may not fit"}},
    {"overburning goes on", {blankDisc, startSingle, mayNotFit, lastChance}, {.overburn = true},
     {.capacityLines = 1, .blocksTotal = 359849, .blocksCurrent = 359849, .blocksRemaining = 340128,
      .writeSpeed = 16, .singleSession = true}},
    {"single session with little space goes on",
     {"Blocks total: 359849 Blocks current: 20000 Blocks remaining: 100", startSingle, lastChance}, {},
     {.capacityLines = 1, .blocksTotal = 359849, .blocksCurrent = 20000, .blocksRemaining = 100, .writeSpeed = 16,
      .singleSession = true}},
    {"multi session leaving 11249 blocks restarts",
     {"Blocks total: 359849 Blocks current: 30000 Blocks remaining: 11249", startMulti, lastChance}, {},
     {.thrown = "restartWithoutMulti", .capacityLines = 1, .blocksTotal = 359849, .blocksCurrent = 30000,
      .blocksRemaining = 11249, .writeSpeed = 16}},
    {"multi session leaving 11250 blocks goes on",
     {"Blocks total: 359849 Blocks current: 30000 Blocks remaining: 11250", startMulti, lastChance}, {},
     {.capacityLines = 1, .blocksTotal = 359849, .blocksCurrent = 30000, .blocksRemaining = 11250,
      .writeSpeed = 16}},
    {"multi session check needs the medium info", {startMulti, lastChance}, {.withInfo = false}, {}},
    {"reload prompt", {"Trying to clear drive status.", "Re-load disk and hit <CR>"}, {},
     {.thrown = "Hardware error. Try again!"}},
    {"speed 0, single session", {"Starting to write CD/DVD at speed 0 in real TAO mode for single session."}, {},
     {.singleSession = true}},
    {"newer form, multi session after single",
     {startSingle, "Starting to write CD/DVD/BD at speed 12 in real TAO mode for multi session."}, {},
     {.writeSpeed = 12}},
    {"track announcements add up",
     {"Track 01: data    10 MB        ", "Track 02: audio   20 MB (02:00.00) no preemp     ",
      "Track 03: data  unknown length"}, {},
     {.totalMBytes = 30}},
    {"progress without fifo", {"Track 01:    0 of   38 MB written."}, {},
     {.lineKind = 2, .progressLines = 1}},
    {"progress over two tracks",
     {"Track 01: data    10 MB        ", "Track 02: data    20 MB        ",
      "Track 01:   10 of   10 MB written (fifo 100%) [buf  98%]  15.9x.",
      "Track 02:    3 of   20 MB written (fifo  93%) [buf  98%]  15.9x."}, {},
     {.lineKind = 2, .progressLines = 2, .doneMBytes = 13, .totalMBytes = 30, .fifo = 93}},
    {"a repeated last progress line counts once",
     {"Track 01:   10 of   10 MB written (fifo 100%).", "Track 01:   10 of   10 MB written (fifo 100%)."}, {},
     {.lineKind = 2, .progressLines = 2, .doneMBytes = 10}},
    {"fifo falls back to 100",
     {"Track 01:    4 of   10 MB written (fifo  80%).", "Track 01:    5 of   10 MB written."}, {},
     {.lineKind = 2, .progressLines = 2, .doneMBytes = 5}},
    {"progress of unknown size is no progress line", {"Track 01:    1 MB written (fifo 100%) [buf  98%]  15.9x."},
     {}, {}},
    {"high speed medium", {"wodim: Trying to use high speed medium on low speed writer."}, {},
     {.thrown = "Trying to use high speed medium on low speed writer."}},
};

TEST(CdrecordRules, EachRuleOnItsLines)
{
    // EXPECT rather than ASSERT, so one broken rule does not hide the results of the rows after
    // it. The name tells which row failed.
    for (const RuleCase& c : ruleCases)
        EXPECT_EQ(examine(c.lines, c.feed), c.expect) << c.name;
}

// One recording with its setup. There is no name field because the file name labels a failure.
struct FixtureCase {
    const char* file;
    Feed feed;
    Seen expect;
};

// No row names lineKind, so each recording must end on a line that is neither capacity nor
// progress. The too-big recording appears twice: its count of -58798 is stored both times, but
// only the run without overburning reports "may not fit".
const FixtureCase fixtureCases[] = {
    {"wodim-inq-V-medium.txt", {}, {.currentCode = 0x12, .unitReady = true, .trayClosedOrReady = true}},
    {"wodim-inq-V-no-medium.txt", {},
     {.currentCode = 0x12, .firstFailingCode = 0, .failingSenseKey = 2,
      .errorText = "medium not present - tray closed", .mediumAbsent = true, .trayClosedOrReady = true}},
    {"wodim-inq-V-tray-open.txt", {},
     {.currentCode = 0x12, .firstFailingCode = 0, .failingSenseKey = 2, .errorText = "medium not present - tray open",
      .mediumAbsent = true}},
    {"wodim-inq-V-becoming-ready.txt", {},
     {.currentCode = 0x12, .firstFailingCode = 0, .failingSenseKey = 2,
      .errorText = "logical unit is in process of becoming ready", .becomingReady = true}},
    {"wodim-inq.txt", {}, {}},
    {"wodim-atip-cdr.txt", {}, {.manufacturerIndex = 25}},
    {"wodim-atip-cdrw.txt", {}, {.erasable = true, .manufacturerIndex = 11}},
    {"wodim-atip-dvdplusrw.txt", {}, {}},
    {"wodim-toc.txt", {}, {}},
    {"wodim-toc-blank.txt", {},
     {.currentCode = 0x43, .firstFailingCode = 0x43, .failingSenseKey = 5, .errorText = "invalid field in cdb"}},
    {"wodim-msinfo-appendable.txt", {}, {}},
    {"wodim-msinfo-closed.txt", {},
     {.thrown = "can't read first writable address", .currentCode = 0x52, .firstFailingCode = 0x52,
      .failingSenseKey = 5, .errorText = "invalid field in cdb"}},
    {"wodim-write-tao-single.txt", {},
     {.capacityLines = 1, .progressLines = 39, .blocksTotal = 359849, .blocksCurrent = 359849,
      .blocksRemaining = 340128, .manufacturerIndex = 25, .writeSpeed = 16, .singleSession = true,
      .doneMBytes = 38, .totalMBytes = 38}},
    {"wodim-write-multi-second.txt", {},
     {.capacityLines = 1, .progressLines = 15, .blocksTotal = 359849, .blocksCurrent = 340940,
      .blocksRemaining = 333429, .erasable = true, .manufacturerIndex = 11, .writeSpeed = 16, .doneMBytes = 14,
      .totalMBytes = 14}},
    {"wodim-write-audio-dao.txt", {},
     {.capacityLines = 1, .progressLines = 12, .blocksTotal = 359849, .blocksCurrent = 359849,
      .blocksRemaining = 354951, .manufacturerIndex = 25, .writeSpeed = 16, .singleSession = true,
      .doneMBytes = 10, .totalMBytes = 10}},
    {"wodim-write-too-big.txt", {},
     {.capacityLines = 1, .blocksTotal = 359849, .blocksCurrent = 291204, .blocksRemaining = -58798,
      .manufacturerIndex = 25, .mayNotFit = true, .totalMBytes = 800, .errorText = "may not fit"}},
    {"wodim-write-too-big.txt", {.overburn = true},
     {.capacityLines = 1, .blocksTotal = 359849, .blocksCurrent = 291204, .blocksRemaining = -58798,
      .manufacturerIndex = 25, .totalMBytes = 800}},
    {"wodim-write-high-speed.txt", {},
     {.thrown = "Trying to use high speed medium on low speed writer.", .capacityLines = 1, .blocksTotal = 359849,
      .blocksCurrent = 359849, .blocksRemaining = 340128, .erasable = true, .manufacturerIndex = 11,
      .totalMBytes = 38}},
    {"wodim-write-error.txt", {},
     {.capacityLines = 1, .progressLines = 6, .blocksTotal = 359849, .blocksCurrent = 359849,
      .blocksRemaining = 340128, .manufacturerIndex = 25, .writeSpeed = 16, .singleSession = true,
      .doneMBytes = 5, .totalMBytes = 38, .currentCode = 0x2A, .firstFailingCode = 0x2A, .failingSenseKey = 3,
      .errorText = "write error"}},
    {"wodim-write-reload.txt", {}, {.thrown = "Hardware error. Try again!"}},
    {"wodim-blank-fast.txt", {}, {.erasable = true, .manufacturerIndex = 11, .writeSpeed = 32, .singleSession = true}},
    {"cdrecord-old-forms.txt", {},
     {.capacityLines = 1, .progressLines = 2, .blocksTotal = 359849, .blocksCurrent = 359849,
      .blocksRemaining = 340128, .writeSpeed = 12, .singleSession = true, .doneMBytes = 2, .totalMBytes = 650,
      .fifo = 97}},
    {"wodim-no-drive.txt", {}, {}},
    {"wodim-version.txt", {}, {}},
    {"wodim-help.txt", {}, {}},
};

TEST(CdrecordRules, RecordedOutput)
{
    for (const FixtureCase& c : fixtureCases) {
        std::vector<std::string> lines = RecordedOutput::lines(c.file);
        // An empty result would leave a fresh parser, and rows that expect {} would then pass
        // without testing anything. ASSERT ends the whole test here, so later recordings are not
        // examined.
        ASSERT_FALSE(lines.empty()) << c.file;
        EXPECT_EQ(examine(lines, c.feed), c.expect) << c.file << (c.feed.overburn ? " (overburn)" : "");
    }
}

// Lines can arrive cut (long lines come in pieces, redraws stop mid-line): every
// prefix of every recorded line is examined safely, and only the parser's own
// messages are thrown.
TEST(CdrecordRules, PrefixesOfRecordedLines)
{
    // The full list of texts the parser may throw for these recordings. A rule that throws a new
    // message needs an entry here as well as a row in the tables above.
    const std::vector<std::string> messages{"can't read first writable address", "may not fit",
                                            "restartWithoutMulti", "Hardware error. Try again!",
                                            "Trying to use high speed medium on low speed writer."};
    MediumInfo info;
    // One parser serves all recordings, so lines also meet state left by other files and by cut
    // lines. The overburn setting of the rows is not applied here, which keeps the size warning
    // active.
    Cdrecord parser("cdrecord", "1,0,0", &info);
    for (const FixtureCase& c : fixtureCases) {
        for (const std::string& line : RecordedOutput::lines(c.file)) {
            // Runs from the empty string up to and including the whole line, so a line of 10
            // characters gives 11 prefixes.
            for (size_t n = 0; n <= line.size(); ++n) {
                std::string prefix = line.substr(0, n);
                try {
                    parser.examine(prefix.c_str());
                } catch (const Exception& e) {
                    // After an accepted exception the loop simply goes on with the next prefix, so
                    // the parser must stay usable after it has thrown.
                    EXPECT_NE(std::find(messages.begin(), messages.end(), e.message().str()), messages.end())
                        << e.message().str();
                }
            }
        }
    }
}

TEST(CdrecordRules, GraceCountdownRedrawsAreOneLineEach)
{
    // Each redraw of the countdown reaches the parser as the whole line so far.
    std::vector<std::string> lines = RecordedOutput::lines("wodim-write-tao-single.txt");
    int countdown = 0;
    // With start position 0, rfind can match only at the beginning of the line, which makes this a
    // prefix test that does not search the rest.
    for (const std::string& line : lines)
        countdown += line.rfind("Last chance to quit, starting real write in", 0) == 0;
    // Redraws merged into one line would lower this count, and pieces that each repeat the opening
    // words would raise it.
    EXPECT_EQ(countdown, 5);
}

}  // namespace
