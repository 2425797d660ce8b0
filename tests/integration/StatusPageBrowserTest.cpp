// The status page of the real daemon as a real browser renders it: headless
// Chromium loads it, dumps the DOM it built and takes screenshots, which stay in
// <build>/test-output/ for a look.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "support/DaemonProcess.h"
#include "support/ProtocolClient.h"
#include "support/TempDir.h"
#include "support/WaitFor.h"

// POSIX leaves this declaration to the program. Both spawns below pass it on, which is how the
// variable set in SetUp reaches the vdrive command.
extern char** environ;

namespace {

using std::chrono::milliseconds;

// An absolute path, because posix_spawn does not search PATH.
const char* const chromium = "/usr/bin/chromium";

// Runs a program and waits for it without a time limit. The first word must be the path of the
// program. True means a normal exit with status 0; a failed spawn, a signal or another status
// gives false.
bool run(std::vector<std::string> words)
{
    // The pointers lead into the strings of words, which is why it is a copy of its own and must
    // not change before the spawn. The closing null pointer marks the end of the list.
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return false;
    int status = 0;
    return ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// One headless browser run on a fresh profile; what it prints comes back. The
// browser's whole process group is ended when it is done or the time is up.
class Browser {
public:
    Browser() : profile_("zorvel-chromium") {}

    // Returns what the browser wrote to standard output. That is empty when the spawn fails; after
    // a timeout the test is marked as failed and whatever was written so far comes back.
    std::string load(const std::string& url, const std::vector<std::string>& extra)
    {
        // The counter goes up before it is used, so the first run gets profile-1, the next
        // profile-2. No run sees the cache or settings of an earlier one.
        std::vector<std::string> args = {chromium,
                                         "--headless",
                                         "--disable-gpu",
                                         "--disable-quic",
                                         "--no-first-run",
                                         "--disable-background-networking",
                                         "--disable-component-update",
                                         "--disable-sync",
                                         "--hide-scrollbars",
                                         "--user-data-dir=" + profile_.file("profile-" + std::to_string(++runs_))};
        // Chromium refuses to start as root with its sandbox on.
        if (::geteuid() == 0)
            args.push_back("--no-sandbox");
        args.insert(args.end(), extra.begin(), extra.end());
        args.push_back(url);

        std::vector<char*> argv;
        for (std::string& arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        // Both names are the same for each run, so the files are opened with O_TRUNC below.
        // Otherwise the end of a longer earlier output could remain behind a shorter one.
        const std::string out = profile_.file("stdout"), err = profile_.file("stderr");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Input comes from /dev/null and output goes to files. With pipes the browser could block
        // on a full one, as this process does nothing but poll for its end.
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        // Group 0 makes the browser the leader of a new group whose number is its own pid. The
        // kill of -pid below depends on this, and without the flag on the next line the setting
        // would be ignored.
        posix_spawnattr_setpgroup(&attributes, 0);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        pid_t pid = -1;
        int failed = ::posix_spawn(&pid, chromium, &actions, &attributes, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
        // posix_spawn returns the error number itself. There is no child to wait for in this case,
        // and pid must not be used.
        if (failed != 0)
            return "";
        int status = 0;
        // WNOHANG lets each check return at once, so the limit of 90 seconds can take effect. A
        // blocking wait would hang along with the browser.
        bool ended = waitFor([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, milliseconds(90000),
                             milliseconds(50));
        ::kill(-pid, SIGKILL);
        // The signal above goes to the whole group and so also reaches helper processes that
        // outlive the leader. If the leader had not ended by itself, it still has to be collected
        // here; after SIGKILL that wait is short, and no zombie is left.
        if (!ended) {
            ::waitpid(pid, &status, 0);
            ADD_FAILURE() << "the browser did not finish: " << readFile(err);
        }
        return readFile(out);
    }

    // With --dump-dom Chromium prints the document as it stands after loading, written out again
    // as markup. Tests therefore compare with the browser's own spelling of tags and entities.
    std::string dom(const std::string& url, const std::vector<std::string>& extra = {})
    {
        std::vector<std::string> args = extra;
        args.push_back("--dump-dom");
        return load(url, args);
    }

    // Width and height of the PNG the browser wrote; 0, 0 when there is none.
    std::pair<int, int> screenshot(const std::string& url, const std::string& path, int width, int height,
                                   const std::vector<std::string>& extra = {})
    {
        // The pictures stay on disk after a test. An old one left in place would pass for the
        // result of a run that wrote nothing.
        std::filesystem::remove(path);
        std::vector<std::string> args = extra;
        args.push_back("--window-size=" + std::to_string(width) + "," + std::to_string(height));
        args.push_back("--screenshot=" + path);
        load(url, args);
        std::string png = readFile(path);
        // A PNG begins with an 8-byte signature, then the length and type of the first chunk with
        // 4 bytes each, then width and height at offsets 16 and 20. Anything under 24 bytes is too
        // short to read both.
        if (png.size() < 24 || png.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0)
            return {0, 0};
        // PNG numbers have their highest byte first: 00 00 05 56 is 5 * 256 + 86 = 1366. The casts
        // keep bytes of 0x80 and above from being widened to negative numbers.
        auto number = [&](std::size_t at) {
            return (static_cast<unsigned char>(png[at]) << 24) | (static_cast<unsigned char>(png[at + 1]) << 16) |
                   (static_cast<unsigned char>(png[at + 2]) << 8) | static_cast<unsigned char>(png[at + 3]);
        };
        return {number(16), number(20)};
    }

private:
    TempDir profile_;
    int runs_ = 0;
};

// Gives each test its own virtual drive, log directory, running daemon and browser. The tests that
// need other settings replace the daemon and keep the rest.
class StatusPageInBrowser : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (::access(chromium, X_OK) != 0)
            GTEST_SKIP() << "no " << chromium << " (Debian package chromium)";
        if (::access("/usr/bin/setScheduler", X_OK) != 0 || ::access("/usr/bin/Kestrify-dummy", X_OK) != 0)
            GTEST_SKIP() << "the helpers are missing: run cmake --install <build> --prefix /usr --component helpers";
        ::setenv("ZORVEL_VDRIVE_DIR", drive.path().c_str(), 1);
        // The variable set just before must come first, because vdrive inherits the environment at
        // its start. The writer in turn must exist before the daemon starts and looks for drives.
        ASSERT_TRUE(vdrive({"add-writer", "1,0,0", "vendor=OPTIDRV", "model=DVDRW OD-4816A", "revision=1.07"}));
        // Two finished burns for the totals on the page. The second user name contains markup, so
        // that the first test can tell whether names from the log are escaped.
        logs.write("sessions", "20240131 09:12:40 alice                00:01:12 00:04:31 3221225472 S OK\n"
                               "20240131 11:03:05 <b>bob</b>           00:00:45 00:02:10    1048576 S OK\n");
        DaemonProcess::Options options;
        options.config = {"logDir = " + logs.path()};
        daemon = std::make_unique<DaemonProcess>(options);
        ASSERT_TRUE(daemon->waitForOutput("CD-writer used: \"", std::chrono::seconds(30))) << daemon->output();
        // The target directory is asked of the daemon object, so the copy can only follow its
        // construction. A test that replaces the daemon has to copy the pages again.
        std::filesystem::copy(std::string(ZORVEL_SOURCE_DIR) + "/webroot", daemon->configDir(),
                              std::filesystem::copy_options::recursive |
                                  std::filesystem::copy_options::overwrite_existing);
        std::filesystem::create_directories(outputDir());
    }

    // Puts the path of the vdrive program in front of the words and returns whether it exited with
    // 0.
    bool vdrive(const std::vector<std::string>& words) const
    {
        std::vector<std::string> args{DaemonProcess::binDir() + "/vdrive"};
        args.insert(args.end(), words.begin(), words.end());
        return run(args);
    }

    std::string url(const std::string& uri = "/status.html") const
    {
        return "http://127.0.0.1:" + std::to_string(daemon->port()) + uri;
    }

    // Lies outside the temporary directories, so the screenshots outlast the test.
    static std::string outputDir() { return std::string(ZORVEL_BINARY_DIR) + "/test-output"; }

    // Members are destroyed in reverse order: the browser, then the daemon, then the log and drive
    // directories. The daemon is thus gone before the directories it uses.
    TempDir drive{"zorvel-vdrive"};
    TempDir logs{"zorvel-logs"};
    std::unique_ptr<DaemonProcess> daemon;
    Browser browser;
};

// The opening tag of a table cell. Placed in front of a text, it ties the match to the start of a
// cell, so a stray occurrence elsewhere on the page does not count.
const std::string cell = "<td bgcolor=\"#ffffff\">";

TEST_F(StatusPageInBrowser, RendersTheWriterRowsAndTotals)
{
    std::string dom = browser.dom(url());
    ASSERT_NE(dom.find("</html>"), std::string::npos) << dom;
    // The 2 burns and 3 GB are the sums of the two log lines from SetUp: 3221225472 bytes are 3 *
    // 1024^3, and the 1048576 of the second line add only 1 MB, which does not show.
    for (const std::string& text : std::vector<std::string>{
             "<title>Zorvel · Status · 127.0.0.1</title>",
             "<h2>Writers</h2>",
             "<tr>" + cell + "1</td>" + cell + "OPTIDRV DVDRW OD-4816A 1.07</td>" + cell + "free</td>" + cell +
                 "&nbsp;</td></tr>",
             cell + "Successful burns</td>" + cell + "0</td>" + cell + "2</td>",
             cell + "GB written</td>" + cell + "0</td>" + cell + "3</td>",
             ">&lt;b&gt;bob&lt;/b&gt;</td>", "<section id=\"problem\"><!-- status --></section>",
             "href=\"/status.html?interval=30\""}) {
        EXPECT_NE(dom.find(text), std::string::npos) << text;
    }
    // The user name from the log is text, never an element.
    EXPECT_EQ(dom.find("<b>bob</b>"), std::string::npos);

    std::string german = browser.dom(url(), {"--accept-lang=de"});
    for (const std::string& text :
         std::vector<std::string>{"<html lang=\"de\">", "<h2>Brenner</h2>", cell + "frei</td>",
                                  cell + "Erfolgreiche Brennvorgänge</td>" + cell + "0</td>" + cell + "2</td>",
                                  "Seitenaufruf #", "<p class=\"empty\">Niemand wartet.</p>"}) {
        EXPECT_NE(german.find(text), std::string::npos) << text;
    }

    // English browsers that also accept German get the English page.
    for (const char* accepted : {"en,de", "en-US,en;q=0.9,de;q=0.8", "en-GB,de;q=0.5"}) {
        // The last list has no plain "en": en-GB at full weight must count as English and win over
        // German at 0.5.
        std::string english = browser.dom(url(), {std::string("--accept-lang=") + accepted});
        EXPECT_NE(english.find("<html lang=\"en\">"), std::string::npos) << accepted;
        EXPECT_NE(english.find("<h2>Writers</h2>"), std::string::npos) << accepted;
        EXPECT_EQ(english.find("Brenner"), std::string::npos) << accepted;
    }

    // The about page names the programs that run and links to this server's page.
    for (const char* accepted : {"en", "de"}) {
        std::string about = browser.dom(url("/about.html"), {std::string("--accept-lang=") + accepted});
        for (const std::string& text : std::vector<std::string>{cell + "wodim 1.1.11</td>", cell + "genisoimage 1.1.11</td>",
                                                                cell + "growisofs 7.1</td>", "href=\"/status.html\""})
            EXPECT_NE(about.find(text), std::string::npos) << accepted << ": " << text << "\n" << about;
        EXPECT_EQ(about.find("Cdrecord-yelling"), std::string::npos) << accepted;
        EXPECT_EQ(about.find("example.org"), std::string::npos) << accepted;
    }
    EXPECT_NE(browser.dom(url("/about.html"), {"--accept-lang=de"}).find("Der lokale Zorvel verwendet"), std::string::npos);

    // Each shot has a file name of its own, so none overwrites another, and a window size that the
    // picture must match exactly.
    const struct {
        const char* name;
        int width;
        int height;
        std::vector<std::string> extra;
    } shots[] = {
        {"status-wide.png", 1366, 1000, {}},
        {"status-phone.png", 390, 1600, {}},
        {"status-de.png", 1366, 1000, {"--accept-lang=de"}},
    };
    for (const auto& shot : shots) {
        auto size = browser.screenshot(url(), outputDir() + "/" + shot.name, shot.width, shot.height, shot.extra);
        // A missing or broken picture comes back as 0, 0 and fails this same comparison.
        EXPECT_EQ(size, std::make_pair(shot.width, shot.height)) << shot.name;
    }
    auto size = browser.screenshot(url("/about.html"), outputDir() + "/about.png", 1366, 800);
    EXPECT_EQ(size, std::make_pair(1366, 800));
}

// A writer held by a client: its tag and address in the row, escaped.
TEST_F(StatusPageInBrowser, ShowsTheHolderOfAReservedWriter)
{
    ProtocolClient client(daemon->port());
    ASSERT_FALSE(client.greeting().empty());
    ASSERT_EQ(client.greeting().back(), "OK connected");
    // The second argument is what the page shows in front of the address, here with markup in it
    // to test the escaping.
    EXPECT_EQ(client.command("user tester <b>tag</b>").back(), "OK ");
    EXPECT_EQ(client.command("newSession s1").back(), "OK ");
    client.send("putFile hello.txt 6 644 1700000000\nhello\n");
    EXPECT_EQ(client.readReply().back(), "OK file stored");
    // No medium is in the writer: the burn reserves it and waits for one.
    client.sendLine("burnSession");
    // A burn that waits for a medium may well send nothing in these two seconds, so silence is
    // fine. Just the reply that the command is unknown skips the test; another early line is left
    // to the checks below.
    std::optional<std::string> early = client.readLine(milliseconds(2000));
    if (early && *early == "ERR unknown command")
        GTEST_SKIP() << "the burning engine does not take burnSession yet";

    std::string dom;
    // Each attempt loads the page in a new browser run until the reservation shows. The page is
    // kept outside the lambda so that the failure message and the check after it see the last one
    // loaded.
    bool reserved = waitFor([&] {
        dom = browser.dom(url());
        // The second search starts at "reserved by", so the cell with a time must come after the
        // reservation and cannot be one from an earlier row.
        return dom.find(cell + "reserved by &lt;b&gt;tag&lt;/b&gt;@127.0.0.1 for 00:") != std::string::npos &&
               dom.find("</td>" + cell + "00:", dom.find("reserved by")) != std::string::npos;
    }, milliseconds(30000), milliseconds(200));
    EXPECT_TRUE(reserved) << dom;
    EXPECT_EQ(dom.find("<b>tag</b>"), std::string::npos);
    browser.screenshot(url(), outputDir() + "/status-reserved.png", 1366, 1000);
}

// With every session slot taken, a second client waits: the page names it with its
// rank and since when, escaped, in both languages.
TEST_F(StatusPageInBrowser, ShowsWhoWaitsForASessionSlot)
{
    DaemonProcess::Options options;
    options.config = {"logDir = " + logs.path(), "maxOpenSessions = 1"};
    // The old daemon is ended before the new one is built. Assignment alone would create the new
    // one first and let both run side by side for a moment.
    daemon.reset();
    daemon = std::make_unique<DaemonProcess>(options);
    ASSERT_TRUE(daemon->waitForOutput("CD-writer used: \"", std::chrono::seconds(30))) << daemon->output();
    // SetUp copied the pages for the daemon that is gone, so the new one's directory needs them
    // too.
    std::filesystem::copy(std::string(ZORVEL_SOURCE_DIR) + "/webroot", daemon->configDir(),
                          std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);

    // This client must stay connected to the end of the test, since its session occupies the only
    // slot.
    ProtocolClient holder(daemon->port());
    EXPECT_EQ(holder.command("newSession s1").back(), "OK ");
    ProtocolClient waiter(daemon->port());
    EXPECT_EQ(waiter.command("user waiter <i>w</i>").back(), "OK ");
    waiter.sendLine("newSession s2");
    // Reading the rank first makes sure that the client is in the queue before the page is loaded.
    EXPECT_EQ(waiter.readLine(milliseconds(5000)).value_or(""), "HINT rank 1");

    const std::string row = cell + "a session slot</td>" + cell + "1</td>" + cell + "&lt;i&gt;w&lt;/i&gt;@127.0.0.1</td>";
    std::string dom = browser.dom(url());
    EXPECT_NE(dom.find(row), std::string::npos) << dom;
    // The row goes into the pattern unescaped: its only special characters are the dots of the
    // address, and those match themselves as well. After it come a clock time and, in brackets, a
    // duration that must be under one minute.
    EXPECT_TRUE(std::regex_search(dom, std::regex(row + "<td bgcolor=\"#ffffff\">[0-9]{2}:[0-9]{2}:[0-9]{2} \\(00:00:[0-9]{2}\\)</td>")))
        << dom;
    EXPECT_EQ(dom.find("<i>w</i>"), std::string::npos);
    std::string german = browser.dom(url(), {"--accept-lang=de"});
    EXPECT_NE(german.find("<h2>Warteschlange</h2>"), std::string::npos) << german;
    EXPECT_NE(german.find(cell + "einen Sitzungsplatz</td>" + cell + "1</td>"), std::string::npos) << german;
    browser.screenshot(url(), outputDir() + "/status-waiting.png", 1366, 1000);

    // Any input ends the wait; the queue is empty again.
    waiter.sendLine("noop");
    EXPECT_EQ(waiter.readLine(milliseconds(5000)).value_or(""), "ERR Waiting for session cancelled.");
    // The page is loaded anew until the text of the queue row is gone, which allows the daemon
    // some time to drop the waiting client.
    EXPECT_TRUE(waitFor([&] { return browser.dom(url()).find("a session slot") == std::string::npos; },
                        milliseconds(30000), milliseconds(200)));
}

// A configuration error, in the browser's language: the frame and the fixed words
// of the hint; names and paths stay as they are.
TEST_F(StatusPageInBrowser, ShowsTheConfigurationErrorInBothLanguages)
{
    DaemonProcess::Options options;
    options.config = {"logDir = " + logs.path(), "ogg123Path = /nonexistent/ogg123"};
    daemon.reset();
    // There is no wait for the "CD-writer used" line here, unlike in the other tests: with a
    // configuration error the services do not start and it would not be logged.
    daemon = std::make_unique<DaemonProcess>(options);
    std::filesystem::copy(std::string(ZORVEL_SOURCE_DIR) + "/webroot", daemon->configDir(),
                          std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);

    std::string english = browser.dom(url(), {"--accept-lang=en-US,en;q=0.9,de;q=0.8"});
    for (const char* text : {"<h2>Server Configuration Error</h2>", "Try one of", "Reload this page to try again!"})
        EXPECT_NE(english.find(text), std::string::npos) << text << "\n" << english;
    std::string german = browser.dom(url(), {"--accept-lang=de"});
    // The last entry is the configured path, which must appear unchanged in the German text.
    for (const char* text : {"<h2>Fehler in der Serverkonfiguration</h2>", "Versuchen Sie eines davon", "setzen Sie",
                             "Laden Sie diese Seite neu, um es noch einmal zu versuchen!", "/nonexistent/ogg123"})
        EXPECT_NE(german.find(text), std::string::npos) << text << "\n" << german;
    // Finding the German words is not enough: the English heading and hint must be absent too, or
    // a page mixing both languages would pass.
    EXPECT_EQ(german.find("Server Configuration Error"), std::string::npos);
    EXPECT_EQ(german.find("Reload this page"), std::string::npos);
    browser.screenshot(url(), outputDir() + "/status-error-de.png", 1366, 1000, {"--accept-lang=de"});
}

}  // namespace
