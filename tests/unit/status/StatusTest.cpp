/*
 * Compares the HTML fragments that Status renders with strings built by hand, cell by cell. The
 * fixture gives a test its own temporary directory, a Config read from a file there, a fixed clock
 * and freshly reset device tables. A test then changes Config fields, device states, the writer
 * queue, the job history or the sessions log and renders again. Those objects are reached through
 * static accessors and outlive a single test, so state that SetUp does not replace has to be put
 * back by the test itself.
 */
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "burn/DeviceStatus.h"
#include "config/Config.h"
#include "history/JobHistory.h"
#include "io/WaitQueue.h"
#include "lang/Exception.h"
#include "protocol/Server.h"
#include "spool/Store.h"
#include "status/Status.h"
#include "support/TempDir.h"

namespace {

// Opens a cell and leaves it open, so that a test can also match the start of a cell whose full
// content it cannot know, such as the waiting time in the queue rows.
const std::string cell = "<td bgcolor=\"<i18n>colorTableCellBackground</i18n>\">";
// The same colour value on its own, for cells that have an align attribute in front of bgcolor.
const std::string color = "\"<i18n>colorTableCellBackground</i18n>\"";
const std::string sessionsHeader =
    "<tr bgcolor=\"<i18n>colorTableHeaderBackground</i18n>\">\n<th><i18n>No</i18n></th><th><i18n>Date</i18n></th>"
    "<th><i18n>Time</i18n></th><th><i18n>User</i18n></th><th><i18n>Size</i18n></th><th><i18n>Result</i18n></th>\n"
    "</tr>\n";

std::string td(const std::string& content) { return cell + content + "</td>"; }

// The arguments go in unchanged: a caller passes text that is already escaped, which is how the
// tests state the escaping they expect. The user and size cells are spelled out because td() has
// no place for their align attribute.
std::string row(int number, const std::string& date, const std::string& time, const std::string& user,
                const std::string& size, const std::string& result)
{
    return "<tr>" + td(std::to_string(number)) + td(date) + td(time) + "<td align=\"center\" bgcolor=" + color + ">" +
           user + "</td><td align=\"right\" bgcolor=" + color + ">" + size + "</td>" + td(result) + "</tr>\n";
}

class StatusTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir.makeDir("log");
        // Eight writers are a fact the tests build on: WriterRows fills one writer per case, the
        // queue test expects the ninth entry to be the first that waits, and the drive health test
        // relies on 0,1,0 being the second in the list.
        dir.write("config", "logDir = " + dir.file("log") + "\nCDwriters = 0,0,0;0,1,0;0,2,0;0,3,0;0,4,0;0,5,0;0,6,0;0,7,0\n");
        Config::install(std::make_unique<Config>(String(dir.file("config"))));
        // The clock reads the member on each call, so times given relative to now come out
        // exactly, without depending on how fast the test runs.
        status.setClock([this] { return now; });
        DeviceTable::writers().resetAll();
        DeviceTable::readers().resetAll();
    }
    void TearDown() override
    {
        // Resets once more after the test, so that the states and holders it set do not reach
        // tests outside this fixture in the same program.
        DeviceTable::writers().resetAll();
        DeviceTable::readers().resetAll();
    }

    // Asks for the current instance on each call, since a test may install another Config halfway
    // through.
    Config& config() { return Config::get(); }

    // Declared before status and therefore destroyed after it, so the directory is still there
    // while status goes away.
    TempDir dir{"zorvel-status"};
    Status status;
    time_t now = 1700000000;
};

