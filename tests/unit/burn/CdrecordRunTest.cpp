// The parsers on running programs: lines read through Process, the device argument,
// the configuration they are built from, and a child stopped before it could write.
#include <gtest/gtest.h>

#include <unistd.h>

#include <csignal>
#include <functional>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "unit/io/ProcessTestSupport.h"
#include "support/TempDir.h"
#include "support/ThrownMessage.h"
#include "burn/Cdrdao.h"
#include "burn/Cdrecord.h"
#include "burn/CdrecordCommand.h"
#include "config/ToolProbes.h"
#include "config/Config.h"
#include "fixtures/RecordedOutput.h"
#include "lang/Exception.h"

namespace {

// A configuration in a temporary folder, installed while the test runs.
class InstalledConfig {
public:
    explicit InstalledConfig(const std::string& lines)
    {
        dir.write("etc/config", "logDir = " + dir.makeDir("log") + "\n" + lines);
        Config::install(std::make_unique<Config>(String(dir.file("etc/config"))));
    }
    ~InstalledConfig() { Config::install(nullptr); }

    TempDir dir;
};

TEST(CdrecordRun, BuiltOnTheConfiguredProgramAndWriter)
{
    std::string yes = onPath("yes");
    if (yes.empty())
        GTEST_SKIP() << "no yes program";
    InstalledConfig config("cdrecordPath = " + yes + "\ncdrdaoPath = " + yes + "\nCDwriters = 1,0,0;2,1,0\n");
    ASSERT_FALSE(Config::get().hasError()) << Config::get().error()->message().str();

    // yes repeats its arguments, so the first line shows what the program was given.
    MediumInfo info;
    Cdrecord second(1, &info);
    second.start();
    const char* line = second.readLine(10);
    ASSERT_NE(line, nullptr);
    EXPECT_STREQ(line, "dev=2,1,0");

    Cdrdao cdrdao(&info);
    cdrdao.addArg("copy");
    cdrdao.start();
    line = cdrdao.readLine(10);
    ASSERT_NE(line, nullptr);
    EXPECT_STREQ(line, "copy");

    EXPECT_EQ(messageOf([] { Cdrecord(2, nullptr); }), "internal error: no writer 2");
    EXPECT_EQ(messageOf([] { Cdrecord(-1, nullptr); }), "internal error: no writer -1");
}

TEST(CdrecordRun, LastChanceTerminatesTheChildBeforeItWrites)
{
    std::string yes = onPath("yes");
    if (yes.empty())
        GTEST_SKIP() << "no yes program";
    // A multi-session write on a disc with no room left for another session; the
    // child keeps printing the last-chance line until it is stopped.
    MediumInfo info;
    info.singleSession = false;
    info.blocksRemaining = 11249;
    Cdrecord cdrecord(yes, "Last chance to quit", &info);
    cdrecord.start();
    EXPECT_EQ(messageOf([&] { cdrecord.readLine(10); }), "restartWithoutMulti");
    EXPECT_EQ(cdrecord.getResult(), 1000 + SIGTERM);
}

TEST(CdrecordRun, RecordedWriteThroughAPipe)
{
    std::string cat = onPath("cat");
    if (cat.empty())
        GTEST_SKIP() << "no cat program";
    // cat opens its argument "dev=/out" relative to the working directory: the
    // recorded output then arrives through a real pipe with its redraws.
    TempDir dir;
    dir.write("dev=/out", RecordedOutput::bytes("wodim-write-tao-single.txt"));
    MediumInfo info;
    Cdrecord cdrecord(cat, "/out", &info);
    cdrecord.start(String(dir.path()));
    int progress = 0;
    std::vector<std::pair<int, int>> seen;
    while (cdrecord.readLine(10) != nullptr) {
        if (cdrecord.lineKind() == Cdrecord::progressLine) {
            ++progress;
            seen.emplace_back(cdrecord.progressMBytes().doneMBytes, cdrecord.progressMBytes().totalMBytes);
        }
    }
    EXPECT_EQ(cdrecord.getResult(), 0);
    EXPECT_EQ(progress, 39);
    ASSERT_EQ(seen.size(), 39u);
    EXPECT_EQ(seen.front(), std::make_pair(0, 38));
    EXPECT_EQ(seen[19], std::make_pair(19, 38));
    EXPECT_EQ(seen.back(), std::make_pair(38, 38));
    EXPECT_EQ(info.blocksRemaining, 340128);
    EXPECT_TRUE(info.singleSession);
    EXPECT_EQ(cdrecord.errorText(), String());
}

TEST(CdrecordRun, RecordedCdrdaoCopyThroughAPipe)
{
    std::string cat = onPath("cat");
    if (cat.empty())
        GTEST_SKIP() << "no cat program";
    TempDir dir;
    std::string file = dir.write("copy", RecordedOutput::bytes("cdrdao-copy.txt"));
    MediumInfo info;
    Cdrdao cdrdao(cat, &info);
    cdrdao.addArg(String(file));
    cdrdao.start();
    std::vector<int> written;
    while (cdrdao.readLine(10) != nullptr) {
        if (cdrdao.lineKind() == Cdrdao::progressLine)
            written.push_back(cdrdao.writtenMBytes());
    }
    EXPECT_EQ(cdrdao.getResult(), 0);
    EXPECT_EQ(written, (std::vector<int>{1, 44, 45, 87, 88, 136}));
    EXPECT_EQ(cdrdao.totalMBytes(), 136);
    EXPECT_TRUE(info.dataTrack);
}

// The installed wodim, without a drive: what it prints on standard error reaches the
// parser, and nothing in it is taken for a failing command.
TEST(CdrecordRun, InstalledWodimWithoutADrive)
{
    std::string wodim = onPath("wodim");
    if (wodim.empty())
        GTEST_SKIP() << "wodim is not installed";

    Process version{String(wodim)};
    CdrecordProbe::version().addTo(version);
    version.start();
    const char* first = version.readLine(30);
    ASSERT_NE(first, nullptr);
    EXPECT_FALSE(CdrecordProbe::versionText(first).isEmpty()) << first;
    while (version.readLine(30) != nullptr) {
    }
    EXPECT_EQ(version.getResult(), 0);

    Process help{String(wodim)};
    CdrecordProbe::help().addTo(help);
    help.start();
    int gracetime = 0;
    while (const char* line = help.readLine(30))
        gracetime += CdrecordProbe::offersGracetime(line);
    EXPECT_EQ(gracetime, 1);
    EXPECT_EQ(help.getResult(), 0);

    MediumInfo info;
    Cdrecord inquiry(String(wodim), "/dev/zorvel-no-such-drive", &info);
    CdrecordCommand::mediumInquiry().addTo(inquiry);
    inquiry.start();
    bool cannotOpen = false;
    while (const char* line = inquiry.readLine(30))
        cannotOpen = cannotOpen || std::string(line).find("Cannot open SCSI driver") != std::string::npos;
    EXPECT_TRUE(cannotOpen);
    EXPECT_NE(inquiry.getResult(), 0);
    EXPECT_FALSE(inquiry.unitReady());
    EXPECT_FALSE(inquiry.trayClosedOrReady());
    EXPECT_EQ(inquiry.firstFailingCode(), -1);
    EXPECT_EQ(inquiry.errorText(), String());
}

}  // namespace
