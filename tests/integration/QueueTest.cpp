// Several connections asking for one writer, on the real daemon and the virtual drive.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DeviceTestSteps.h"

namespace {

using namespace devices;

// The first connection's blank holds the writer for a while.
DaemonProcess::Options oneBusyWriter(const char* stalls)
{
    // stalls is the number of blanking runs that are held up: with "2" the first two are slow,
    // with "1" just the holder's.
    return options({}, {{"insert", writer, "CD-RW"}, {"fault", "stall", "3", "tool=cdrecord", "on=blank", "times=" + std::string(stalls)}});
}

TEST(WriterQueue, ConnectionsTakeTheWriterInTurn)
{
    DaemonProcess daemon(oneBusyWriter("2"));
    ProtocolClient first = daemon.connect();
    ProtocolClient second = daemon.connect();
    ProtocolClient third = daemon.connect();

    first.sendLine("blank fast");
    // The next command is sent after this hint, when the writer is certainly taken. Waiting for
    // each rank in the same way fixes the order of the queue without any sleeping.
    EXPECT_TRUE(has(readUntil(first, "HINT cdrecord started"), "HINT cdrecord started"));
    second.sendLine("blank fast");
    EXPECT_EQ(readUntil(second, "HINT rank 1"), Lines{"HINT rank 1"});
    third.sendLine("blank fast");
    EXPECT_EQ(readUntil(third, "HINT rank 2"), Lines{"HINT rank 2"});

    Lines firstRest = first.readReply(replyTime);
    ASSERT_FALSE(firstRest.empty());
    EXPECT_EQ(firstRest.back(), "OK cdrecord success");
    // The second starts when the first ends; the third moves up.
    Lines secondRest = second.readReply(replyTime);
    EXPECT_TRUE(has(secondRest, "HINT writer reserved")) << ::testing::PrintToString(secondRest);
    // The second was already at rank 1, so it goes straight to the reservation without another
    // rank hint.
    EXPECT_FALSE(hasPrefix(secondRest, "HINT rank"));
    EXPECT_EQ(secondRest.back(), "OK cdrecord success");
    Lines thirdRest = third.readReply(replyTime);
    // front() and back() need a list that is not empty, and the rank hint and the final line are
    // two separate lines.
    ASSERT_GE(thirdRest.size(), 2u);
    EXPECT_EQ(thirdRest.front(), "HINT rank 1");
    // The third moves from rank 2 to rank 1 once, and that position must not be announced again
    // while it waits.
    EXPECT_EQ(std::count(thirdRest.begin(), thirdRest.end(), "HINT rank 1"), 1);
    EXPECT_EQ(thirdRest.back(), "OK cdrecord success");
}

TEST(WriterQueue, InputWhileWaitingCancelsAndIsReadAsACommand)
{
    DaemonProcess daemon(oneBusyWriter("1"));
    ProtocolClient holder = daemon.connect();
    ProtocolClient waiter = daemon.connect();
    ProtocolClient later = daemon.connect();

    holder.sendLine("blank fast");
    readUntil(holder, "HINT cdrecord started");
    waiter.sendLine("blank fast");
    EXPECT_EQ(readUntil(waiter, "HINT rank 1"), Lines{"HINT rank 1"});
    // This one line does two things: it ends the waiting, which gives the ERR reply, and is then
    // carried out as a command, which gives the OK. Both replies have to be read.
    waiter.sendLine("noop");
    EXPECT_EQ(waiter.readReply(replyTime), Lines{"ERR waiting for writer cancelled"});
    EXPECT_EQ(waiter.readReply(replyTime), Lines{"OK "});
    // The cancelled connection left the queue: the next one is right behind the holder.
    later.sendLine("blank fast");
    // If the cancelled connection were still queued, this one would be told rank 2.
    EXPECT_EQ(readUntil(later, "HINT rank 1"), Lines{"HINT rank 1"});
    EXPECT_EQ(holder.readReply(replyTime).back(), "OK cdrecord success");
    EXPECT_EQ(later.readReply(replyTime).back(), "OK cdrecord success");
}

TEST(ReaderQueue, InputWhileWaitingForTheReaderCancels)
{
    TempDir dir("zorvel-copy");
    const std::string image = makeMasterImage(dir);
    DaemonProcess daemon(options({}, {{"insert", reader, "CD-R", "image=" + image, "closed"},
                                      {"fault", "stall", "2", "tool=cdrecord", "on=write"}}));
    ProtocolClient holder = daemon.connect();
    ProtocolClient waiter = daemon.connect();
    // The blank goes into the writer and the master stays in the reader, so the copy uses both
    // drives.
    vdrive(daemon, {"insert", writer, "CD-R", "ready-after=1"});
    holder.sendLine("burnCopy");
    // The holder is asked for the master first; closing the reader's tray from outside answers
    // that.
    readUntil(holder, insertMaster);
    vdrive(daemon, {"close", reader});
    // By now the copy is being written while the reader is still held, so the next burnCopy has to
    // wait for the reader.
    readUntil(holder, "HINT cdrecord started");

    waiter.sendLine("burnCopy");
    EXPECT_EQ(readUntil(waiter, "HINT rank 1"), Lines{"HINT rank 1"});
    waiter.sendLine("noop");
    EXPECT_EQ(waiter.readReply(replyTime), Lines{"ERR waiting for reader cancelled"});
    EXPECT_EQ(waiter.readReply(replyTime), Lines{"OK "});
    EXPECT_EQ(holder.readReply(replyTime).back(), "OK cdrecord success");
    // Neither the finished copy nor the cancelled wait may leave the writer reserved.
    expectWriterFree(daemon);
}

}  // namespace
