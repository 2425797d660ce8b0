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
#include <string>
#include <thread>
#include <vector>

#include "support/DaemonProcess.h"
#include "support/ProtocolClient.h"
#include "support/TempDir.h"
#include "support/WaitFor.h"

extern char** environ;

namespace {

using std::chrono::milliseconds;

const char* const chromium = "/usr/bin/chromium";

bool run(std::vector<std::string> words)
{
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

    std::string load(const std::string& url, const std::vector<std::string>& extra)
    {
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
        if (::geteuid() == 0)
            args.push_back("--no-sandbox");
        args.insert(args.end(), extra.begin(), extra.end());
        args.push_back(url);

        std::vector<char*> argv;
        for (std::string& arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        const std::string out = profile_.file("stdout"), err = profile_.file("stderr");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        posix_spawnattr_setpgroup(&attributes, 0);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        pid_t pid = -1;
        int failed = ::posix_spawn(&pid, chromium, &actions, &attributes, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
        if (failed != 0)
            return "";
        int status = 0;
        bool ended = waitFor([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, milliseconds(90000),
                             milliseconds(50));
        ::kill(-pid, SIGKILL);
        if (!ended) {
            ::waitpid(pid, &status, 0);
            ADD_FAILURE() << "the browser did not finish: " << readFile(err);
        }
        return readFile(out);
    }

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
        std::filesystem::remove(path);
        std::vector<std::string> args = extra;
        args.push_back("--window-size=" + std::to_string(width) + "," + std::to_string(height));
        args.push_back("--screenshot=" + path);
        load(url, args);
        std::string png = readFile(path);
        if (png.size() < 24 || png.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0)
            return {0, 0};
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

class StatusPageInBrowser : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (::access(chromium, X_OK) != 0)
            GTEST_SKIP() << "no " << chromium << " (Debian package chromium)";
        if (::access("/usr/bin/setScheduler", X_OK) != 0 || ::access("/usr/bin/Kestrify-dummy", X_OK) != 0)
            GTEST_SKIP() << "the helpers are missing: run cmake --install <build> --prefix /usr --component helpers";
        ::setenv("ZORVEL_VDRIVE_DIR", drive.path().c_str(), 1);
        ASSERT_TRUE(vdrive({"add-writer", "1,0,0", "vendor=OPTIDRV", "model=DVDRW OD-4816A", "revision=1.07"}));
        logs.write("sessions", "20240131 09:12:40 alice                00:01:12 00:04:31 3221225472 S OK\n"
                               "20240131 11:03:05 <b>bob</b>           00:00:45 00:02:10    1048576 S OK\n");
        DaemonProcess::Options options;
        options.config = {"logDir = " + logs.path()};
        daemon = std::make_unique<DaemonProcess>(options);
        ASSERT_TRUE(daemon->waitForOutput("CD-writer used: \"", std::chrono::seconds(30))) << daemon->output();
        std::filesystem::copy(std::string(ZORVEL_SOURCE_DIR) + "/webroot", daemon->configDir(),
                              std::filesystem::copy_options::recursive |
                                  std::filesystem::copy_options::overwrite_existing);
        std::filesystem::create_directories(outputDir());
    }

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

    static std::string outputDir() { return std::string(ZORVEL_BINARY_DIR) + "/test-output"; }

    TempDir drive{"zorvel-vdrive"};
    TempDir logs{"zorvel-logs"};
    std::unique_ptr<DaemonProcess> daemon;
    Browser browser;
};

const std::string cell = "<td bgcolor=\"#ffffff\">";

TEST_F(StatusPageInBrowser, RendersTheWriterRowsAndTotals)
{
    std::string dom = browser.dom(url());
    ASSERT_NE(dom.find("</html>"), std::string::npos) << dom;
    for (const std::string& text : std::vector<std::string>{
             "<title>Zorvel · Status · 127.0.0.1</title>",
             "<h2>Writers</h2>",
             "<tr>" + cell + "1</td>" + cell + "OPTIDRV DVDRW OD-4816A 1.07</td>" + cell + "free</td>" + cell +
                 "&nbsp;</td></tr>",
             cell + "Burns</td>" + cell + "0</td>" + cell + "2</td>",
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
                                  cell + "Brennvorgänge</td>" + cell + "0</td>" + cell + "2</td>", "Seitenaufruf #"}) {
        EXPECT_NE(german.find(text), std::string::npos) << text;
    }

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
    EXPECT_EQ(client.command("user tester <b>tag</b>").back(), "OK ");
    EXPECT_EQ(client.command("newSession s1").back(), "OK ");
    client.send("putFile hello.txt 6 644 1700000000\nhello\n");
    EXPECT_EQ(client.readReply().back(), "OK file stored");
    // No medium is in the writer: the burn reserves it and waits for one.
    client.sendLine("burnSession");
    std::optional<std::string> early = client.readLine(milliseconds(2000));
    if (early && *early == "ERR unknown command")
        GTEST_SKIP() << "the burning engine does not take burnSession yet";

    std::string dom;
    bool reserved = waitFor([&] {
        dom = browser.dom(url());
        return dom.find(cell + "reserved by &lt;b&gt;tag&lt;/b&gt;@127.0.0.1</td>" + cell + "00:") != std::string::npos;
    }, milliseconds(30000), milliseconds(200));
    EXPECT_TRUE(reserved) << dom;
    EXPECT_EQ(dom.find("<b>tag</b>"), std::string::npos);
    browser.screenshot(url(), outputDir() + "/status-reserved.png", 1366, 1000);
}

}  // namespace
