// listJobs, showJob, listManifest and checkDisc's arguments: a user sees only the
// jobs of the account that is logged in.
#include <gtest/gtest.h>

#include "ProtocolHarness.h"
#include "history/JobHistory.h"

namespace {

using Lines = std::vector<std::string>;

class HistoryCommandsTest : public ::testing::Test {
protected:
    // Fills a history through its own interface and installs it afterwards. It holds three jobs in
    // this order: a finished burn of anna with a manifest, a job of bert, and a blank job of anna
    // that is still running.
    void SetUp() override
    {
        auto history = std::make_unique<JobHistory>(harness.dir.file("history.db"));
        JobRecord job;
        job.kind = "burn";
        job.user = "anna";
        job.volumeId = "PHOTOS";
        job.requested = 1000;
        first = history->begin(job);
        JobOutcome done;
        done.state = "ok";
        done.result = "cdrecord success";
        done.bytes = 2048;
        done.ended = 1060;
        history->finish(first, done);
        Manifest manifest;
        manifest.entries.push_back({"a.txt", 3, std::string(64, 'a')});
        // The line break in this name tests the escaping in listManifest, where a name must stay
        // on one line.
        manifest.entries.push_back({"b\nc", 4, std::string(64, 'b')});
        // The last argument appears as "yes" in the manifest line of showJob.
        history->storeManifest(first, manifest, true);
        // The same record is used again with just the user changed, so bert's job differs from
        // anna's in nothing but its owner and ID.
        job.user = "bert";
        foreign = history->begin(job);
        job.user = "anna";
        job.kind = "blank";
        // finish() is not called for this job, so it stays in the state "running".
        second = history->begin(job);
        JobHistory::install(std::move(history));
    }
    // Runs before the members are destroyed, so the history is uninstalled while the temporary
    // folder with history.db still exists.
    void TearDown() override { JobHistory::install(nullptr); }

    // Sets the login state directly, which saves an accounts file and a login command. This must
    // happen before the first command is sent, while the command loop has nothing to work on.
    std::unique_ptr<ProtocolHarness::Connection> loggedIn(const char* user)
    {
        auto connection = harness.connect();
        connection->server->userName = user;
        connection->server->passwordHash = "hash";
        return connection;
    }

    ProtocolHarness harness;
    long long first = 0, foreign = 0, second = 0;
};

TEST_F(HistoryCommandsTest, AUserListsAndShowsOnlyOwnJobs)
{
    auto anna = loggedIn("anna");
    std::string id = std::to_string(first);
    // The newest job comes first, and bert's job between the two is left out. The fields are ID,
    // kind, state, request time, end time, bytes and result. The running job has "-" for its end,
    // 0 bytes and an empty result, hence the blank at the end of its line.
    EXPECT_EQ(anna->command("listJobs"),
              (Lines{"HINT " + std::to_string(second) + " blank running 1000 - 0 ", "HINT " + id + " burn ok 1000 1060 2048 cdrecord success", "OK "}));
    // The argument limits the number of jobs, counted from the newest.
    EXPECT_EQ(anna->command("listJobs 1"), (Lines{"HINT " + std::to_string(second) + " blank running 1000 - 0 ", "OK "}));
    Lines shown = anna->command("showJob " + id);
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.back(), "OK ");
    // A value that was not recorded, such as the capacity, is shown as "-".
    for (const char* line : {"HINT state ok", "HINT volume PHOTOS", "HINT ended 1060", "HINT capacity -"})
        EXPECT_NE(std::find(shown.begin(), shown.end(), line), shown.end()) << line;
    Manifest m;
    m.entries = {{"a.txt", 3, std::string(64, 'a')}, {"b\nc", 4, std::string(64, 'b')}};
    // Two entries with 3 + 4 = 7 bytes. The digest is computed from an equal manifest instead of
    // being written out here.
    EXPECT_NE(std::find(shown.begin(), shown.end(), "HINT manifest 2 7 yes " + m.sumsDigest()), shown.end());
    // A name with a line break is written as sha256sum does it: a backslash before the sum and \n
    // in the name.
    EXPECT_EQ(anna->command("listManifest " + id),
              (Lines{"HINT " + std::string(64, 'a') + "  a.txt", "HINT \\" + std::string(64, 'b') + "  b\\nc", "OK "}));

    // Another user's job gets the same answer as a number that does not exist, so the reply does
    // not reveal that the job is there.
    struct Case {
        std::string line;
        Lines reply;
    } cases[] = {
        {"showJob " + std::to_string(foreign), {"ERR no such job"}},
        {"listManifest " + std::to_string(foreign), {"ERR no such job"}},
        {"showJob 999", {"ERR no such job"}},
        {"showJob x", {"ERR missing or invalid argument"}},
        {"showJob", {"ERR missing or invalid argument"}},
        {"listJobs 0", {"ERR missing or invalid argument"}},
        {"checkDisc 1 2 3", {"ERR error in command"}},
        {"checkDisc soon", {"ERR missing or invalid argument"}},
        {"checkDisc 1 2", {"ERR missing or invalid argument"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(anna->command(c.line), c.reply) << c.line;

    auto anonymous = harness.connect();
    // The arguments are well formed, so the missing login is the one reason for the refusal.
    for (const char* line : {"listJobs", "showJob 1", "listManifest 1", "checkDisc"})
        EXPECT_EQ(anonymous->command(line), Lines{"ERR Not logged in."}) << line;
}

}  // namespace
