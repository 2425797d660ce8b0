// The configuration reload of the real daemon on the virtual drive: a clean start,
// and the configuration error of each broken piece of the installation.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/DaemonProcess.h"
#include "support/TempDir.h"

namespace {

bool exists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

// The daemon runs the helpers from /usr/bin; the test command installs them.
std::string missingHelper() {
    // The helpers are looked up in the order given and the first absent one is named. An empty
    // result means both are present, which the tests check with empty() before they go on, so a
    // machine without the helpers skips instead of failing.
    for (const char* path : {"/usr/bin/setScheduler", "/usr/bin/Kestrify-dummy"}) {
        if (!exists(path)) {
            return std::string(path) + " is missing: run cmake --install <build> --prefix /usr --component helpers";
        }
    }
    return "";
}

// Logged by start-up once the services run, that is without a configuration error.
const char* const servicesStarted = "CD-writer used: \"";

// Takes one snapshot of the log after start-up has finished and checks it for the programs and
// drives that were found.
TEST(ReloadOnTheVirtualDrive, StartsCleanWithResolvedProgramsAndTheWriterDescribedByItsInquiry) {
    std::string missing = missingHelper();
    if (!missing.empty()) {
        GTEST_SKIP() << missing;
    }
    DaemonProcess::Options options;
    // Without the default drives the bus holds just the two added below, so the addresses and
    // inquiry strings expected in the log can have no other source.
    options.defaultDrives = false;
    options.vdrive = {{"add-writer", "0,0,0", "vendor=BURNCO", "model=DVDRW BX-22", "revision=2.0A"},
                      {"add-reader", "1,0,0", "vendor=CDMAKER", "model=CD-ROM CDR-5248", "revision=2.10"}};
    DaemonProcess daemon(options);
    ASSERT_TRUE(daemon.waitForOutput(std::string(servicesStarted) + "0,0,0\"", std::chrono::seconds(30)))
        << daemon.output();
    std::string output = daemon.output();
    const std::string bin = DaemonProcess::binDir();
    for (const std::string& line :
         {"cdrecordPath = " + bin + "/cdrecord-dummy", "mkisofsPath = " + bin + "/mkisofs-dummy",
          "growisofsPath = " + bin + "/growisofs-dummy", "DVDplusRW_formatPath = " + bin + "/dvd+rw-format-dummy"}) {
        // The level in front and the newline behind make this a match of the whole value: a path
        // that merely begins with the expected one would fail.
        EXPECT_NE(output.find(" L2 " + line + "\n"), std::string::npos) << line;
    }
    // For these three the place of installation is left open. A value that starts with a slash is
    // enough to show that the name was resolved to an absolute path.
    for (const char* key : {"mpg123Path = /", "ogg123Path = /", "soxPath = /"}) {
        EXPECT_NE(output.find(std::string(" L2 ") + key), std::string::npos) << key;
    }
    // The type is the vendor, model and revision of the inquiry joined by single spaces: BURNCO,
    // DVDRW BX-22 and 2.0A give "BURNCO DVDRW BX-22 2.0A".
    EXPECT_NE(output.find(" L3 writer = 0,0,0, writerType = BURNCO DVDRW BX-22 2.0A\n"), std::string::npos);
    EXPECT_NE(output.find(" L3 reader = 1,0,0, readerRawDevice = /dev/scd1\n"), std::string::npos);
}

// One broken piece: whether the virtual drive has its default writer and reader,
// further vdrive commands, extra configuration lines, fake programs put first on
// PATH (name and shell script), and the error logged.
struct BrokenCase {
    // Serves as the printed form of the case and, with other characters turned into underscores,
    // as part of the test name. It must stay unique after that replacement, because GoogleTest
    // rejects duplicate names.
    const char* name;
    bool defaultDrives;
    std::vector<std::vector<std::string>> drive;
    std::vector<std::string> config;
    // When this is empty, PATH is left as it is.
    std::vector<std::pair<std::string, std::string>> programs;
    // The complete text of the log line after its level: the test puts " L1 " in front and a
    // newline behind.
    std::string message;
};

// GoogleTest prints a parameter through this operator. Without it a failure would show the bytes
// of the struct.
std::ostream& operator<<(std::ostream& out, const BrokenCase& c) {
    return out << c.name;
}

// Each row is meant to break one thing while its other fields keep the installation working, so
// that the message has a single cause. The first row sets no-such-cdrecord but expects
// no-such-cdrecord-dummy in the message, while the row with simulation off spells out the -dummy
// names itself.
const BrokenCase brokenCases[] = {
    {"a missing program", true, {}, {"cdrecordPath = no-such-cdrecord"}, {}, "Cannot find no-such-cdrecord-dummy."},
    {"mkisofs says nothing", true, {}, {}, {{"mkisofs-dummy", "#!/bin/sh\nexit 0\n"}}, "Cannot run mkisofs"},
    {"a bad cdrecord version line", true, {}, {}, {{"cdrecord-dummy", "#!/bin/sh\necho Cdrecord >&2\n"}},
     "can't get version of cdrecord"},
    {"ogg123 release candidate", true, {}, {},
     {{"ogg123", "#!/bin/sh\necho 'ogg123 from vorbis-tools 1.0rc3' >&2\n"}},
     "ogg123 from vorbis-tools 1.0rc3 does not work with Quenlar. Get 1.0!"},
    {"no drive answers the bus scan", false, {}, {}, {}, "error running cdrecord -scanbus"},
    {"no writer on the bus", false, {{"add-reader", "1,0,0"}}, {}, {}, "Cannot autodetect the CDwriter."},
    {"a configured writer the scan does not report", true, {}, {"CDwriters = 2,0,0"}, {},
     "Cannot find writer 2,0,0"},
    {"the inquiry fails", true, {{"fault", "exit", "255", "tool=cdrecord", "on=inq", "persistent"}}, {}, {},
     "error running cdrecord dev=0,0,0 -inq"},
    {"a missing raw device without simulation", true, {},
     {"simulation = off", "cdrecordPath = cdrecord-dummy", "mkisofsPath = mkisofs-dummy",
      "growisofsPath = growisofs-dummy", "DVDplusRW_formatPath = dvd+rw-format-dummy", "verify = off"},
     {}, "The raw device /dev/scd0 does not exist!"},
};

class ReloadOnTheVirtualDriveFails : public testing::TestWithParam<BrokenCase> {};

TEST_P(ReloadOnTheVirtualDriveFails, WithTheMessageOfTheBrokenPiece) {
    const BrokenCase& c = GetParam();
    std::string missing = missingHelper();
    if (!missing.empty()) {
        GTEST_SKIP() << missing;
    }
    // The error can appear only where the device is absent, so a machine that has a real one skips
    // this case. The other cases have messages without that path and run everywhere.
    if (c.message.find("/dev/scd0") != std::string::npos && exists("/dev/scd0")) {
        GTEST_SKIP() << "this machine has a /dev/scd0";
    }
    // Declared before the daemon and therefore destroyed after it, so the directory on the
    // daemon's PATH outlives the process that uses it.
    TempDir fakes("zorvel-fakes");
    for (const auto& [name, script] : c.programs) {
        // The scripts need the execute bits, or a search along PATH would pass over them.
        fakes.write(name, script, 0755);
    }
    DaemonProcess::Options options;
    options.defaultDrives = c.defaultDrives;
    options.vdrive = c.drive;
    options.config = c.config;
    if (!c.programs.empty()) {
        options.extraPath = fakes.path();
    }
    DaemonProcess daemon(options);
    EXPECT_TRUE(daemon.waitForOutput(" L1 " + c.message + "\n", std::chrono::seconds(30))) << daemon.output();
    // Checked after the error line has been waited for, so start-up has already reached the broken
    // piece when the log is searched for a sign of running services.
    EXPECT_EQ(daemon.output().find(servicesStarted), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Cases, ReloadOnTheVirtualDriveFails, testing::ValuesIn(brokenCases),
                         [](const testing::TestParamInfo<BrokenCase>& info) {
                             std::string name;
                             // GoogleTest accepts letters, digits and underscores in these names:
                             // "a missing program" becomes "a_missing_program". The cast is needed
                             // because isalnum is undefined for negative char values.
                             for (const char* p = info.param.name; *p != '\0'; ++p) {
                                 name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             }
                             return name;
                         });

}  // namespace