// Megabytes are whole ones: 524288 bytes give 0, 1048576 give 1 and 3221225472 give 3072. A failed
// burn gets a row but adds neither a burn nor its bytes: 2097152 failed plus 524288 good bytes
// stay at 0 MB. A line with a bad size or too few words gets no row.
TEST_F(StatusTest, ReplaysTheSessionsLog)
{
    const std::string line = "20240131 14:55:02 u1                   00:01:02 00:03:04     524288 S OK\n";
    const struct {
        const char* name;
        std::string log;  // empty: no file
        int rows;
        long long burnsBefore;
        long long mbBefore;
    } cases[] = {
        {"one small burn", line, 1, 1, 0},
        {"no file", "", 0, 0, 0},
        {"sizes beyond 32 bits", "20240131 14:55:02 u2 00:00:01 00:00:02 3221225472 S OK\n", 1, 1, 3072},
        {"a failed burn counts no burn",
         "20240131 14:55:02 u3 00:00:01 00:00:02 2097152 S cdrecord_failed\n" + line, 2, 1, 0},
        {"a size that is no number", "20240131 14:55:02 u4 00:00:01 00:00:02 big S OK\n", 0, 0, 0},
        {"a short line", "20240131 14:55:02 u5 00:00:01 00:00:02\n", 0, 0, 0},
        {"tabs separate words", "20240131\t14:55:02\tu6\t00:00:01\t00:00:02\t1048576\tS\tOK\n", 1, 1, 1},
    };
    for (const auto& c : cases) {
        // The case without a log writes no file, so the file left by the case before it has to go
        // first.
        std::filesystem::remove(dir.file("log/sessions"));
        if (!c.log.empty())
            dir.write("log/sessions", c.log);
        // A new object for each case, because the counters asserted below belong to the instance
        // and must start from zero.
        Status replay;
        replay.readSessionsLog(String(dir.file("log")));
        EXPECT_EQ(replay.rowCounter(), c.rows) << c.name;
        EXPECT_EQ(replay.burnsBefore(), c.burnsBefore) << c.name;
        EXPECT_EQ(replay.mbBefore(), c.mbBefore) << c.name;
        // Replayed burns belong to the time before this run, so the counters for this run stay at
        // zero.
        EXPECT_EQ(replay.burnsThisRun(), 0) << c.name;
        EXPECT_EQ(replay.mbThisRun(), 0) << c.name;
    }

    dir.write("log/sessions", line);
    status.readSessionsLog(String(dir.file("log")));
    EXPECT_EQ(status.sessionsHtml().str(), sessionsHeader + row(1, "20240131", "14:55:02", "u1", "524288", "OK"));
    // The LL suffix is needed: 3 * 1024 * 1048576 is 3221225472, more than a 32-bit int holds. It
    // is 3 GB, burned live on top of the replayed half megabyte. The statistics therefore show 1
    // burn for this run and 2 in total, and 3 GB in both columns, as the half megabyte vanishes in
    // whole units.
    status.addSessionRow("20240201", "10:00:00", "t@h", 3LL * 1024 * 1048576, "OK");
    EXPECT_EQ(status.statisticsHtml().str(),
              "<tr>" + td("<i18n>Successful burns</i18n>") + td("1") + td("2") + "</tr>\n<tr>" + td("<i18n>GB written</i18n>") +
                  td("3") + td("3") + "</tr>\n");
}

// A row read back after a restart looks as it did when the burn had just ended: the
// log keeps the result as one word, with "_" for its blanks.
TEST_F(StatusTest, ARowReadBackFromTheLogLooksAsItDidLive)
{
    status.addSessionRow("20240131", "14:55:02", "Linux-root", 1048576, "1_verify_errors");
    const std::string live = status.sessionsHtml().str();
    // The blanks are restored for a live row too, so the comparison below cannot pass with
    // underscores on both sides.
    EXPECT_NE(live.find(td("1 verify errors")), std::string::npos) << live;

    dir.write("log/sessions", "20240131 14:55:02 Linux-root           00:00:01 00:00:02    1048576 S 1_verify_errors\n");
    Status replay;
    replay.readSessionsLog(String(dir.file("log")));
    // Comparing the whole fragment also covers the row number, which starts at 1 in the new
    // object, and the padding after the user in the log, which must not show in the cell.
    EXPECT_EQ(replay.sessionsHtml().str(), live);
}

