#pragma once

// Steps shared by the tests of the writer and reader queues, blanking and copying on
// the virtual drive (writer 0,0,0, reader 1,0,0).

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "support/DaemonProcess.h"
#include "support/ProtocolClient.h"
#include "support/TempDir.h"

namespace devices {

using Lines = std::vector<std::string>;
using std::chrono::milliseconds;

inline constexpr milliseconds replyTime{60000};
inline const std::string writer = "0,0,0";
inline const std::string reader = "1,0,0";
inline const std::string insertMaster = "INFO Please insert the master CD into the CD-ROM drive No. 1!";

// A daemon on the virtual drive; trays stay where they are unless a case asks.
inline DaemonProcess::Options options(std::vector<std::string> config = {},
                                      std::vector<std::vector<std::string>> vdrive = {})
{
    DaemonProcess::Options options;
    options.config = {"audioCDSupport = off", "MP3decoding = off", "verify = off", "ejectOnReservation = off",
                      "ejectOnDone = off"};
    options.config.insert(options.config.end(), config.begin(), config.end());
    options.vdrive = std::move(vdrive);
    return options;
}

inline bool has(const Lines& lines, const std::string& line)
{
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

inline bool hasPrefix(const Lines& lines, const std::string& prefix)
{
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
}

// Lines up to and including the one wanted (or the final reply, or the time limit).
inline Lines readUntil(LineConnection& client, const std::string& wanted, milliseconds timeout = replyTime)
{
    Lines lines;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        auto left = std::chrono::duration_cast<milliseconds>(deadline - std::chrono::steady_clock::now());
        std::optional<std::string> line = client.readLine(left);
        if (!line)
            break;
        lines.push_back(*line);
        if (*line == wanted || LineConnection::isFinal(*line))
            break;
    }
    return lines;
}

inline void vdrive(const DaemonProcess& daemon, const std::vector<std::string>& args)
{
    DaemonProcess::CommandResult result = daemon.vdrive(args);
    ASSERT_EQ(result.status, 0) << "vdrive " << args.front() << ": " << result.output;
}

inline std::string driveState(const DaemonProcess& daemon)
{
    return daemon.vdrive({"show"}).output;
}

// A master CD in the reader: an ISO 9660 image made by mkisofs from a small tree.
inline std::string makeMasterImage(const TempDir& dir)
{
    dir.write("master/readme.txt", "the master's only file\n");
    // Some megabytes, so that the tools report their progress.
    dir.write("master/sub/data.bin", std::string(3 << 20, 'x'));
    const std::string image = dir.file("master.iso");
    const std::string command = "genisoimage -quiet -r -o " + image + " " + dir.file("master");
    EXPECT_EQ(std::system(command.c_str()), 0);
    return image;
}

// The copy command as a user does it: a blank disc goes into the writer, and the
// master into the reader when its tray has opened. The writer's disc is still
// loading then, which gives the user the moment.
inline Lines copyMaster(const DaemonProcess& daemon, LineConnection& client)
{
    vdrive(daemon, {"insert", writer, "CD-R", "ready-after=1"});
    client.sendLine("burnCopy");
    Lines lines = readUntil(client, insertMaster);
    EXPECT_TRUE(has(lines, insertMaster)) << ::testing::PrintToString(lines);
    vdrive(daemon, {"close", reader});
    Lines rest = client.readReply(replyTime);
    lines.insert(lines.end(), rest.begin(), rest.end());
    return lines;
}

// Proves that a failed command left the writer free and no queue entry behind: with
// a new medium, another connection blanks at once, without waiting in the queue.
inline void expectWriterFree(const DaemonProcess& daemon)
{
    vdrive(daemon, {"clear-faults"});
    vdrive(daemon, {"insert", writer, "CD-RW"});
    ProtocolClient next = daemon.connect();
    Lines lines = next.command("blank fast", replyTime);
    EXPECT_FALSE(hasPrefix(lines, "HINT rank")) << ::testing::PrintToString(lines);
    EXPECT_TRUE(has(lines, "HINT writer reserved")) << ::testing::PrintToString(lines);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "OK cdrecord success");
}

// The same for the reader: another connection copies the master at once.
inline void expectReaderFree(const DaemonProcess& daemon)
{
    vdrive(daemon, {"clear-faults"});
    ProtocolClient next = daemon.connect();
    Lines lines = copyMaster(daemon, next);
    EXPECT_FALSE(hasPrefix(lines, "HINT rank")) << ::testing::PrintToString(lines);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "OK cdrecord success");
}

}  // namespace devices
