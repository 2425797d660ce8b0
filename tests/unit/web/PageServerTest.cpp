#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <vector>
#include <regex>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "BuildInfo.h"
#include "io/BufferedInputStream.h"
#include "io/Socket.h"
#include "io/Sys.h"
#include "lang/Exception.h"
#include "lang/StringBuffer.h"
#include "web/HTTPRequest.h"
#include "web/HTTPServer.h"
#include "web/PageBuilders.h"
#include "web/PageServer.h"
#include "web/Template.h"
#include "web/WebRoot.h"
#include "WebTestSupport.h"

namespace {

struct Answer {
    std::string status;  // the status line
    std::map<std::string, std::string> headers;
    std::string body;
    std::string raw;
};

Answer parse(const std::string& raw)
{
    Answer answer;
    answer.raw = raw;
    std::size_t end = raw.find("\r\n\r\n");
    if (end == std::string::npos)
        return answer;
    answer.body = raw.substr(end + 4);
    std::size_t line = 0;
    while (line < end) {
        std::size_t next = raw.find("\r\n", line);
        std::string text = raw.substr(line, next - line);
        if (line == 0) {
            answer.status = text;
        } else {
            std::size_t colon = text.find(": ");
            answer.headers[text.substr(0, colon)] = text.substr(colon + 2);
        }
        line = next + 2;
    }
    return answer;
}

// One request over loopback TCP, served by the web server on a thread of its own.
Answer exchange(const std::string& request)
{
    LoopbackPair pair = loopbackPair();
    auto socket = std::make_unique<Socket>(std::move(pair.server), std::chrono::milliseconds(2000));
    std::thread thread([&] {
        try {
            HTTPServer(*socket).run();
        } catch (const Exception&) {
        }
        socket.reset();
    });
    Sys::writeAll(pair.client.get(), request.data(), request.size());
    ::shutdown(pair.client.get(), SHUT_WR);
    std::string raw = readUntilEnd(pair.client.get());
    thread.join();
    return parse(raw);
}

std::string get(const std::string& uri, const std::string& headers = "")
{
    return "GET " + uri + " HTTP/1.0\r\n" + headers + "\r\n";
}

// Builders that name themselves and count their calls.
class FakeBuilders : public PageBuilders {
public:
    std::string error;
    bool throwing = false;
    std::map<std::string, int> calls;

    String configErrorHtml() override { return note("configError", error); }
    String cdromsHtml() override { return note("cdroms", "[cdroms]"); }
    String connectsHtml() override { return note("connects", "[connects]"); }
    String sessionsHtml() override { return note("sessions", "[sessions]"); }
    String storeHtml() override { return note("store", "[store]"); }
    String statisticsHtml() override { return note("statistics", "[statistics]"); }
    String writersHtml() override
    {
        if (throwing)
            throw Exception("no writers");
        return note("writers", "[writers @VERSION@]");
    }
    String aboutHtml() override { return note("about", "<html><head><title>About</title></head><body>@PRODUCT@</body></html>"); }

private:
    String note(const char* name, const std::string& text)
    {
        ++calls[name];
        return String(text);
    }
};

class PageServerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Config::install(std::make_unique<Config>(String(dir.file("config"))));
        dir.write("messages", "Result = Outcome\n");
    }
    void TearDown() override { PageServer::setBuilders(nullptr); }

    // A page template under the web root, served by its URI.
    Answer page(const std::string& text, const std::string& headers = "", const std::string& name = "t.html")
    {
        dir.write(name, text);
        return exchange(get("/" + name, headers));
    }

    TempDir dir;
};