TEST_F(StatusTest, RowsAreEscapedAndRingOfTen)
{
    status.addSessionRow("20240131", "14:55:02", "<b>tag</b>@10.0.0.1", 42, "ERR \"x\" & y");
    EXPECT_EQ(status.sessionsHtml().str(),
              sessionsHeader + row(1, "20240131", "14:55:02", "&lt;b&gt;tag&lt;/b&gt;&#64;10.0.0.1", "42",
                                   "ERR &quot;x&quot; &amp; y"));
    // A result other than OK gives a row but no burn.
    EXPECT_EQ(status.burnsThisRun(), 0);

    config().showUsers = false;
    // These are rows 2 to 11. The ring holds ten, so row 1 drops out, while the numbering goes on
    // instead of starting again.
    for (int i = 2; i <= 11; ++i)
        status.addSessionRow("d", "t", "someone", i, "OK");
    std::string expected = sessionsHeader;
    // Counts down because the newest row comes first on the page.
    for (int i = 11; i >= 2; --i)
        expected += row(i, "d", "t", "<i18n>anonymous</i18n>", std::to_string(i), "OK");
    EXPECT_EQ(status.sessionsHtml().str(), expected);
    // Counts the rows ever added, not the ten still kept; the burns are one fewer because the
    // first row was an error.
    EXPECT_EQ(status.rowCounter(), 11);
    EXPECT_EQ(status.burnsThisRun(), 10);
}

TEST_F(StatusTest, WriterRows)
{
    // The tag is the client's text; the separator stays as it is.
    const DeviceHolder holder{"<tag>", "10.0.0.9", now - 75};
    const std::string by = " <i18n>by</i18n> &lt;tag&gt;@10.0.0.9 <i18n>for</i18n> 00:01:15";

    // The position of a case is also the index of the writer it is set on, so there must not be
    // more cases than configured writers. The deadline matters for the reserved state: now + 600
    // shows 00:10:00, and one already past shows 00:00:00 instead of a negative time. The other
    // busy states show their percentage in that cell.
    const struct {
        int state;
        int percent;
        time_t deadline;
        std::string statePart;
        const char* fourth;
    } cases[] = {
        {DeviceStatus::free, 0, 0, "<i18n>free</i18n>", "&nbsp;"},
        {DeviceStatus::reserved, 0, now + 600, "<i18n>reserved</i18n>" + by, "00:10:00"},
        {DeviceStatus::reserved, 0, now - 5, "<i18n>reserved</i18n>" + by, "00:00:00"},
        {DeviceStatus::blanking, 10, 0, "<i18n>blanking CD-RW</i18n> (cdrecord)" + by, "&nbsp;10%"},
        {DeviceStatus::creatingImage, 20, 0, "<i18n>creating image</i18n> (mkisofs)" + by, "&nbsp;20%"},
        {DeviceStatus::writing, 42, 0, "<i18n>writing</i18n> (cdrecord)" + by, "&nbsp;42%"},
        {DeviceStatus::fixating, 0, 0, "<i18n>fixating</i18n> (cdrecord)" + by, "&nbsp;0%"},
        {DeviceStatus::verifying, 99, 0, "<i18n>verifying</i18n>" + by, "&nbsp;99%"},
    };
    std::string expected;
    int i = 0;
    for (const auto& c : cases) {
        DeviceStatus& writer = DeviceTable::writers()[i];
        writer.state = c.state;
        writer.percent = c.percent;
        writer.deadline = c.deadline;
        // The free writer gets a holder as well, which its row must not show.
        writer.setHolder(holder);
        config().writerType[static_cast<std::size_t>(i)] = "VDRIVE & CD-RW " + std::to_string(i);
        // The table index starts at 0, the number on the page at 1.
        expected += "<tr>" + td(std::to_string(i + 1)) + td("VDRIVE &amp; CD-RW " + std::to_string(i)) + cell +
                    c.statePart + "</td>" + td(c.fourth) + "</tr>\n";
        ++i;
    }
    EXPECT_EQ(status.writersHtml().str(), expected);

    // With users hidden, the name disappears together with its "by", while the time the writer has
    // been held remains. The deadline of 3723 seconds is 1 hour, 2 minutes and 3 seconds. Writer 0
    // was free until here and still has the holder set in the loop.
    config().showUsers = false;
    DeviceTable::writers()[0].state = DeviceStatus::reserved;
    DeviceTable::writers()[0].deadline = now + 3723;
    std::string first = status.writersHtml().str();
    // A row ends with a line break, so cutting after the first one leaves just the row of writer
    // 0.
    first = first.substr(0, first.find('\n') + 1);
    EXPECT_EQ(first, "<tr>" + td("1") + td("VDRIVE &amp; CD-RW 0") + td("<i18n>reserved</i18n> <i18n>for</i18n> 00:01:15") + td("01:02:03") +
                         "</tr>\n");
    DeviceTable::writers().resetAll();
}

