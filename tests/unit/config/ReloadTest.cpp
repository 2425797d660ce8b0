/*
 * Runs the configuration's reload against fake programs and checks what it fills in, what it logs
 * and which error it leaves. The first test follows a reload that passes, through program paths,
 * versions and devices. The second is driven by a table: each case changes the installation,
 * compares error and hint, then restores everything and reloads the same Config. A ReloadBed must
 * live throughout a test, since it holds the folders, the installed Config, PATH and the open log.
 */
#include "ReloadTestSupport.h"
#include "config/ToolVersionChecks.h"

#include <functional>

namespace {

TEST(Reload, ResolvesProgramsDetectsDevicesAndReadsVersions) {
    // Returns from the test before the bed is made, so without root neither PATH nor the installed
    // Config is touched.
    SKIP_UNLESS_ROOT();
    ReloadBed bed;
    bed.writeConfig({"gracetime = 5"});
    bed.reload();
    ASSERT_EQ(bed.errorMessage(), "(none)");

    Config& config = bed.config();
    const std::string bin = bed.bin();
    // With simulation = on the burning programs are looked up with "-dummy" added, while the audio
    // decoders keep their names: cdrecord becomes bin/cdrecord-dummy, sox stays bin/sox.
    const std::pair<const char*, std::string> programs[] = {
        {"cdrecordPath", bin + "/cdrecord-dummy"},  {"mkisofsPath", bin + "/mkisofs-dummy"},
        {"growisofsPath", bin + "/growisofs-dummy"}, {"DVDplusRW_formatPath", bin + "/dvd+rw-format-dummy"},
        {"mpg123Path", bin + "/mpg123"},             {"ogg123Path", bin + "/ogg123"},
        {"soxPath", bin + "/sox"},
    };
    // Read once, before the second reload, so every line looked for below comes from the first
    // one.
    std::string log = bed.log();
    for (const auto& [key, path] : programs) {
        EXPECT_EQ(config.getActiveValue(key).str(), path) << key;
        EXPECT_FALSE(config.isDefault(key)) << key;
        EXPECT_NE(log.find(std::string(" L2 ") + key + " = " + path + "\n"), std::string::npos) << key;
    }
    // These two are set by the bed as bare names, not by lines of the file. The suffix goes to
    // Kestrify but not to setScheduler.
    EXPECT_EQ(config.setSchedulerPath.str(), bin + "/setScheduler");
    EXPECT_EQ(config.verifyPath.str(), bin + "/Kestrify-dummy");
    EXPECT_EQ(config.getActiveValue("cdrdaoPath").str(), "cdrdao");  // cdrdao is off

    // The fake prints a blank after "-dvd" and two more lines; only the first line counts, without
    // that blank.
    EXPECT_EQ(config.cdrecordVersion.str(), "Cdrecord-yelling-line-to-tell-frontends-to-use-it-like-version 2.01.01a03-dvd");
    EXPECT_EQ(config.mkisofsVersion.str(), "mkisofs 2.01");
    // What really runs behind the compatibility lines, for the about page.
    EXPECT_EQ(config.cdrecordProgram.str(), "wodim 1.1.11");
    // Taken from the last line of the fake's answer, "genisoimage 1.1.11 (Linux)", without the
    // system in brackets.
    EXPECT_EQ(config.mkisofsProgram.str(), "genisoimage 1.1.11");
    EXPECT_EQ(ToolVersionChecks::growisofsVersion(config).str(), "7.1");
    EXPECT_EQ(config.mpg123Version.str(), "1.31.2");
    EXPECT_EQ(config.ogg123Version.str(), "from vorbis-tools 1.4.2");
    EXPECT_EQ(config.soxVersion.str(), "14.4.2");
    // Neither the 5 of the file nor the 9 that the dump below shows from before the read: the
    // reload itself ends at 2.
    EXPECT_EQ(config.getActiveInt("gracetime"), 2);

    // Has to stop the test on failure, as the lines below index element 0. The scan also lists
    // 1,2,0 with "*", an address without a device, which must appear in neither list.
    ASSERT_EQ(config.CDwriters, Config::DeviceList{"1,0,0"});
    EXPECT_EQ(config.writerRawDevice[0].str(), "/dev/scd0");
    // Vendor, identification and revision joined by single blanks, with their padding removed. The
    // reader below has just the identification, and its trailing blank stays.
    EXPECT_EQ(config.writerType[0].str(), "OPTIDRV DVDRW OD-4816A 1.07");
    EXPECT_TRUE(config.writerInquired[0]);
    EXPECT_EQ(config.imageFile[0].str(), bed.dir.file("spool/cdimage0.iso"));
    ASSERT_EQ(config.CDROMs, Config::DeviceList{"1,1,0"});
    EXPECT_EQ(config.readerRawDevice[0].str(), "/dev/scd1");
    EXPECT_EQ(config.readerType[0].str(), "CD-ROM CDR-5248 ");
    // The base lines say auto: 1600 MB of spool at 800 MB per session gives 2.
    EXPECT_EQ(config.maxOpenSessions, 2);

    // The dump shows the values before the file is read again.
    for (const char* line : {" L3 Config::reload() started\n", " L1 <simulation> <true>\n", " L1 <gracetime> <9>\n",
                             " L3 CDROMs = 1, writers = 1\n", " L4 setSchedulerPath = ", " L4 verifyPath = "}) {
        EXPECT_NE(log.find(line), std::string::npos) << line;
    }

    // The second reload starts from the resolved names and adds no second suffix.
    bed.reload();
    // A suffix added twice would give names such as Kestrify-dummy-dummy, which bin does not hold,
    // and the reload would report an error here.
    EXPECT_EQ(bed.errorMessage(), "(none)");
    EXPECT_EQ(config.getActiveValue("cdrecordPath").str(), bin + "/cdrecord-dummy");
    EXPECT_EQ(config.verifyPath.str(), bin + "/Kestrify-dummy");
}

// One problem of the installation, the configuration error it gives ("(none)":
// the reload passes), and the fix that lets the next reload pass.
struct ReloadCase {
    // Also becomes part of the test's name, so it must stay unique once punctuation and blanks are
    // replaced by '_'.
    const char* name;
    // Written after the base lines, so they override them.
    std::vector<std::string> lines;
    // Edits the answers of the fake programs or the bed itself; null leaves both as the bed made
    // them.
    std::function<void(ReloadBed&, FakeTools&)> change;
    std::string message;
    // Empty when the error has no hint, and also when there is no error.
    std::string hint;
};

// Lets GoogleTest print a case by its name instead of as raw bytes.
std::ostream& operator<<(std::ostream& out, const ReloadCase& c) {
    return out << c.name;
}

// The placeholders stay in until the test runs, because the folder is known only once a bed
// exists.
const std::string oggHint =
    "Try one of\n<ul>\n<li>install the vorbis-tools and/or adjust <b>ogg123Path</b> in @DIR@/etc/config</li>\n"
    "<li>set <b>audioCDSupport=off</b> in @DIR@/etc/config</li></ul>";
const std::string soxHint =
    "Try one of\n<ul>\n<li>install sox and/or adjust <b>soxPath</b> in @DIR@/etc/config</li>\n"
    "<li>set <b>audioCDSupport=off</b> in @DIR@/etc/config</li></ul>";

// Cases that combine two faults pin the order of the checks: the earlier one must be reported.
// "@NEXT@" is 24 here, the line after the 23 base lines. With simulation off no suffix is added,
// so that case names the "-dummy" programs itself; it also counts on a machine without /dev/scd0.
const ReloadCase reloadCases[] = {
    {"a bad line hides the later checks", {"speed = 4", "cdrecordPath = no-such"}, nullptr,
     "error in @DIR@/etc/config: line @NEXT@: \"speed=4\": use defaultSpeed and maxSpeed", ""},
    {"another user than the process", {"user = nobody", "group = nogroup"}, nullptr,
     "Restart Zorvel as root to set user nobody and group nogroup!", ""},
    {"no homeDir hides the program checks", {"homeDir = @DIR@/nohome", "cdrecordPath = no-such"}, nullptr,
     "homeDir @DIR@/nohome does not exist", ""},
    {"no logDir", {"logDir = @DIR@/nolog/"}, nullptr, "logDir @DIR@/nolog/ does not exist", ""},
    {"no spoolDir", {"spoolDir = @DIR@/nospool"}, nullptr, "spoolDir @DIR@/nospool does not exist", ""},
    {"cdrecord missing", {"cdrecordPath = no-such-cdrecord"}, nullptr, "Cannot find no-such-cdrecord-dummy.", ""},
    {"cdrecord with a slash is not searched", {"cdrecordPath = ./cdrecord"}, nullptr, "Cannot find ./cdrecord-dummy.",
     ""},
    {"cdrdao on and missing", {"cdrdao = on"}, nullptr, "Cannot find cdrdao-dummy.", ""},
    {"cdrdao on and present", {"cdrdao = on"},
     [](ReloadBed& bed, FakeTools&) { writeProgram(bed.dir.file("bin/cdrdao-dummy"), answerScript({})); }, "(none)",
     ""},
    {"dvd+rw-format missing", {}, [](ReloadBed&, FakeTools& t) { t.missing = {"dvd+rw-format-dummy"}; },
     "Cannot find dvd+rw-format-dummy.", ""},
    {"growisofs missing", {}, [](ReloadBed&, FakeTools& t) { t.missing = {"growisofs-dummy"}; },
     "Cannot find growisofs-dummy.", ""},
    {"mkisofs missing", {}, [](ReloadBed&, FakeTools& t) { t.missing = {"mkisofs-dummy"}; },
     "Cannot find mkisofs-dummy.", ""},
    {"setScheduler missing", {}, [](ReloadBed&, FakeTools& t) { t.missing = {"setScheduler"}; },
     "Cannot find setScheduler.", ""},
    {"verification program missing", {}, [](ReloadBed&, FakeTools& t) { t.missing = {"Kestrify-dummy"}; },
     "Cannot find Kestrify-dummy.", ""},
    {"verification program missing without verify", {"verify = off"},
     [](ReloadBed&, FakeTools& t) { t.missing = {"Kestrify-dummy"}; }, "(none)", ""},
    {"mkisofs says nothing", {}, [](ReloadBed&, FakeTools& t) { t.mkisofs = {}; }, "Cannot run mkisofs", ""},
    {"mkisofs fails", {}, [](ReloadBed&, FakeTools& t) { t.mkisofs.exit = 1; }, "Error running mkisofs -version",
     ""},
    {"mkisofs without a version line", {},
     [](ReloadBed&, FakeTools& t) { t.mkisofs.out = "warning: cannot read /root/.mkisofsrc\n"; },
     "Cannot get the version of mkisofs", ""},
    {"mkisofs version of one word", {},
     [](ReloadBed&, FakeTools& t) { t.mkisofs.out = "warning: .mkisofsrc ignored\ngenisoimage\n"; },
     "Cannot get the version of mkisofs", ""},
    {"cdrecord says nothing", {}, [](ReloadBed&, FakeTools& t) { t.cdrecordVersion = {}; }, "can't run cdrecord",
     ""},
    {"cdrecord -version fails", {}, [](ReloadBed&, FakeTools& t) { t.cdrecordVersion.exit = 255; },
     "error running cdrecord -version", ""},
    {"bad cdrecord version line", {}, [](ReloadBed&, FakeTools& t) { t.cdrecordVersion.err = "Cdrecord\n"; },
     "can't get version of cdrecord", ""},
    {"bus scan fails", {},
     [](ReloadBed&, FakeTools& t) {
         // Output on the error stream only, and exit code 255. The expected message names the
         // command that failed, not the program's own words.
         t.scanbus = {"", "wodim: No such file or directory. \nCannot open SCSI driver!\n", 255};
     },
     "error running cdrecord -scanbus", ""},
    {"no writer on the bus", {},
     [](ReloadBed&, FakeTools& t) {
         // The scan itself succeeds, but the reader is the only device left in it.
         t.scanbus.out = "scsibus1:\n\t1,1,0\t101) 'CDMAKER ' 'CD-ROM CDR-5248 ' '2.10' Removable CD-ROM\n";
     },
     "Cannot autodetect the CDwriter.", ""},
    {"configured writer not on the bus", {"CDwriters = 2,0,0"}, nullptr, "Cannot find writer 2,0,0", ""},
    {"configured reader not on the bus", {"CDROMs = 3,0,0"}, nullptr, "Cannot find reader 3,0,0", ""},
    {"inquiry fails", {}, [](ReloadBed&, FakeTools& t) { t.inquiry = {"", "wodim: No such file or directory. \n", 255}; },
     "error running cdrecord dev=1,0,0 -inq", ""},
    {"raw device missing without simulation",
     {"simulation = off", "cdrecordPath = cdrecord-dummy", "mkisofsPath = mkisofs-dummy",
      "growisofsPath = growisofs-dummy", "DVDplusRW_formatPath = dvd+rw-format-dummy"},
     nullptr, "The raw device /dev/scd0 does not exist!", ""},
    {"mpg123 says nothing", {}, [](ReloadBed&, FakeTools& t) { t.mpg123 = {}; }, "cannot run mpg123 (@BIN@/mpg123)",
     ""},
    {"mpg123 not needed without MP3 decoding", {"MP3decoding = off"},
     [](ReloadBed&, FakeTools& t) { t.missing = {"mpg123"}; }, "(none)", ""},
    {"ogg123 says nothing", {}, [](ReloadBed&, FakeTools& t) { t.ogg123 = {}; }, "Cannot run ogg123 (@BIN@/ogg123)",
     oggHint},
    {"ogg123 release candidate", {},
     [](ReloadBed&, FakeTools& t) { t.ogg123.err = "ogg123 from vorbis-tools 1.0rc3\n"; },
     "ogg123 from vorbis-tools 1.0rc3 does not work with Quenlar. Get 1.0!", ""},
    {"sox says nothing", {}, [](ReloadBed&, FakeTools& t) { t.sox = {}; }, "Cannot run sox (@BIN@/sox)", soxHint},
    {"decoders not run without audio CDs", {"audioCDSupport = off"},
     [](ReloadBed&, FakeTools& t) {
         // Either answer would fail the reload if it were looked at, so passing shows that both
         // are ignored.
         t.ogg123.err = "ogg123 from vorbis-tools 1.0rc3\n";
         t.sox = {};
     },
     "(none)", ""},
    {"no room for a session", {"maxMBytesPerSession = 0"}, nullptr,
     "No room for a session: maxMBytesInSpoolDir = 1600, maxMBytesPerSession = 0",
     "Try\n<ul>\n<li>raise <b>maxMBytesInSpoolDir</b> or <b>maxMBytesPerSession</b> in @DIR@/etc/config</li></ul>"},
};

class ReloadFailure : public testing::TestWithParam<ReloadCase> {};

TEST_P(ReloadFailure, IsReportedAndClearedByTheNextReloadOnceFixed) {
    SKIP_UNLESS_ROOT();
    const ReloadCase& c = GetParam();
    ReloadBed bed;
    std::vector<std::string> lines;
    // The case's lines may name the bed's folder, so they are expanded before they are written.
    for (const std::string& line : c.lines) {
        lines.push_back(bed.expand(line));
    }
    bed.writeConfig(lines);
    FakeTools tools;
    // An empty function must not be called. The bed's constructor has already written the default
    // programs, so they are rewritten only after a change.
    if (c.change) {
        c.change(bed, tools);
        bed.writeTools(tools);
    }
    bed.reload();
    EXPECT_EQ(bed.errorMessage(), bed.expand(c.message));
    EXPECT_EQ(bed.errorHint(), bed.expand(c.hint));
    // rfind from position 0 matches at the start only. Passing cases and errors in the file's
    // lines are left out; every other message must also be in the log at L1.
    if (c.message != "(none)" && c.message.rfind("error in ", 0) != 0) {
        EXPECT_NE(bed.log().find(" L1 " + bed.expand(c.message) + "\n"), std::string::npos);
    }

    // Back to the base lines alone, read by the same Config, so an error kept from the first
    // reload would show up.
    bed.writeConfig({});
    // Default answers with nothing missing also bring back the programs that the case removed. A
    // cdrdao-dummy added by a case stays, but cdrdao is off again.
    bed.writeTools(FakeTools());
    bed.reload();
    EXPECT_EQ(bed.errorMessage(), "(none)");
}

// GoogleTest accepts only letters, digits and '_' here: "dvd+rw-format missing" becomes
// "dvd_rw_format_missing".
INSTANTIATE_TEST_SUITE_P(Cases, ReloadFailure, testing::ValuesIn(reloadCases),
                         [](const testing::TestParamInfo<ReloadCase>& info) {
                             std::string name;
                             for (const char* p = info.param.name; *p != '\0'; ++p) {
                                 // The cast is needed because isalnum is undefined for negative
                                 // char values.
                                 name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             }
                             return name;
                         });

}  // namespace