TEST_F(PageServerTest, FillsPlaceholdersAndTags)
{
    dir.write("Plovik/i18n/Messages_de_AT.properties", "");
    const std::string version = ZORVEL_VERSION;
    const struct {
        const char* name;
        std::string text;
        std::string headers;
        std::string body;  // a regular expression when pattern is set
        bool pattern = false;
    } cases[] = {
        {"build texts", "@PRODUCT@ @VERSION@ @AUTHOR@|@AUTHORHOME@|@PROJECTHOME@", "",
         "Zorvel " + version + " " + Template::authorName + "|" + Template::authorHome + "|" + Template::projectHome},
        {"the main port", "@PORT@", "", "12411"},
        {"the host without its port", "http://@SERVER@/", "Host: h.example:99\r\n", "http://h.example/"},
        {"no Host header keeps the placeholder", "http://@SERVER@/", "", "http://@SERVER@/"},
        {"the host is escaped", "@SERVER@", "Host: \"><b>@PORT@\r\n", "&quot;&gt;&lt;b&gt;&#64;PORT&#64;"},
        {"the configuration directory", "@CONFIGDIR@", "", dir.path() + "/"},
        {"the country needs the language", "@COUNTRY@", "Accept-Language: de-AT\r\n", "@COUNTRY@"},
        {"language and country of the applet files", "@LANGUAGE@/@COUNTRY@", "Accept-Language: fr, de-AT;q=0.5\r\n",
         "de/AT"},
        {"no applet file", "[@LANGUAGE@][@COUNTRY@]", "Accept-Language: fr\r\n", "[][]"},
        {"the accepted languages", "@LOCALES@", "Accept-Language: de-at, en;q=0.5, fr;q=0.8\r\n", "de_AT, fr, en"},
        {"the year stays without the day", "<yyyy/>-<mm/>", "", "<yyyy/>-<mm/>"},
        {"the date", "<yyyy/>-<mm/>-<dd/>", "", "[0-9]{4}-(0[1-9]|1[0-2])-[0-3][0-9]", true},
        {"the time", "<time/>", "", "[0-2][0-9]:[0-5][0-9]:[0-6][0-9]", true},
        {"utf-8 pages convert one byte", "utf-8 \xF6\xF6 \xE4", "", "utf-8 \xC3\xB6\xC3\xB6 \xE4"},
        {"other pages keep it", "latin \xF6", "", "latin \xF6"},
        {"buffer counts", "<!-- StringBufferExisting -->/<!-- StringBufferNo -->", "", "[0-9]+/[0-9]+", true},
        {"translated tags", "<i18n>Result</i18n>, <i18n>Missing</i18n>", "", "Outcome, Missing"},
        {"the status number belongs to the status page", "@STATUSNO@", "", "@STATUSNO@"},
        {"no logo without its setting", "<!-- logo -->", "", "<!-- logo -->"},
        {"a replacement holding its placeholder", "@SERVER@ @SERVER@", "Host: @SERVER@\r\n", "&#64;SERVER&#64; &#64;SERVER&#64;"},
    };
    for (const auto& c : cases) {
        Answer answer = page(c.text, c.headers);
        EXPECT_EQ(answer.status, "HTTP/1.0 200 OK") << c.name;
        EXPECT_EQ(answer.headers["Content-Type"], "text/html") << c.name;
        EXPECT_EQ(answer.headers["Content-Length"], std::to_string(answer.body.size())) << c.name;
        if (c.pattern)
            EXPECT_TRUE(std::regex_match(answer.body, std::regex(c.body))) << c.name << ": " << answer.body;
        else
            EXPECT_EQ(answer.body, c.body) << c.name;
    }

    Config::get().set("logoURL", "http://x/logo.png");
    EXPECT_EQ(page("<!-- logo -->").body, "<img align=\"right\" src=\"http://x/logo.png\">");
}

