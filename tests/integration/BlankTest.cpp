// Blanking on the real daemon and the virtual drive: the modes, every failure, and
// the writer free again after each.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "DeviceTestSteps.h"

namespace {

using namespace devices;

TEST(Blank, ErasesARewritableDisc)
{
    for (const char* mode : {"all", "fast"}) {
        SCOPED_TRACE(mode);
        DaemonProcess daemon(options({"ejectOnDone = on"}, {{"insert", writer, "CD-RW", "sessions=2"}}));
        ASSERT_EQ(driveState(daemon).find("blank,"), std::string::npos);
        ProtocolClient client = daemon.connect();
        Lines lines = client.command(std::string("blank ") + mode, replyTime);
        ASSERT_GE(lines.size(), 4u);
        EXPECT_EQ(Lines(lines.end() - 4, lines.end()), (Lines{"HINT CD detected", "HINT cdrecord started",
                                                             "HINT percentDone 100.000000", "OK cdrecord success"}));
        const std::string state = driveState(daemon);
        EXPECT_NE(state.find("medium CD-RW, 359849 blocks, blank,"), std::string::npos) << state;
        // ejectOnDone
        EXPECT_NE(state.find("tray open"), std::string::npos) << state;
    }
}

struct FailureCase {
    const char* name;
    std::vector<std::string> config;
    std::vector<std::vector<std::string>> vdrive;
    std::string command;
    std::string reply;
};

const FailureCase failureCases[] = {
    {"writeOnce", {}, {{"insert", writer, "CD-R"}}, "blank fast", "ERR cannot write medium - incompatible format"},
    {"driveFailure", {}, {{"insert", writer, "CD-RW"}, {"fault", "sense", "blank", "4", "44", "00", "internal target failure"}},
     "blank all", "ERR internal target failure"},
    {"unexplained", {}, {{"insert", writer, "CD-RW"}, {"fault", "exit", "255", "tool=cdrecord", "on=blank"}}, "blank all",
     "ERR unknown cdrecord error"},
    {"crashed", {}, {{"insert", writer, "CD-RW"}, {"fault", "crash", "tool=cdrecord", "on=blank"}}, "blank fast",
     "ERR cdrecord ended by signal 11"},
    // Without a mode cdrecord only lists the modes.
    {"noMode", {}, {{"insert", writer, "CD-RW"}}, "blank", "ERR unknown cdrecord error"},
    {"reservationTimeout", {"waitForCD = 0"}, {}, "blank fast", "ERR reservation timeout"},
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const FailureCase& c, std::ostream* out)
{
    *out << c.name;
}

class BlankFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(BlankFailure, FreesTheWriter)
{
    const FailureCase& c = GetParam();
    DaemonProcess daemon(options(c.config, c.vdrive));
    ProtocolClient client = daemon.connect();
    Lines lines = client.command(c.command, replyTime);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), c.reply);
    expectWriterFree(daemon);
}

INSTANTIATE_TEST_SUITE_P(Blank, BlankFailure, ::testing::ValuesIn(failureCases),
                         [](const ::testing::TestParamInfo<FailureCase>& info) { return info.param.name; });

// The one test of the reservation's polling: input cancels the wait for a medium (and
// is then read as a command), and a medium put in later is found.
TEST(Blank, ReservationWaitsForAMedium)
{
    DaemonProcess daemon(options());
    ProtocolClient client = daemon.connect();
    client.sendLine("blank fast");
    EXPECT_TRUE(has(readUntil(client, "HINT writer reserved"), "HINT writer reserved"));
    client.sendLine("noop");
    EXPECT_EQ(client.readReply(replyTime), Lines{"ERR reservation cancelled"});
    EXPECT_EQ(client.readReply(replyTime), Lines{"OK "});
    // The tray that the inquiry opened for the user was closed again.
    EXPECT_NE(driveState(daemon).find("tray closed"), std::string::npos);

    client.sendLine("blank fast");
    EXPECT_TRUE(has(readUntil(client, "HINT writer reserved"), "HINT writer reserved"));
    vdrive(daemon, {"insert", writer, "CD-RW", "sessions=1"});
    Lines lines = client.readReply(replyTime);
    EXPECT_TRUE(has(lines, "HINT CD detected")) << ::testing::PrintToString(lines);
    EXPECT_EQ(lines.back(), "OK cdrecord success");
}

}  // namespace
