// The writer-protocol front of the engine: a job's events become the client's lines,
// what the job changes comes back to the connection, and the blank command's mode.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "ProtocolHarness.h"
#include "burn/BurnJob.h"
#include "burn/JobEvents.h"
#include "lang/Exception.h"
#include "protocol/BurnCommands.h"

namespace {

using Lines = std::vector<std::string>;

// The mode is found by whole words at any place after the command: "fastest" does not count as
// "fast", and "blank x session y" still gives "session". "all" wins in "blank fast all". Without a
// known word the result is "help", also for "blankall", where no blank separates the words.
TEST(BlankMode, FromTheCommandLine)
{
    const struct {
        const char* line;
        const char* mode;
    } cases[] = {
        {"blank fast", "fast"}, {"blank all", "all"}, {"blank session", "session"}, {"blank", "help"},
        {"blank fastest", "help"}, {"blank fast all", "all"}, {"blank x session y", "session"}, {"blankall", "help"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(blankMode(c.line).str(), c.mode) << c.line;
}

// Fills in the three fields that these tests vary and leaves the others at their defaults. A test
// that needs another field, such as rank, sets it afterwards.
JobEvent makeEvent(JobEventKind kind, const char* tag, const std::string& text)
{
    JobEvent event;
    event.kind = kind;
    event.tag = tag;
    event.text = text;
    return event;
}

// A server whose command loop is not running, so that the test plays the engine.
class EngineFrontTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        int fds[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        client = LineConnection(fds[0]);
        // The server is given the bare descriptor number, and serverFd keeps the Fd object for it,
        // as the harness does for its own connections.
        serverFd = Fd(fds[1]);
        server = std::make_unique<Server>(fds[1]);
        // Takes the greeting out of the stream, so that received() returns just what a test itself
        // has caused.
        client.readReply();
        // As if a command were running: its final reply is due.
        server->openCommands = 1;
    }

    Lines received()
    {
        Lines lines;
        // There is no end marker to wait for, so the list is taken as complete once 100
        // milliseconds pass without a further line.
        while (auto line = client.readLine(std::chrono::milliseconds(100)))
            lines.push_back(*line);
        return lines;
    }

    ProtocolHarness harness;
    // A placeholder until SetUp() assigns the real end of the socketpair.
    LineConnection client{-1};
    Fd serverFd;
    std::unique_ptr<Server> server;
};

TEST_F(EngineFrontTest, EventsBecomeTheLinesOfTheProtocol)
{
    // Both rows send the same events. They differ in the two switches and so in whether the
    // CDRECORD and MKISOFS lines appear in the expected list.
    const struct {
        const char* name;
        bool showCdrecord;
        bool showMkisofs;
        Lines expected;
    } cases[] = {
        {"tool lines hidden", false, false,
         {"HINT rank 2", "INFO Please insert a CD-R(W)!", "HINT percentDone 50.000000", "Kestrify 3 MB checked",
          "OK cdrecord success"}},
        {"tool lines asked for", true, true,
         {"HINT rank 2", "INFO Please insert a CD-R(W)!", "CDRECORD Track 01: 1 of 1 MB written.",
          "MKISOFS 50.00% done", "HINT percentDone 50.000000", "Kestrify 3 MB checked", "OK cdrecord success"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Builds a new socketpair and server for the row. The finished event of the previous row
        // has used up the final reply that was due, so the old server could not serve again.
        SetUp();
        server->showCdrecord = c.showCdrecord;
        server->showMkisofs = c.showMkisofs;
        JobEvent rank = makeEvent(JobEventKind::queued, "HINT", "rank 2");
        rank.rank = 2;
        server->event(rank);
        server->event(makeEvent(JobEventKind::insertDisc, "INFO", "Please insert a CD-R(W)!"));
        // This line and the next are subject to showCdrecord and showMkisofs, selected by their
        // tags. A line with another tag, like the one sent after the progress event, passes in
        // both rows.
        server->event(makeEvent(JobEventKind::line, "CDRECORD", "Track 01: 1 of 1 MB written."));
        server->event(makeEvent(JobEventKind::line, "MKISOFS", "50.00% done"));
        server->event(makeEvent(JobEventKind::progress, "HINT", "percentDone 50.000000"));
        server->event(makeEvent(JobEventKind::line, "Kestrify", "3 MB checked"));
        // An event without a tag is for other fronts only.
        server->event(makeEvent(JobEventKind::progress, "", "percent only"));
        server->event(makeEvent(JobEventKind::finished, "OK", "cdrecord success"));
        // A command never gets two final replies.
        server->event(makeEvent(JobEventKind::finished, "OK", "cdrecord success"));
        // Comparing the whole list checks the order and also that neither the event without a tag
        // nor the second finished event produced a line.
        EXPECT_EQ(received(), c.expected);
    }
}

// After "OK burning offline" the client has its final reply while the job goes on. Whatever the
// job reports later must not reach the connection.
TEST_F(EngineFrontTest, BurningOfflineEndsWhatTheClientIsSent)
{
    server->event(makeEvent(JobEventKind::insertDisc, "INFO", "Reserved."));
    server->event(makeEvent(JobEventKind::burningOffline, "OK", "burning offline"));
    server->event(makeEvent(JobEventKind::discDetected, "HINT", "CD detected"));
    // Makes a final reply due again. Without this the finished event would be dropped for lack of
    // an open command, and the test would not show that quiet holds it back.
    ++server->openCommands;
    server->event(makeEvent(JobEventKind::finished, "OK", "cdrecord success"));
    // Errors sent outside the events have to be held back as well.
    server->sendERR("too late");
    EXPECT_EQ(received(), (Lines{"INFO Reserved.", "OK burning offline"}));
    EXPECT_TRUE(server->quiet);
}

// runJob() copies the connection's user, options and counters into a job, lets the given function
// work on it, and copies the results back. The test does this once with a job that returns and
// once with one that throws.
TEST_F(EngineFrontTest, RunJobLendsTheConnectionAndTakesBackWhatTheJobChanged)
{
    server->userName = "anna";
    server->clientTag = "tag";
    server->subProcessCount = 4;
    server->options.closeCD = false;
    server->options.copies = 2;
    // Both rounds use the same server, so changes add up from one to the next.
    for (bool fails : {false, true}) {
        SCOPED_TRACE(fails ? "failing job" : "good job");
        try {
            server->runJob("burn", [&](BurnJob& job, JobEvents& events) {
                EXPECT_EQ(job.userName.str(), "anna");
                EXPECT_EQ(job.clientTag.str(), "tag");
                EXPECT_EQ(job.connectionNumber, server->connectionNumber);
                EXPECT_EQ(job.options.copies, 2);
                // The events reach the connection through the history's recording sink.
                EXPECT_FALSE(events.cancelRequested(0));
                job.options.closeCD = true;
                job.subProcessCount += 2;
                job.burnRequestTime = 1000;
                job.burnStartTime = 1001;
                job.writerNo = 3;
                // Thrown after all the changes, so the checks below hold for the second round only
                // if a failing job's results are taken back too.
                if (fails)
                    throw Exception("write error");
            });
        } catch (const Exception& e) {
            EXPECT_EQ(e.message().str(), "write error");
        }
        EXPECT_TRUE(server->options.closeCD);
        EXPECT_EQ(server->burnRequestTime, 1000);
        EXPECT_EQ(server->burnStartTime, 1001);
        // Set back to false so that the next round has to bring the value true from its job again.
        server->options.closeCD = false;
    }
    // The count starts at 4 and both jobs add 2: 4 + 2 + 2 = 8. The failing job's processes are
    // counted as well.
    EXPECT_EQ(server->subProcessCount, 8);
}

// While a job runs, any input from the client counts as a wish to cancel. The check may look at
// the input but must not consume it, because the line still has to be read as a command
// afterwards.
TEST_F(EngineFrontTest, ClientInputCancelsAndIsLeftForTheCommandReader)
{
    EXPECT_FALSE(server->cancelRequested(20));
    client.sendLine("noop");
    EXPECT_TRUE(server->cancelRequested(2000));
    // Asking a second time gives the same answer, which shows that the first call left the line in
    // place.
    EXPECT_TRUE(server->cancelRequested(0));
    // Reads the same "noop" that caused the cancel and answers it.
    server->readCommand();
    EXPECT_EQ(received(), Lines{"OK "});
}

}  // namespace
