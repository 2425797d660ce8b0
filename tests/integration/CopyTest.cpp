// Copying the reader's master CD on the real daemon and the virtual drive.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <ostream>
#include <string>
#include <vector>

#include "DeviceTestSteps.h"

namespace {

using namespace devices;

// Gives at most count bytes from the start of the file. A shorter file gives a shorter string,
// because the buffer is cut to what read() delivered, and one that can't be opened gives "".
std::string fileBytes(const std::string& path, std::size_t count)
{
    std::ifstream in(path, std::ios::binary);
    std::string bytes(count, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(count));
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    return bytes;
}

class Copy : public ::testing::Test {
protected:
    TempDir dir{"zorvel-copy"};
    // Built from dir, so it has to stay declared after it: members are initialised in the order of
    // declaration.
    std::string image = makeMasterImage(dir);

    std::vector<std::vector<std::string>> master() { return {{"insert", reader, "CD-R", "image=" + image, "closed"}}; }
};

TEST_F(Copy, WritesTheMasterWithCdrecord)
{
    DaemonProcess daemon(options({}, master()));
    ProtocolClient client = daemon.connect();
    Lines lines = copyMaster(daemon, client);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "OK cdrecord success");
    EXPECT_TRUE(has(lines, "HINT cdrecord started"));
    EXPECT_TRUE(hasPrefix(lines, "HINT capacity "));
    EXPECT_TRUE(hasPrefix(lines, "HINT Track 01: "));
    EXPECT_TRUE(has(lines, "HINT CD was closed"));
    EXPECT_NE(daemon.output().find("<-isosize>"), std::string::npos);
    EXPECT_NE(daemon.output().find("</dev/scd1>"), std::string::npos);

    // The copy holds the master's file system, byte for byte.
    const std::string master = readFile(image);
    // The path ends at the first newline of the output. There has to be one: without it find()
    // gives npos and resize() throws.
    std::string path = daemon.vdrive({"medium-path", writer}).output;
    path.resize(path.find('\n'));
    // Only as many bytes as the image has are read, so whatever follows it on the medium doesn't
    // count, while a copy cut short differs in size and fails.
    const std::string copy = fileBytes(path, master.size());
    // Compared with == inside EXPECT_TRUE, because EXPECT_EQ would print both strings on a
    // mismatch, and the image holds more than 3 MiB.
    EXPECT_TRUE(copy == master) << "copy of " << copy.size() << " bytes differs";
    // Both trays are open for the user to take the discs.
    const std::string state = driveState(daemon);
    // The state covers the drives together, so a single closed tray is enough to fail.
    EXPECT_EQ(state.find("tray closed"), std::string::npos) << state;
    EXPECT_NE(readFile(daemon.logDir() + "/sessions").find(" C OK\n"), std::string::npos);
}

TEST_F(Copy, WritesTheMasterWithCdrdao)
{
    DaemonProcess daemon(options({"cdrdao = on"}, master()));
    ProtocolClient client = daemon.connect();
    Lines lines = copyMaster(daemon, client);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "OK cdrecord success");
    EXPECT_TRUE(hasPrefix(lines, "HINT Track 01: "));
    const std::string output = daemon.output();
    // Each argument is looked for on its own, so a failure names the missing one; their order is
    // not checked. 1,0,0 is the reader and 0,0,0 the writer.
    for (const char* argument : {"<copy>", "<--on-the-fly>", "<--source-device>", "<1,0,0>", "<--device>", "<0,0,0>"})
        EXPECT_NE(output.find(argument), std::string::npos) << argument;
}

// One way for a copy to fail. The name becomes part of the test's name, so it must be unique and
// made of letters, digits or underscores. The config lines are added to the defaults of options(),
// and fault is a complete vdrive command. The reply must start with "ERR ", since the test cuts
// off four characters to get the log entry.
struct FailureCase {
    const char* name;
    std::vector<std::string> config;
    std::vector<std::string> fault;
    std::string reply;
};

