/*
 * Checks the activity log's text files, its error mail, its statistics rows and the time and name
 * helpers behind them. The fixture supplies a fixed clock, fixed settings and one sample
 * connection and medium, so whole lines can be compared character by character. A test changes the
 * settings or the sample, calls logConnection or logBurn, and then reads back the files in the
 * temporary folder and the rows kept by RecordingStatistics. The last test does this from several
 * threads at once to check that lines and statistics calls stay whole.
 */
#include "activity/ActivityLog.h"

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "activity/ActivityTime.h"
#include "activity/SafeName.h"
#include "unit/io/ProcessTestSupport.h"

namespace {

// 2024-01-31 14:55:02 UTC.
constexpr time_t connectTime = 1706712902;

// Local time is UTC here unless a test says otherwise.
class TimeZone {
public:
    // Sets TZ for the lifetime of the object. The old value is copied before setenv, which may
    // invalidate the pointer from getenv, and tzset makes the C library take up the change.
    explicit TimeZone(const char* tz)
    {
        const char* old = std::getenv("TZ");
        hadOld_ = old != nullptr;
        if (hadOld_)
            old_ = old;
        ::setenv("TZ", tz, 1);
        ::tzset();
    }
    ~TimeZone()
    {
        if (hadOld_)
            ::setenv("TZ", old_.c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }

private:
    // Tells an unset TZ from an empty one, so that the destructor restores exactly what was there.
    bool hadOld_ = false;
    std::string old_;
};

struct Row {
    std::string date, time, user;
    long long size;
    std::string result;
};

// Keeps the rows it is given and notices calls that overlap. The vector has no lock of its own, so
// the log has to make these calls one at a time; inside rises above 1 when a second call enters
// before the first has left, and overlapped then stays true.
class RecordingStatistics : public ActivityStatistics {
public:
    void addSessionRow(const String& date, const String& time, const String& user, long long sizeBytes,
                       const String& result) override
    {
        if (++inside > 1)
            overlapped = true;
        rows.push_back({date.str(), time.str(), user.str(), sizeBytes, result.str()});
        --inside;
    }
    std::vector<Row> rows;
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
};

class ActivityLogTest : public ProcessLogTest {
protected:
    // The log gets its settings and clock through callbacks that read the fixture's members, so a
    // test can change activitySettings after the log has been built, as this constructor itself
    // does with logDir.
    ActivityLogTest()
        : activity([this] { return activitySettings; }, [this] { return now; })
    {
        activitySettings.logDir = dir.path();
        activity.setStatistics(&statistics);
    }

    // The times are chosen to give distinct durations: now is 123 seconds after connecting
    // (00:02:03), the upload lasts from 10 to 70 (00:01:00) and the burn from 100 to 123
    // (00:00:23).
    ActivityConnection connection(const char* user = "alice") const
    {
        ActivityConnection c;
        c.connectTime = connectTime;
        c.userName = user;
        c.bytesReceived = 1024;
        c.sessionOpenTime = connectTime + 10;
        c.burnRequestTime = connectTime + 70;  // 00:01:00 of upload
        c.burnStartTime = connectTime + 100;
        c.clientTag = "desk";
        c.peerAddress = "10.0.0.7";
        return c;
    }

    static ActivityMedium medium()
    {
        ActivityMedium m;
        m.blocksTotal = 359847;
        m.blocksCurrent = 359847;
        m.blocksRemaining = 359547;  // 300 blocks written
        m.sectorSize = 2048;
        m.erasable = false;
        m.manufacturerIndex = 17;
        m.writeSpeed = 8;
        return m;
    }

    std::string file(const char* name) const { return dir.file(name); }