// Those in the writer queue beyond the writers wait: each with its rank, who it is
// (escaped, or anonymous) and since when.
TEST_F(StatusTest, QueueRowsShowWhoWaitsForAWriter)
{
    WaitQueue::createDeviceQueues(20);
    WaitQueue& queue = WaitQueue::writerQueue();
    // The number 1000 + n identifies an entry and is needed again to take it out. The tenth entry
    // has markup in its name, so the escaping is checked on a row that is really shown.
    for (int n = 1; n <= 10; ++n)
        queue.enqueue(1000 + n, n == 10 ? String("<b>late</b>@10.0.0.2") : String("holder@10.0.0.1"));
    // enqueue() is given no clock, so the rows are rendered against the real time; the fixture's
    // fixed time would not give the short waits expected below.
    status.setClock([] { return std::time(nullptr); });
    std::string html = status.queueHtml().str();
    // Eight writers are configured: the ninth and the tenth entry wait.
    const std::string waits = td("<i18n>a writer</i18n>");
    ASSERT_NE(html.find("<tr>" + waits + td("1") + td("holder&#64;10.0.0.1") + cell), std::string::npos) << html;
    EXPECT_NE(html.find("<tr>" + waits + td("2") + td("&lt;b&gt;late&lt;/b&gt;&#64;10.0.0.2") + cell), std::string::npos)
        << html;
    // Leaves the last digit open, which accepts a wait of 0 to 9 seconds on a slow machine.
    EXPECT_NE(html.find(" (00:00:0"), std::string::npos) << html;
    // Looks for another row, starting one character after the second begins. If the second row
    // were missing, npos + 1 would wrap to 0, the search would find the first row and the check
    // would fail as well.
    EXPECT_EQ(html.find("<tr>", html.find("<tr>" + waits + td("2")) + 1), std::string::npos) << "two rows only";

    config().showUsers = false;
    html = status.queueHtml().str();
    EXPECT_EQ(html.find("late"), std::string::npos);
    EXPECT_NE(html.find(td("<i18n>anonymous</i18n>")), std::string::npos);
    // The queue is shared by the whole program, so its entries have to be taken out here. It also
    // shows that an empty queue gives an empty string, not an empty table.
    for (int n = 1; n <= 10; ++n)
        queue.dequeue(1000 + n);
    EXPECT_EQ(status.queueHtml().str(), "");
}

TEST_F(StatusTest, ReaderConnectionAndStoreRows)
{
    config().set("CDROMs", "1,0,0;1,1,0;1,2,0;1,3,0");
    config().readerType[0] = "reader 0";
    // Writing is not a state that a reader's row has words for, so its cell stays empty. The array
    // index is the reader's index, matching the four drives set above.
    const int states[] = {DeviceStatus::free, DeviceStatus::reserved, DeviceStatus::reading, DeviceStatus::writing};
    const char* texts[] = {"<i18n>free</i18n>", "<i18n>reserved</i18n>", "<i18n>reading</i18n>", ""};
    std::string expected;
    for (int i = 0; i < 4; ++i) {
        DeviceTable::readers()[i].state = states[i];
        expected += "<tr>" + td(std::to_string(i + 1)) + td(i == 0 ? "reader 0" : "") + td(texts[i]) + "</tr>\n";
    }
    EXPECT_EQ(status.cdromsHtml().str(), expected);
    // Without copy support the readers vanish from the page, although four are still configured.
    config().copySupport = false;
    EXPECT_EQ(status.cdromsHtml().str(), "");

    config().maxOpenConnections = 7;
    config().maxOpenSessions = 3;
    config().maxMBytesPerSession = 650;
    // The zeros expected below for projects and megabytes hold while no store is installed, so the
    // test stops here if one is.
    ASSERT_EQ(Store::get(), nullptr);
    // Read from the server instead of assumed to be 0, since the counter is static and shared with
    // other tests.
    const std::string users = std::to_string(Server::connectedUsers.load());
    EXPECT_EQ(status.connectsHtml().str(), "<tr>\n" + td("<i18n>Connections</i18n>") + td(users) + td("7") +
                                               "</tr><tr>\n" + td("<i18n>Projects</i18n>") + td("0") + td("3") +
                                               "</tr>\n");
    EXPECT_EQ(status.storeHtml().str(), "<tr>" + td("0 <i18n>projects</i18n>") +
                                            td("650 <i18n>MB</i18n> <i18n>per project</i18n>") + "</tr><tr>" +
                                            td("0 <i18n>MB</i18n>") + td("0 <i18n>MB</i18n>") + "</tr>\n");
}

