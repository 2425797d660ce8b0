// The status, configuration and about pages and the status port of the real daemon
// on the virtual drive, over HTTP.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "support/DaemonProcess.h"
#include "support/Network.h"
#include "support/ProtocolClient.h"
#include "support/TempDir.h"
#include "support/WaitFor.h"

// Runs the real daemon against a virtual drive and checks what its pages and its status port
// answer. A test builds the VirtualDrive first, since its constructor sets the environment
// variable and adds the drives, and the DaemonProcess after it. The web root is copied in once the
// daemon object exists, because that object names the configuration directory. Requests go out
// through http(), which returns the raw answer; bodyOf() and headerOf() cut out the parts to
// compare. The daemon counts page views and status requests, so the expected numbers depend on the
// requests made before them.
extern char** environ;

namespace {

using std::chrono::milliseconds;

// One HTTP exchange: the request is sent in one piece, the answer read until the
// daemon closes the connection.
std::string http(int port, const std::string& request, milliseconds limit = milliseconds(15000))
{
    // A failed connection gives an empty answer, so the caller's comparison fails with its own
    // message.
    int fd = connectLoopback(port);
    if (fd < 0)
        return "";
    std::size_t done = 0;
    // write() may take only part of the request, so the loop goes on from the first unsent byte.
    // An error only ends the sending: an answer the daemon has already given is still read below.
    while (done < request.size()) {
        ssize_t n = ::write(fd, request.data() + done, request.size() - done);
        if (n <= 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    std::string answer;
    // One deadline covers the whole answer. The time left is worked out anew before every read, so
    // an answer that trickles in cannot stretch the wait beyond the limit.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    char buffer[8192];
    for (;;) {
        auto left = std::chrono::duration_cast<milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        struct pollfd entry {fd, POLLIN, 0};
        // The test for left comes first because poll() takes a negative timeout as "wait without
        // end".
        if (left <= 0 || ::poll(&entry, 1, static_cast<int>(left)) <= 0)
            break;
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        // Zero means that the daemon closed the connection, the normal end. An error or a timeout
        // also keeps what has arrived so far, so a cut-off answer shows up in the checks of its
        // content.
        if (n <= 0)
            break;
        answer.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return answer;
}

// The headers replace the default Host line rather than adding to it, and each must bring its own
// line end, since only the closing blank line is added here.
std::string get(int port, const std::string& uri, const std::string& headers = "Host: zorvel.test\r\n")
{
    return http(port, "GET " + uri + " HTTP/1.0\r\n" + headers + "\r\n");
}

std::string bodyOf(const std::string& answer)
{
    // The body starts four bytes after the start of the blank line's CR LF CR LF. An answer
    // without that mark gives the same empty string as an answer with an empty body.
    std::size_t end = answer.find("\r\n\r\n");
    return end == std::string::npos ? "" : answer.substr(end + 4);
}

std::string headerOf(const std::string& answer, const std::string& name)
{
    std::smatch match;
    // The name goes into the pattern as it is, so it is matched case-sensitively and its regex
    // characters would count. The leading line break ties it to the start of a header line:
    // "Content-Type" finds "text/html" in "Content-Type: text/html".
    if (std::regex_search(answer, match, std::regex("\r\n" + name + ": ([^\r]*)\r\n")))
        return match[1];
    return "";
}

// The virtual drive with one writer and one reader, its state in a folder of its own.
class VirtualDrive {
public:
    // The variable must be set before run(), because a child gets its copy of the environment when
    // it is spawned. The 1 overwrites the folder of an earlier test in the same process.
    VirtualDrive() : dir_("zorvel-vdrive")
    {
        ::setenv("ZORVEL_VDRIVE_DIR", dir_.path().c_str(), 1);
        run({"add-writer", "1,0,0", "vendor=OPTIDRV", "model=DVDRW OD-4816A", "revision=1.07"});
        run({"add-reader", "1,1,0", "vendor=CDMAKER", "model=CD-ROM CDR-5248", "revision=2.10"});
    }

    // True only if the program could be started, ended by itself and returned 0; death by a signal
    // counts as failure.
    bool run(std::vector<std::string> words) const
    {
        std::string program = DaemonProcess::binDir() + "/vdrive";
        words.insert(words.begin(), program);
        // The pointers lead into the strings of words, so words must not change once this list is
        // filled. That is why the program name is inserted before it.
        std::vector<char*> argv;
        for (std::string& word : words)
            argv.push_back(word.data());
        argv.push_back(nullptr);
        pid_t pid = -1;
        // posix_spawn() returns the error number itself instead of -1, hence the comparison with
        // 0.
        if (::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0)
            return false;
        int status = 0;
        return ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

private:
    TempDir dir_;
};

// The web root as installed: every file of webroot/ in the configuration directory.
void installWebRoot(const DaemonProcess& daemon)
{
    // Without overwrite_existing the copy would throw on the first file that the configuration
    // directory already has.
    std::filesystem::copy(std::string(ZORVEL_SOURCE_DIR) + "/webroot", daemon.configDir(),
                          std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
}

// A log folder with a sessions log of earlier runs, for the replay at start-up.
struct EarlierBurns {
    TempDir dir{"zorvel-logs"};
    EarlierBurns()
    {
        // The first record is a success of 3221225472 bytes, which is 3 x 1024 x 1024 x 1024 and
        // so shows as 3 GB. The second is a failure whose user name and result hold markup
        // characters, for the escaping checks; the underscores of its result appear as spaces on
        // the page.
        dir.write("sessions",
                  "20240131 09:12:40 alice                00:01:12 00:04:31 3221225472 S OK\n"
                  "20240131 11:03:05 <script>x</script>   00:00:45 00:02:10    1048576 S Cannot_write_&_stop\n");
    }
    std::string line() const { return "logDir = " + dir.path(); }
};

// The text stops at the opening quote, so the wait does not depend on the name of the drive.
const char* const servicesStarted = "CD-writer used: \"";

bool helpersMissing()
{
    return ::access("/usr/bin/setScheduler", X_OK) != 0 || ::access("/usr/bin/Kestrify-dummy", X_OK) != 0;
}

// This has to be a macro: GTEST_SKIP returns from the function it stands in, so inside a helper
// function it would leave the test running.
#define REQUIRE_HELPERS()                                                                                      \
    if (helpersMissing())                                                                                      \
    GTEST_SKIP() << "the helpers are missing: run cmake --install <build> --prefix /usr --component helpers"

TEST(StatusPage, ShowsTheLiveFragmentsTranslatedAndEscaped)
{
    REQUIRE_HELPERS();
    VirtualDrive drive;
    EarlierBurns burns;
    DaemonProcess::Options options;
    options.config = {burns.line()};
    DaemonProcess daemon(options);
    // The writer table is filled only once the services run, so the page must not be fetched
    // before this line of output.
    ASSERT_TRUE(daemon.waitForOutput(servicesStarted, std::chrono::seconds(30))) << daemon.output();
    installWebRoot(daemon);
    const std::string cell = "<td bgcolor=\"#ffffff\">";

    std::string answer = get(daemon.port(), "/");
    std::string body = bodyOf(answer);
    // rfind() with position 0 looks only at the start of the string, so a result of 0 means
    // "begins with".
    ASSERT_EQ(answer.rfind("HTTP/1.0 200 OK\r\n", 0), 0u) << answer;
    EXPECT_EQ(headerOf(answer, "Content-Type"), "text/html");
    EXPECT_EQ(headerOf(answer, "Content-Length"), std::to_string(body.size()));
    EXPECT_NE(body.find("<tr>" + cell + "1</td>" + cell + "OPTIDRV DVDRW OD-4816A 1.07</td>" + cell + "free</td>" +
                        cell + "&nbsp;</td></tr>"),
              std::string::npos)
        << body;
    // The 0 and the 1 are separate columns: the replayed log adds to the second one only, and of
    // its two records only the successful one counts.
    EXPECT_NE(body.find(cell + "Successful burns</td>" + cell + "0</td>" + cell + "1</td>"), std::string::npos) << body;
    EXPECT_NE(body.find(cell + "GB written</td>" + cell + "0</td>" + cell + "3</td>"), std::string::npos) << body;
    EXPECT_NE(body.find("&lt;script&gt;x&lt;/script&gt;"), std::string::npos);
    EXPECT_EQ(body.find("<script>"), std::string::npos);
    EXPECT_NE(body.find(cell + "Cannot write &amp; stop</td>"), std::string::npos);
    EXPECT_NE(body.find("<p class=\"lead\">zorvel.test &middot; port " + std::to_string(daemon.port())), std::string::npos);
    EXPECT_NE(body.find("Page view #1"), std::string::npos);
    // Nothing of the template language is left over.
    EXPECT_FALSE(std::regex_search(body, std::regex("@[A-Z]+@|<i18n>|</i18n>|<yyyy/>|<time/>|"
                                                  "<!-- (writers|queue|CDROMs|connects|sessions|store|statistics) -->")))
        << body;

    std::string german = bodyOf(get(daemon.port(), "/status.html", "Host: h\r\nAccept-Language: de-DE, de;q=0.9\r\n"));
    for (const std::string& text : std::vector<std::string>{"<html lang=\"de\">", "<h2>Brenner</h2>", cell + "frei</td>",
                                    cell + "Erfolgreiche Brennvorg\xC3\xA4nge</td>", "Seitenaufruf #2"})
        EXPECT_NE(german.find(text), std::string::npos) << text;
    EXPECT_EQ(german.find("Page view"), std::string::npos);

    std::string head = http(daemon.port(), "HEAD /status.html HTTP/1.0\r\nHost: zorvel.test\r\n\r\n");
    EXPECT_EQ(bodyOf(head), "");
    // The HEAD answer must announce the length of the first GET's body. This works because the
    // view number still has one digit; with ten or more views before it the lengths would differ.
    EXPECT_EQ(headerOf(head, "Content-Length"), std::to_string(body.size()));
    // The HEAD request counted as view 3 although it brought no body, so this view is number 4.
    EXPECT_NE(bodyOf(get(daemon.port(), "/")).find("Page view #4"), std::string::npos);

    // The interval ends up both in the refresh time and in the address to reload, which is built
    // from the request's Host and the main port.
    std::string refreshing = bodyOf(get(daemon.port(), "/status.html?interval=30"));
    EXPECT_NE(refreshing.find("<head>\n<meta http-equiv=\"Refresh\" content=\"30; url=http://zorvel.test:" +
                              std::to_string(daemon.port()) + "/status.html?interval=30\">"),
              std::string::npos);
    // The log line gives the path without its query and the size of the body alone.
    EXPECT_TRUE(daemon.waitForOutput("\"GET /status.html HTTP/1.0\" 200 " + std::to_string(refreshing.size())))
        << daemon.output();

    std::string config = bodyOf(get(daemon.port(), "/config.html"));
    EXPECT_NE(config.find("<h1># Configuration of Zorvel</h1>"), std::string::npos);
    EXPECT_NE(config.find("portNo = " + std::to_string(daemon.port()) + "<br>"), std::string::npos);
    EXPECT_NE(config.find("<style>"), std::string::npos);

    std::string about = bodyOf(get(daemon.port(), "/about.html"));
    // Seven is the length of "Zorvel ", which the expected heading puts in front itself.
    EXPECT_NE(about.find("<h1 align=\"center\">Zorvel " + DaemonProcess::versionLine().substr(7) + "</h1>"),
              std::string::npos)
        << about;
    // The programs that run, by the names they give themselves.
    EXPECT_NE(about.find(">genisoimage 1.1.11</td>"), std::string::npos) << about;
    EXPECT_NE(about.find(">wodim 1.1.11</td>"), std::string::npos) << about;
    EXPECT_NE(about.find(">growisofs 7.1</td>"), std::string::npos) << about;

    std::string icon = get(daemon.port(), "/favicon.ico");
    EXPECT_EQ(headerOf(icon, "Content-Type"), "image/x-icon");
    // The length is given because the bytes contain zeros; a plain literal would end at the first
    // one.
    EXPECT_EQ(bodyOf(icon).substr(0, 4), std::string("\0\0\1\0", 4));
}

TEST(StatusPage, ConfigurationErrorClearsOnceTheFileIsFixed)
{
    REQUIRE_HELPERS();
    VirtualDrive drive;
    DaemonProcess::Options options;
    // An unknown key keeps the services from starting but not the web pages, so this test does not
    // wait for servicesStarted before its first request.
    options.config = {"noSuchKey = 1"};
    DaemonProcess daemon(options);
    installWebRoot(daemon);

    std::string page = bodyOf(get(daemon.port(), "/status.html"));
    EXPECT_NE(page.find("<section id=\"problem\"><h2>Server Configuration Error</h2>\n<h3>error in " +
                        daemon.configFile() + ": line "),
              std::string::npos)
        << page;
    // The message shows the line without the blanks around the equals sign, and with its quotes
    // escaped for HTML.
    EXPECT_NE(page.find("&quot;noSuchKey=1&quot;: unknown symbol</h3>"), std::string::npos) << page;
    EXPECT_NE(page.find("<h3>Reload this page to try again!</h3>\n</section>"), std::string::npos);
    // With no services there is nothing to put in, so the placeholder stays in the page as a
    // comment.
    EXPECT_NE(page.find("<tbody><!-- writers --></tbody>"), std::string::npos);
    {
        ProtocolClient refused(daemon.port());
        ASSERT_FALSE(refused.greeting().empty());
        EXPECT_EQ(refused.greeting().back().rfind("ERR server configuration error", 0), 0u) << refused.greeting().back();
    }

    // The administrator fixes the file; the next view of the page retries it.
    std::string fixed = readFile(daemon.configFile());
    // Fourteen is the length of "noSuchKey = 1" with its line end: 9 + 3 + 1 + 1. If the text were
    // not found, erase() would throw and end the test.
    fixed.erase(fixed.find("noSuchKey = 1\n"), 14);
    daemon.dir().write("etc/config", fixed);
    // This one request triggers the retry and already shows its result: the problem section is
    // empty and the writer is listed in the same answer.
    page = bodyOf(get(daemon.port(), "/status.html"));
    EXPECT_NE(page.find("<section id=\"problem\"><!-- status --></section>"), std::string::npos) << page;
    EXPECT_NE(page.find("OPTIDRV DVDRW OD-4816A 1.07"), std::string::npos);
    EXPECT_TRUE(daemon.waitForOutput(servicesStarted));
    ProtocolClient accepted(daemon.port());
    ASSERT_FALSE(accepted.greeting().empty());
    EXPECT_EQ(accepted.greeting().back(), "OK connected");
}

TEST(StatusPort, RedirectsToTheMainPortWithTheRequestHost)
{
    VirtualDrive drive;
    const int statusPort = freePort();
    DaemonProcess::Options options;
    options.config = {"statusPortNo = " + std::to_string(statusPort), "debug = StatusServer"};
    DaemonProcess daemon(options);
    // The status port may open later than the main port, so the test tries until a connection
    // succeeds. Only the successful try reaches the daemon, which numbers it as request 1.
    ASSERT_TRUE(waitFor([&] {
        int fd = connectLoopback(statusPort, milliseconds(200));
        if (fd >= 0)
            ::close(fd);
        return fd >= 0;
    }));
    // The probe above was the first request; it ended without one.
    const std::string main = std::to_string(daemon.port());
    const struct {
        std::string request;
        std::string location;
    } cases[] = {
        {"GET / HTTP/1.0\r\nHost: myhost:" + std::to_string(statusPort) + "\r\n\r\n", "http://myhost:" + main},
        {"GET /status.html HTTP/1.0\r\n\r\n", "http://:" + main},
        {"HEAD /x HTTP/1.1\r\nHost: 10.1.2.3\r\n\r\n", "http://10.1.2.3:" + main},
    };
    for (const auto& c : cases) {
        std::string answer = http(statusPort, c.request);
        EXPECT_EQ(answer.rfind("HTTP/1.0 301 Moved Permanently\r\nLocation: " + c.location + "\r\n", 0), 0u) << answer;
        EXPECT_NE(bodyOf(answer).find("<h1>Error 301: Moved Permanently</h1>"), std::string::npos);
    }
    // The three cases follow the probe, so they are requests 2 to 4; another case would need a
    // higher bound.
    for (int n = 2; n <= 4; ++n) {
        for (const char* what : {"accepted", "terminated"}) {
            std::string line = "Status-Request " + std::to_string(n) + " " + what + "\n";
            EXPECT_TRUE(daemon.waitForOutput(line)) << line << daemon.output();
        }
    }
}

TEST(StatusPort, APortInUseLeavesTheMainPortServing)
{
    VirtualDrive drive;
    // Close-on-exec keeps the socket out of programs started later, so this process alone holds
    // the port.
    int holder = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in address {};
    address.sin_family = AF_INET;
    // The port stays 0 from the initialisation, so bind() picks a free one and getsockname() reads
    // it back.
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(holder, 1), 0);
    ASSERT_EQ(::getsockname(holder, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const int busy = ntohs(address.sin_port);

    DaemonProcess::Options options;
    options.config = {"statusPortNo = " + std::to_string(busy)};
    DaemonProcess daemon(options);
    installWebRoot(daemon);
    EXPECT_EQ(get(daemon.port(), "/status.html").rfind("HTTP/1.0 200 OK\r\n", 0), 0u);
    EXPECT_TRUE(daemon.waitForOutput("status port " + std::to_string(busy) + " not served: cannot bind socket to port " +
                                         std::to_string(busy) + "\n",
                                     std::chrono::seconds(30)))
        << daemon.output();
    // Asked again after the failure was reported, with the port still held, to show that the main
    // port goes on serving.
    EXPECT_EQ(get(daemon.port(), "/status.html").rfind("HTTP/1.0 200 OK\r\n", 0), 0u);
    EXPECT_TRUE(daemon.running());
    ::close(holder);
}

}  // namespace