    // Members are built in this order and destroyed in reverse: the time zone is in place before
    // the log exists, and the log goes before the settings, clock and statistics it refers to.
    TimeZone utc{"UTC"};
    ActivitySettings activitySettings;
    time_t now = connectTime + 123;
    RecordingStatistics statistics;
    ActivityLog activity;
};

TEST(ActivityTimeTest, Formats)
{
    // The cases cover the epoch, the sample time and the last second of a leap day, where 86399 is
    // one second short of a full day.
    TimeZone utc("UTC");
    struct Case {
        time_t time;
        const char* compact;
        const char* minute;
        const char* readable;
    } cases[] = {
        {0, "19700101000000", "19700101_0000", "19700101 00:00:00"},
        {connectTime, "20240131145502", "20240131_1455", "20240131 14:55:02"},
        {951782400 + 86399, "20000229235959", "20000229_2359", "20000229 23:59:59"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ActivityTime::compact(c.time).str(), c.compact);
        EXPECT_EQ(ActivityTime::minute(c.time).str(), c.minute);
        EXPECT_EQ(ActivityTime::readable(c.time).str(), c.readable);
    }
}

TEST(ActivityTimeTest, FormatsUseLocalTime)
{
    // POSIX zone strings count westward, so "-2" means two hours ahead of UTC and 14:55:02 becomes
    // 16:55:02. A formatter using UTC would pass the other test but not this one.
    TimeZone east("XYZ-2");
    EXPECT_EQ(ActivityTime::readable(connectTime).str(), "20240131 16:55:02");
}

TEST(ActivityTimeTest, Durations)
{
    // Only the time within a day is shown: 86400 + 3725 seconds loses the full day, and 3725 is 1
    // hour, 2 minutes and 5 seconds.
    struct Case {
        long long seconds;
        const char* text;
    } cases[] = {
        {0, "00:00:00"}, {123, "00:02:03"}, {3600 + 61, "01:01:01"}, {86399, "23:59:59"},
        {86400, "00:00:00"}, {86400 + 3725, "01:02:05"},  // a day or more wraps
    };
    for (const Case& c : cases)
        EXPECT_EQ(ActivityTime::duration(c.seconds).str(), c.text) << c.seconds;
}

TEST(SafeNameTest, NamesStayOneFolderEntry)
{
    // Slashes become underscores, and the names "." and "..", which would mean a folder itself or
    // its parent, get one in front. An empty name becomes "_" because it would otherwise add no
    // entry at all. Other names made of dots, such as "...", are ordinary and stay.
    struct Case {
        const char* name;
        const char* safe;
    } cases[] = {
        {"alice", "alice"}, {"linux-bob-desk", "linux-bob-desk"}, {"a/b", "a_b"}, {"/etc", "_etc"},
        {".", "_."},        {"..", "_.."},                        {"", "_"},      {"../..", ".._.."},
        {"...", "..."},     {".hidden", ".hidden"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(safeName(c.name).str(), c.safe) << c.name;
    // The length 3 is given explicitly, since a plain literal would end at the NUL and the test
    // would only see "a".
    EXPECT_EQ(safeName(String(std::string("a\0b", 3))).str(), "a_b");
}

TEST_F(ActivityLogTest, ConnectsLine)
{
    // The user column is padded to 20 characters and the duration is now minus connectTime. The
    // whole file is compared, so a missing line end or an overwritten first line would fail too.
    activity.logConnection(connection());
    EXPECT_EQ(readFile(file("connects")), "20240131 14:55:02 alice                00:02:03       1024\n");
    // Appended, and a long name is not cut.
    activity.logConnection(connection("a-user-name-longer-than-twenty"));
    EXPECT_EQ(readFile(file("connects")),
              "20240131 14:55:02 alice                00:02:03       1024\n"
              "20240131 14:55:02 a-user-name-longer-than-twenty 00:02:03       1024\n");
}

TEST_F(ActivityLogTest, SessionsAndCDinfosLinesOfAFailedBurn)
{
    activity.logBurn(connection(), medium(), "S", "no medium");
    // Upload 00:01:00, burn 00:00:23, 300 blocks of 2048 bytes.
    EXPECT_EQ(readFile(file("sessions")),
              "20240131 14:55:02 alice                00:01:00 00:00:23     614400 S no_medium\n");
    // The R comes from erasable being false, and the first column is the manufacturer index. The
    // three block counts are total, current and remaining; current minus remaining gives the 300
    // blocks behind the size in the sessions line.
    EXPECT_EQ(readFile(file("CDinfos")), "17     -1   -1        unknown  R 359847 359847 359547  8 no_medium\n");
    ASSERT_EQ(statistics.rows.size(), 1u);
    const Row& row = statistics.rows[0];
    // The row holds what the line holds, so that the status page shows it the same
    // after a restart, when it reads the line back.
    EXPECT_EQ(row.date, "20240131");
    EXPECT_EQ(row.time, "14:55:02");
    EXPECT_EQ(row.user, "alice");
    EXPECT_EQ(row.size, 614400);
    EXPECT_EQ(row.result, "no_medium");
}

TEST_F(ActivityLogTest, ResultsThatWouldBreakTheLineFormat)
{
    // An erasable medium is written as RW, and an unknown manufacturer as -1.
    ActivityMedium rw = medium();
    rw.erasable = true;
    rw.manufacturerIndex = -1;
    // The user name comes from the client too.
    activity.logBurn(connection("al ice\nx"), rw, "C", "write failed\nat block 7");
    EXPECT_EQ(readFile(file("sessions")),
              "20240131 14:55:02 al_ice_x             00:01:00 00:00:23     614400 C write_failed_at_block_7\n");
    // Each character is replaced on its own, so CR and LF leave two underscores. Without this a
    // client could split one entry into two lines or shift its columns.
    activity.logConnection(connection("al ice\r\nx"));
    EXPECT_EQ(readFile(file("connects")), "20240131 14:55:02 al_ice__x            00:02:03       1024\n");
    EXPECT_EQ(readFile(file("CDinfos")),
              "-1     -1   -1        unknown RW 359847 359847 359547  8 write_failed_at_block_7\n");
}

TEST(ActivityLogSizeTest, BurnedBytes)
{
    // The expected sizes count a sector in whole 512-byte units and halve that to whole kilobytes:
    // 2352 gives 4 units, thus 2 KB or 2048 bytes, while 512 gives 1 unit and thus 0. The DVD case
    // needs 64-bit arithmetic, as 2295104 * 2048 exceeds 32 bits.
    struct Case {
        int current, remaining, sectorSize;
        long long bytes;
    } cases[] = {
        {600, 300, 2048, 614400},
        {300, 300, 2048, 0},           // nothing written
        {100, 300, 2048, 0},           // never negative
        {301, 300, 2048, 2048},
        {1, 0, 2352, 2048},            // 2352 / 512 = 4
        {1, 0, 512, 0},                // half a kilobyte rounds down
        {2295104, 0, 2048, 4700372992LL},  // a full DVD: beyond 32 bits
    };
    for (const Case& c : cases) {
        ActivityMedium m;
        m.blocksCurrent = c.current;
        m.blocksRemaining = c.remaining;
        m.sectorSize = c.sectorSize;
        EXPECT_EQ(ActivityLog::burnedBytes(m), c.bytes) << c.current << " " << c.remaining << " " << c.sectorSize;
    }
}

TEST_F(ActivityLogTest, ErrorMailOnlyForFailures)
{
    const std::string box = dir.file("mailbox");
    ::setenv("ZORVEL_TESTCHILD_MAILBOX", box.c_str(), 1);
    // The test child stands in for the mail program: it writes each argument in angle brackets and
    // then its standard input to the mailbox, which shows how the arguments were split.
    activitySettings.mailProgram = testChild();
    activitySettings.eMailOnError = "admin@example.org";

    // The mailbox is created by the first mail, so its absence proves that a successful burn sent
    // none.
    activity.logBurn(connection(), medium(), "S", "OK");
    EXPECT_FALSE(fileExists(box));

    activity.logBurn(connection(), medium(), "I", "no medium");
    // Read directly after logBurn returns, so the mail has to be complete by then. The body keeps
    // the space in "no medium", unlike the log lines, where it becomes an underscore.
    EXPECT_EQ(readFile(box), "<-s>\n<CD-Writer-Error>\n<admin@example.org>\n20240131 14:55:02 alice I no medium\n");

    // An empty address turns the mail off, so the mailbox must stay as it was. The row count of 3
    // shows that all three burns reached the statistics, mailed or not.
    activitySettings.eMailOnError = "";
    activity.logBurn(connection(), medium(), "I", "no medium");
    ::unsetenv("ZORVEL_TESTCHILD_MAILBOX");
    EXPECT_EQ(readFile(box), "<-s>\n<CD-Writer-Error>\n<admin@example.org>\n20240131 14:55:02 alice I no medium\n");
    EXPECT_EQ(statistics.rows.size(), 3u);
}

TEST_F(ActivityLogTest, AMissingMailProgramChangesNothing)
{
    activitySettings.mailProgram = "/nonexistent/mail";
    activitySettings.eMailOnError = "admin@example.org";
    activity.logBurn(connection(), medium(), "S", "no medium");
    // CDinfos must be written even though the mail program cannot be started, and logBurn must
    // return without throwing.
    EXPECT_TRUE(fileExists(file("CDinfos")));
}

TEST_F(ActivityLogTest, MissingLogFolderSkipsEverythingSilently)
{
    const std::string box = dir.file("mailbox");
    ::setenv("ZORVEL_TESTCHILD_MAILBOX", box.c_str(), 1);
    activitySettings.mailProgram = testChild();
    activitySettings.eMailOnError = "admin@example.org";
    // The mail settings are valid here, so only the missing folder can hold back the mail. The log
    // must not create the folder either, and no statistics row may appear that the files do not
    // hold.
    activitySettings.logDir = dir.file("missing");

    activity.logConnection(connection());
    activity.logBurn(connection(), medium(), "S", "no medium");
    ::unsetenv("ZORVEL_TESTCHILD_MAILBOX");
    EXPECT_FALSE(fileExists(dir.file("missing")));
    EXPECT_FALSE(fileExists(box));
    EXPECT_TRUE(statistics.rows.empty());
}

TEST_F(ActivityLogTest, SubProcessLogPathsStayInTheUsersFolder)
{
    // count is passed by reference and raised before it is used, so the first path ends in .001
    // and the caller keeps the running number. Below, 41 leads to .042, and each hostile user name
    // stays a single folder under the log folder.
    int count = 0;
    EXPECT_EQ(activity.subProcessLogPath("alice", connectTime, count).str(), dir.file("alice/20240131145502.001"));
    EXPECT_EQ(activity.subProcessLogPath("alice", connectTime, count).str(), dir.file("alice/20240131145502.002"));
    EXPECT_EQ(count, 2);
    struct Case {
        const char* user;
        const char* folder;
    } cases[] = {{"../../etc", ".._.._etc"}, {"..", "_.."}, {".", "_."}, {"a/b", "a_b"}};
    for (const Case& c : cases) {
        int n = 41;
        EXPECT_EQ(activity.subProcessLogPath(c.user, connectTime, n).str(),
                  dir.file(std::string(c.folder) + "/20240131145502.042"));
    }
}

TEST_F(ActivityLogTest, LinesFromManyThreadsNeverInterleave)
{
    const int threads = 8, each = 50;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        // t is captured by value because the loop changes it while earlier threads are still
        // running; the rest is shared by reference and outlives the joins.
        workers.emplace_back([&, t] {
            ActivityConnection c = connection(("user" + std::to_string(t)).c_str());
            for (int i = 0; i < each; ++i) {
                // Alternating results of different length make lines of different length, so a
                // mixed-up write would show.
                activity.logBurn(c, medium(), "S", i % 2 ? "OK" : "some error text");
                activity.logConnection(c);
            }
        });
    }
    for (std::thread& w : workers)
        w.join();

    // regex_match needs the whole line to fit, so a torn or joined line fails. The count below
    // catches lost or extra ones: 8 threads with 50 rounds give 400 lines in each file.
    const std::regex sessionsLine(
        "20240131 14:55:02 user[0-7]                00:01:00 00:00:23     614400 S (OK|some_error_text)");
    const std::regex cdinfosLine("17     -1   -1        unknown  R 359847 359847 359547  8 (OK|some_error_text)");
    const std::regex connectsLine("20240131 14:55:02 user[0-7]                00:02:03       1024");
    struct Case {
        const char* file;
        const std::regex& line;
    } cases[] = {{"sessions", sessionsLine}, {"CDinfos", cdinfosLine}, {"connects", connectsLine}};
    for (const Case& c : cases) {
        std::ifstream in(file(c.file));
        int n = 0;
        for (std::string line; std::getline(in, line); ++n)
            EXPECT_TRUE(std::regex_match(line, c.line)) << c.file << ": " << line;
        EXPECT_EQ(n, threads * each) << c.file;
    }
    // Read only after the joins, when no thread can still be adding rows.
    EXPECT_EQ(statistics.rows.size(), static_cast<size_t>(threads * each));
    EXPECT_FALSE(statistics.overlapped);
}

}  // namespace