TEST_F(PageServerTest, IncludesHeadHeaderAndFooter)
{
    const std::string tpl = "<html><head><title>t</title></head><body>text</body></html>";
    const struct {
        const char* name;
        std::map<std::string, std::string> files;  // content by name; absent: not written
        std::string uri;
        std::string body;  // empty: 404
    } cases[] = {
        {"all three", {{"head", "<head><meta a>"}, {"header", "<body><nav>"}, {"footer", "<footer></body>"}}, "/t.html",
         "<html><head><meta a><title>t</title></head><body><nav>text<footer></body></html>"},
        {"a head without the tag drops it", {{"head", "<meta a>"}, {"header", "<body>"}, {"footer", "</body>"}}, "/t.html",
         "<html><meta a><title>t</title></head><body>text</body></html>"},
        {"empty files keep their tags", {{"head", ""}, {"header", ""}, {"footer", ""}}, "/t.html", tpl},
        {"the refresh line after the head file",
         {{"head", "<head><meta a>"}, {"header", ""}, {"footer", ""}},
         "/status.html?interval=30",
         "<html><head>\n<meta http-equiv=\"Refresh\" content=\"30; url=http://h:12411/status.html?interval=30\">"
         "<meta a><title>t</title></head><body>text</body></html>"},
        {"interval 0 has no refresh line", {{"head", "<head>"}, {"header", ""}, {"footer", ""}}, "/status.html?interval=0",
         tpl},
        {"the variant of the head", {{"head", "<head>en"}, {"head_de", "<head>de"}, {"header", ""}, {"footer", ""}},
         "/t.html", "<html><head>de<title>t</title></head><body>text</body></html>"},
        {"no head file", {{"header", ""}, {"footer", ""}}, "/t.html", ""},
        {"no header file", {{"head", ""}, {"footer", ""}}, "/t.html", ""},
        {"no footer file", {{"head", ""}, {"header", ""}}, "/t.html", ""},
    };
    for (const auto& c : cases) {
        for (const char* name : {"head", "head_de", "header", "footer"})
            std::filesystem::remove(dir.file(name));
        for (const auto& [name, content] : c.files)
            dir.write(name, content);
        dir.write("t.html", tpl);
        dir.write("status.html", tpl);
        Answer answer = exchange(get(c.uri, "Host: h\r\nAccept-Language: de\r\n"));
        if (c.body.empty()) {
            EXPECT_EQ(answer.status, "HTTP/1.0 404 Not Found") << c.name;
        } else {
            EXPECT_EQ(answer.status, "HTTP/1.0 200 OK") << c.name;
            EXPECT_EQ(answer.body, c.body) << c.name;
        }
    }
}

TEST_F(PageServerTest, RefreshLineWithoutHostKeepsTheServerPlaceholder)
{
    dir.write("head", "<head>");
    dir.write("status.html", "<head>");
    EXPECT_EQ(exchange(get("/status.html?interval=7")).body,
              "<head>\n<meta http-equiv=\"Refresh\" content=\"7; url=http://@SERVER@:12411/status.html?interval=7\">");
    // Only digits count; a number that would overflow stops growing.
    EXPECT_EQ(exchange(get("/status.html?interval=1x2")).body,
              "<head>\n<meta http-equiv=\"Refresh\" content=\"12; url=http://@SERVER@:12411/status.html?interval=12\">");
    std::string huge = exchange(get("/status.html?interval=99999999999999999999")).body;
    EXPECT_NE(huge.find("content=\"1000000; "), std::string::npos) << huge;
}

TEST_F(PageServerTest, StatusMarkersComeFromTheBuilders)
{
    FakeBuilders builders;
    PageServer::setBuilders(&builders);
    dir.write("status.html",
            "<!-- status -->|<!-- CDROMs -->|<!-- connects -->|<!-- sessions -->|<!-- store -->|<!-- statistics -->");
    EXPECT_EQ(exchange(get("/status.html")).body,
              "<!-- status -->|[cdroms]|[connects]|[sessions]|[store]|[statistics]");
    // Every builder runs once per request, the writers' too, whose marker is absent.
    for (const char* name : {"configError", "cdroms", "connects", "sessions", "store", "statistics", "writers"})
        EXPECT_EQ(builders.calls[name], 1) << name;

    // Placeholders in a fragment are filled by the later steps.
    dir.write("status.html", "<!-- writers -->");
    EXPECT_EQ(exchange(get("/status.html")).body, std::string("[writers ") + ZORVEL_VERSION + "]");

    builders.error = "<h2>broken</h2>";
    builders.calls.clear();
    dir.write("status.html", "<!-- status -->|<!-- writers -->|<!-- store -->");
    EXPECT_EQ(exchange(get("/status.html")).body, "<h2>broken</h2>|<!-- writers -->|<!-- store -->");
    EXPECT_EQ(builders.calls.size(), 1u);

    builders.error.clear();
    builders.throwing = true;
    EXPECT_EQ(exchange(get("/status.html")).status, "HTTP/1.0 404 Not Found");

    // Other pages leave the markers alone.
    EXPECT_EQ(page("<!-- status -->|<!-- writers -->").body, "<!-- status -->|<!-- writers -->");
}