TEST_F(StatusTest, ConfigurationErrorBlock)
{
    Exception error("Cannot run /usr/bin/x <y> as root.");
    // Message and hint are treated differently: the message is escaped, while the hint keeps its
    // tags. In the hint, a bracketed part right after <br> becomes a grey table, but the "[again]"
    // at the end stays text. "run" and "set" are marked for translation; "running" merely begins
    // like one of them and must stay unmarked.
    error.setHint("Try one of\n<ul>\n<li>run<br>[chown root.g /p<br>\nchmod 4750 /p]</li><li>set <b>user=root</b></li>"
                  "<li>running</li></ul> [again]");
    // The fixed words are marked for the page's language; the rest stays as it is.
    EXPECT_EQ(Status::errorBlock(error).str(),
              "<h2><i18n>Server Configuration Error</i18n></h2>\n<h3><i18n>Cannot run /usr/bin/x &lt;y&gt; as "
              "root.</i18n></h3>\n"
              "<i18n>Try one of</i18n>\n<ul>\n<li><i18n>run</i18n><br>\n<table bgcolor=#E0E0E0 cellpadding=10 "
              "width=100%><tr><td>\n"
              "chown root.g /p<br>\nchmod 4750 /p\n</td></tr></table>\n</li><li><i18n>set</i18n> <b>user=root</b></li>"
              "<li>running</li></ul> [again]\n"
              "<h3><i18n>Reload this page to try again!</i18n></h3>\n");

    // Without a configuration error the block only reports a missing store.
    ASSERT_FALSE(Config::get().hasError());
    ASSERT_EQ(Store::get(), nullptr);
    EXPECT_EQ(status.configErrorHtml().str(),
              "<h1>Problem: store == NULL</h1>\n<h2>Make sure you have glibc2/libc6 installed!</h2>\n");

    // A bad line stands through the reload of every request; the services wait.
    dir.write("config", "logDir = " + dir.file("log") + "\nnoSuchKey = 1\n");
    Config::install(std::make_unique<Config>(String(dir.file("config"))));
    ASSERT_TRUE(Config::get().hasError());
    // Counts the calls of the starter, which must not be called while the configuration has an
    // error.
    int started = 0;
    status.setServicesStarter([&] { ++started; });
    std::string block = status.configErrorHtml().str();
    EXPECT_EQ(block.rfind("<h2><i18n>Server Configuration Error</i18n></h2>\n<h3><i18n>error in " + dir.file("config") +
                              ": line 2: ",
                          0),
              0u)
        << block;
    // The line is quoted without the blanks around "=", and its quotation marks are escaped.
    EXPECT_NE(block.find("&quot;noSuchKey=1&quot;"), std::string::npos) << block;
    EXPECT_EQ(started, 0);
}