// The tool= of a fault has to be the one the config selects: cases for cdrdao switch it on, the
// others leave config empty.
const FailureCase failureCases[] = {
    {"firstWritableAddress", {}, {"fault", "first-writable", "tool=cdrecord", "on=write"},
     "ERR can't read first writable address"},
    {"reloadPrompt", {}, {"fault", "reload", "tool=cdrecord", "on=write"}, "ERR Hardware error. Try again!"},
    {"mayNotFit", {}, {"fault", "may-not-fit", "tool=cdrecord", "on=write"}, "ERR may not fit"},
    {"highSpeedMedium", {}, {"fault", "high-speed", "tool=cdrecord", "on=write"},
     "ERR Trying to use high speed medium on low speed writer."},
    {"writeError", {}, {"fault", "sense", "write", "3", "0C", "00", "tool=cdrecord"}, "ERR write error"},
    {"unexplained", {}, {"fault", "exit", "254", "tool=cdrecord", "on=write"}, "ERR unknown cdrecord error"},
    {"cdrdaoWriteError", {"cdrdao = on"}, {"fault", "sense", "write", "3", "0C", "00", "tool=cdrdao"},
     "ERR Writing failed."},
    {"cdrdaoUnexplained", {"cdrdao = on"}, {"fault", "exit", "1", "tool=cdrdao"}, "ERR unknown cdrdao error"},
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const FailureCase& c, std::ostream* out)
{
    *out << c.name;
}

// Takes over the temporary directory and master image of Copy. Each case gets a fixture of its
// own, and so a fresh image.
class CopyFailure : public Copy, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(CopyFailure, FreesBothDevicesAndIsLogged)
{
    const FailureCase& c = GetParam();
    DaemonProcess daemon(options(c.config, master()));
    // The fault is set before the copy starts and stays until expectReaderFree() clears it.
    vdrive(daemon, c.fault);
    ProtocolClient client = daemon.connect();
    Lines lines = copyMaster(daemon, client);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), c.reply);
    // The session log has the reply without "ERR " and with underscores for blanks: "ERR write
    // error" is looked for as " C write_error".
    std::string word = c.reply.substr(4);
    std::replace(word.begin(), word.end(), ' ', '_');
    EXPECT_NE(readFile(daemon.logDir() + "/sessions").find(" C " + word + "\n"), std::string::npos)
        << readFile(daemon.logDir() + "/sessions");
    // A second copy needs the writer as well as the reader, so its success shows that both were
    // released.
    expectReaderFree(daemon);
}

// The case's name replaces the index, which gives names such as
// Copy/CopyFailure.FreesBothDevicesAndIsLogged/writeError.
INSTANTIATE_TEST_SUITE_P(Copy, CopyFailure, ::testing::ValuesIn(failureCases),
                         [](const ::testing::TestParamInfo<FailureCase>& info) { return info.param.name; });

TEST(CopyRefused, WithoutCopySupportOrReader)
{
    for (bool readerPresent : {true, false}) {
        SCOPED_TRACE(readerPresent ? "copySupport off" : "no reader");
        DaemonProcess::Options setup = options(readerPresent ? std::vector<std::string>{"copySupport = off"}
                                                             : std::vector<std::string>{});
        // Without the default drives only the writer added below exists, so copying lacks its
        // source although copySupport is left alone.
        setup.defaultDrives = readerPresent;
        if (!readerPresent)
            setup.vdrive = {{"add-writer", writer, "name=/dev/sr0"}};
        DaemonProcess daemon(setup);
        ProtocolClient client = daemon.connect();
        // The whole reply is compared, not just its last line: a hint sent ahead of the refusal
        // would fail the test.
        EXPECT_EQ(client.command("burnCopy", replyTime), Lines{"ERR not supported"});
        expectWriterFree(daemon);
    }
}

}  // namespace