TEST_F(PageServerTest, StatusNumberCountsGetAndHead)
{
    dir.write("status.html", "#@STATUSNO@");
    const int before = PageServer::statusPageCounter.load();
    EXPECT_EQ(exchange(get("/")).body, "#" + std::to_string(before + 1));
    Answer head = exchange("HEAD /status.html HTTP/1.0\r\n\r\n");
    EXPECT_EQ(head.body, "");
    EXPECT_EQ(head.headers["Content-Length"], std::to_string(std::to_string(before + 2).size() + 1));
    EXPECT_EQ(exchange(get("/status.html?interval=5")).body, "#" + std::to_string(before + 3));
}

TEST_F(PageServerTest, AboutAndConfigurationPages)
{
    FakeBuilders builders;
    for (const char* name : {"head", "header", "footer"})
        dir.write(name, "");
    EXPECT_EQ(exchange(get("/about.html")).status, "HTTP/1.0 404 Not Found");
    dir.write("about.html", "file @PRODUCT@");
    EXPECT_EQ(exchange(get("/about.html")).body, "file Zorvel");
    PageServer::setBuilders(&builders);
    EXPECT_EQ(exchange(get("/about.html")).body, "<html><head><title>About</title></head><body>Zorvel</body></html>");

    dir.write("config.html", "<!DOCTYPE html>\n<!-- config -->");
    EXPECT_EQ(exchange(get("/config.html")).body, "<!DOCTYPE html>\n" + Config::get().html().str());
}

TEST_F(PageServerTest, TemplatesByNameAndPlainFiles)
{
    dir.write("sub/index.html", "@PRODUCT@ index");
    dir.write("x.HTML", "@PRODUCT@ upper");
    dir.write("a.jnlp", "@PRODUCT@ jnlp");
    dir.write("f.txt", "@PRODUCT@ text");
    const struct {
        const char* uri;
        const char* type;
        const char* body;
    } cases[] = {
        {"/sub", "text/html", "Zorvel index"},
        {"/sub/", "text/html", "Zorvel index"},
        {"/x.HTML", "application/octet-stream", "@PRODUCT@ upper"},
        {"/a.jnlp", "application/x-java-jnlp-file", "Zorvel jnlp"},
        {"/f.txt", "text/plain", "@PRODUCT@ text"},
    };
    for (const auto& c : cases) {
        Answer answer = exchange(get(c.uri));
        EXPECT_EQ(answer.status, "HTTP/1.0 200 OK") << c.uri;
        EXPECT_EQ(answer.headers["Content-Type"], c.type) << c.uri;
        EXPECT_EQ(answer.body, c.body) << c.uri;
    }
}

TEST_F(PageServerTest, HeadOfATemplateHasTheFullLengthAndTheAccessLine)
{
    LogCapture log(dir, 1);
    dir.write("t.html", "utf-8 \xF6 @PRODUCT@");
    Answer head = exchange("head /t.html HTTP/1.0\r\n\r\n");
    EXPECT_EQ(head.raw, std::string("HTTP/1.0 200 OK\r\nServer: Zorvel/") + ZORVEL_VERSION +
                            "\r\nConnection: close\r\nContent-Length: 15\r\nContent-Type: text/html\r\n\r\n");
    dir.write("status.html", "x");
    exchange(get("/status.html?interval=30"));
    exchange(get("/missing.html"));

    std::vector<std::string> lines = log.lines();
    const std::string when = "\\[[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\\]";
    ASSERT_EQ(lines.size(), 2u) << ::testing::PrintToString(lines);
    EXPECT_TRUE(std::regex_match(lines[0], std::regex("L1 127\\.0\\.0\\.1 - - " + when + " \"head /t\\.html HTTP/1\\.0\" 200 0")))
        << lines[0];
    EXPECT_TRUE(std::regex_match(lines[1], std::regex("L1 127\\.0\\.0\\.1 - - " + when + " \"GET /status\\.html HTTP/1\\.0\" 200 1")))
        << lines[1];
}

// A request as the web server parses it.
HTTPRequest requestOf(const std::string& text)
{
    int fds[2];
    if (::pipe(fds) != 0)
        throw std::runtime_error("pipe");
    Sys::writeAll(fds[1], text.data(), text.size());
    ::close(fds[1]);
    BufferedInputStream input(fds[0]);
    HTTPRequest request(input);
    ::close(fds[0]);
    return request;
}