TEST_F(StatusTest, AboutPageListsTheToolsFound)
{
    config().cdrecordVersion = "Cdrecord-yelling-line 2.01";
    config().cdrecordProgram = "wodim 3.0 <beta>";
    config().mkisofsVersion = "mkisofs 2.01";
    config().mkisofsProgram = "genisoimage 1.1.11";
    // An empty version stands for a tool that was not found, and the page leaves its row out.
    config().mpg123Version = "";
    config().soxVersion = "14.4.2";
    std::string about = status.aboutHtml().str();
    EXPECT_EQ(about.rfind("<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\"\n", 0), 0u);
    EXPECT_NE(about.find("<title>Zorvel - <i18n>About</i18n></title>\n</head>\n\n<body>\n"), std::string::npos);
    EXPECT_EQ(about.find(">mpg123</a>"), std::string::npos);
    EXPECT_NE(about.find(">sox</a> 14.4.2</td></tr>\n"), std::string::npos);
    // The programs that really run, not their compatibility names.
    EXPECT_NE(about.find(cell + "wodim 3.0 &lt;beta&gt;</td></tr>\n"), std::string::npos) << about;
    EXPECT_NE(about.find(cell + "genisoimage 1.1.11</td></tr>\n"), std::string::npos);
    EXPECT_NE(about.find(cell + "growisofs 7.1</td></tr>\n"), std::string::npos);
    EXPECT_EQ(about.find("cdrdao"), std::string::npos);
    // Rendering again picks up the changed setting; the text stored in about was made before it
    // and still lacks the row.
    config().set("cdrdao", "on");
    EXPECT_NE(status.aboutHtml().str().find(cell + "cdrdao</td></tr>\n"), std::string::npos);
    EXPECT_EQ(about.find("Cdrecord-yelling"), std::string::npos);
    EXPECT_LT(about.find(">sox</a>"), about.find("wodim"));
    EXPECT_LT(about.find("wodim"), about.find("genisoimage"));
    EXPECT_NE(about.find("<a href=\"/status.html\">"), std::string::npos);
    EXPECT_NE(about.find("<i18n>Translator(s)</i18n>"), std::string::npos);
    // The expected ending is 16 characters long, so nothing may follow the closing tag but its
    // line break.
    EXPECT_EQ(about.substr(about.size() - 16), "</body>\n</html>\n");
}

}  // namespace

namespace {

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST_F(StatusTest, DriveHealthRowsFollowTheHistoryAndTheConfiguration)
{
    EXPECT_EQ(status.driveHealthHtml().str(), "");  // no history
    JobHistory::install(std::make_unique<JobHistory>(dir.file("history.db")));
    JobHistory& history = *JobHistory::get();
    // Records one finished job for the second configured writer, which is why the page speaks of
    // writer 2. The result text is the same for good and bad burns, so the state alone makes the
    // difference in the checks below.
    auto burn = [&](const char* state) {
        JobRecord job;
        job.kind = "burn";
        job.user = "anna";
        job.writer = "0,1,0";
        long long id = history.begin(job);
        JobOutcome outcome;
        outcome.state = state;
        outcome.result = "write error";
        history.finish(id, outcome);
    };
    EXPECT_EQ(status.driveHealthHtml().str(), "");  // no job yet
    burn("failed");
    const std::string one = status.driveHealthHtml().str();
    EXPECT_TRUE(has(one, "<i18n>writer</i18n> 2: ")) << one;
    EXPECT_TRUE(has(one, td("1") + td("1") + td("0"))) << one;
    // Rendering only reads: a second view without a new job is identical.
    EXPECT_EQ(status.driveHealthHtml().str(), one);

    // Every job recorded shows on the next view.
    burn("failed");
    burn("failed");
    const std::string three = status.driveHealthHtml().str();
    EXPECT_TRUE(has(three, td("3") + td("3") + td("0"))) << three;
    // The threshold is not set in this test, so the default has to mark a drive after three
    // failures.
    EXPECT_TRUE(has(three, "<i18n>suspect</i18n>")) << three;
    // One good burn clears the mark although three failures remain in the history: what counts is
    // failures in a row, not their total. Three more are then needed to bring it back.
    burn("ok");
    EXPECT_FALSE(has(status.driveHealthHtml().str(), "<i18n>suspect</i18n>"));
    burn("failed");
    burn("failed");
    burn("failed");
    EXPECT_TRUE(has(status.driveHealthHtml().str(), "<i18n>suspect</i18n>"));

    // So does a configuration that names the drive otherwise or turns the mark off.
    config().writerType[1] = "Drive <B>";
    EXPECT_TRUE(has(status.driveHealthHtml().str(), "<i18n>writer</i18n> 2: Drive &lt;B&gt;"));
    // Zero switches the mark off, even though three failures in a row are still recorded.
    config().suspectAfterFailures = 0;
    EXPECT_FALSE(has(status.driveHealthHtml().str(), "<i18n>suspect</i18n>"));
    // Leaves just the first writer, which has no jobs. Those of a drive that is no longer
    // configured are not shown.
    config().CDwriters.resize(1);
    EXPECT_EQ(status.driveHealthHtml().str(), "");

    // The history is global and its database lies in the fixture's directory, so it has to go
    // before that directory does. The check at the top of this test also expects to find none
    // installed.
    JobHistory::install(nullptr);
}

}  // namespace