TEST(PageViews, AKeptViewIsTheTextMadeStepByStep)
{
    // Views of files that stay the same are kept; each must be the text the steps
    // make, also where the number of the view could make a later step turn otherwise.
    FakeBuilders builders;
    PageServer::setBuilders(&builders);
    const struct {
        const char* name;
        std::string page;
        std::string headers;
    } cases[] = {
        {"the shipped page", "", "Host: burner.example\r\nAccept-Language: de-DE, en;q=0.5\r\n"},
        {"the number beside placeholders and markers",
         "<head>@SERVER@@STATUSNO@@PORT@</head><body>#@STATUSNO@<!-- writers -->@STATUSNO@</body>", "Host: h\r\n"},
        {"the number in a translated key", "<i18n>view @STATUSNO@</i18n> <i18n>k</i18n>", ""},
        {"the number after utf-", "utf-@STATUSNO@ \xF6", ""},
        {"the mark's own character", "\x01 #@STATUSNO@ \x01", ""},
        {"a client text with it", "@SERVER@ #@STATUSNO@", "Host: a\x01z\r\n"},
        {"no number", "<i18n>k</i18n> @SERVER@", "Host: h\r\n"},
    };
    std::vector<std::unique_ptr<TempDir>> roots;
    for (const auto& c : cases) {
        auto root = std::make_unique<TempDir>();
        if (c.page.empty())
            std::filesystem::copy(std::string(ZORVEL_SOURCE_DIR) + "/webroot", root->path(),
                                  std::filesystem::copy_options::recursive);
        else
            root->write("status.html", c.page);
        root->write("messages", "k = key\nview 8 = the eighth view\n");
        root->write("head", "<head>[head]");
        root->write("header", "<body>[header]");
        root->write("footer", "[footer]</body>");
        roots.push_back(std::move(root));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2200));  // the files are kept from now on

    for (std::size_t i = 0; i < std::size(cases); ++i) {
        Config::install(std::make_unique<Config>(String(roots[i]->file("config"))));
        const String path = Template::webPath(WebRoot::directory(), "status.html");
        for (int number : {8, 8, 81, 7, 8, 123}) {
            HTTPRequest request = requestOf(get("/status.html", cases[i].headers));
            HTTPRequest again = request;
            try {
                PageServer::statusPageCounter = number - 1;
                const std::string made = PageServer::buildPage(request, path, 0).str();
                PageServer::statusPageCounter = number - 1;
                EXPECT_EQ(PageServer::viewPage(again, path, 0).str(), made) << cases[i].name << ", view " << number;
            } catch (const Exception& e) {
                ADD_FAILURE() << cases[i].name << ": " << e.message().str();
            }
        }
    }
    PageServer::setBuilders(nullptr);
}

TEST(TemplateTest, ReplaceAllAndZeroPad)
{
    const struct {
        const char* page;
        const char* find;
        const char* replacement;
        const char* result;
    } cases[] = {
        {"a@X@b@X@", "@X@", "1", "a1b1"},
        {"@X@", "@X@", "[@X@]", "[@X@]"},
        {"@X@X@", "@X@", "", "X@"},
        {"none", "@X@", "1", "none"},
        {"same", "", "1", "same"},
    };
    for (const auto& c : cases) {
        StringBuffer page(c.page);
        Template::replaceAll(page, c.find, c.replacement);
        EXPECT_EQ(page.str(), c.result) << c.page;
    }
    EXPECT_EQ(Template::zeroPad(7, 2).str(), "07");
    EXPECT_EQ(Template::zeroPad(1, 2).str(), "01");
    EXPECT_EQ(Template::zeroPad(2024, 4).str(), "2024");
    EXPECT_EQ(Template::zeroPad(123, 2).str(), "123");
    EXPECT_EQ(Template::escapeHtml("<a href=\"x\">&'@</a>").str(), "&lt;a href=&quot;x&quot;&gt;&amp;&#39;&#64;&lt;/a&gt;");
    EXPECT_EQ(Template::webPath("/etc/Zorvel/", "/status.html").str(), "/etc/Zorvel/status.html");
    EXPECT_EQ(Template::webPath("/etc/Zorvel", "head").str(), "/etc/Zorvel/head");
    EXPECT_EQ(Template::webPath("", "head").str(), "./head");
    EXPECT_EQ(Template::webPath("./", "/sub/").str(), "./sub");
}

}  // namespace
