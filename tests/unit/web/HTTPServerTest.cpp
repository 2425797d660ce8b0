#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <regex>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "BuildInfo.h"
#include "io/PrintWriter.h"
#include "io/Socket.h"
#include "io/Sys.h"
#include "lang/Exception.h"
#include "web/HTTPResponse.h"
#include "web/HTTPServer.h"
#include "WebTestSupport.h"

namespace {

const std::string server = "Server: Zorvel/" ZORVEL_VERSION "\r\n";

std::string answer(const std::string& status, const std::string& type, const std::string& body,
                   bool headOnly = false)
{
    return "HTTP/1.0 " + status + "\r\n" + server + "Connection: close\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\nContent-Type: " + type + "\r\n\r\n" + (headOnly ? "" : body);
}

std::string errorAnswer(const std::string& code, const std::string& reason)
{
    return answer(code + " " + reason, "text/html",
                  "<html>\n<head><title>" + reason + "</title></head>\n<body><h1>Error " + code + ": " + reason +
                      "</h1></body>\n</html>\n");
}

struct Outcome {
    std::string answer;
    std::string error;  // the exception that left run, if any
};

// One connection over loopback TCP: the client sends the request and ends its side,
// the server runs on a thread of its own and closes the connection as the
// connection thread does.
Outcome exchange(const std::string& request)
{
    LoopbackPair pair = loopbackPair();
    auto socket = std::make_unique<Socket>(std::move(pair.server), std::chrono::milliseconds(2000));
    Outcome outcome;
    std::thread thread([&] {
        try {
            HTTPServer(*socket).run();
        } catch (const Exception& e) {
            outcome.error = e.message().str();
        }
        socket.reset();
    });
    Sys::writeAll(pair.client.get(), request.data(), request.size());
    ::shutdown(pair.client.get(), SHUT_WR);
    outcome.answer = readUntilEnd(pair.client.get());
    thread.join();
    return outcome;
}

class HTTPServerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Config::install(std::make_unique<Config>(String(dir.file("config"))));
        dir.write("a.txt", "hello");
        dir.write("status.html", "<html>status</html>");
        dir.write("config.html", "<html>config</html>");
        dir.write("accounts", "secret accounts");
        dir.write("export/x", "exported");
        dir.write("messages_de", "messages");
        dir.write("sub/index.html", "<html>sub</html>");
        dir.write("Plovik/4netscape/swing.html", "old browsers");
        dir.write("x.HTML", "upper");
        for (int i = 0; i < 9000; ++i)
            big += static_cast<char>(i % 256);
        dir.write("big.bin", big);
    }
    void TearDown() override { HTTPServer::setProtocolSession(nullptr); }

    TempDir dir;
    std::string big;
};

TEST_F(HTTPServerTest, AnswersGetHeadAndRefusals)
{
    const std::string notFound = errorAnswer("404", "Not Found");
    const struct {
        const char* name;
        std::string request;
        std::string answer;
    } cases[] = {
        {"a plain file", "GET /a.txt HTTP/1.0\r\n\r\n", answer("200 OK", "text/plain", "hello")},
        {"the method ignores case", "get / http/1.0\r\n\r\n", answer("200 OK", "text/html", "<html>status</html>")},
        {"/index.html is the status page", "GET /index.html HTTP/1.0\r\n\r\n",
         answer("200 OK", "text/html", "<html>status</html>")},
        {"HEAD sends the head only", "HEAD /a.txt HTTP/1.0\r\nHost: h\r\n\r\n",
         answer("200 OK", "text/plain", "hello", true)},
        {"a file beyond one block", "GET /big.bin HTTP/1.0\r\n\r\n", answer("200 OK", "application/octet-stream", big)},
        {"a directory serves its index", "GET /sub/ HTTP/1.0\r\n\r\n", answer("200 OK", "text/html", "<html>sub</html>")},
        {"the upper-case suffix is no page", "GET /x.HTML HTTP/1.0\r\n\r\n",
         answer("200 OK", "application/octet-stream", "upper")},
        {"the configuration page", "GET /config.html HTTP/1.0\r\n\r\n",
         answer("200 OK", "text/html", "<html>config</html>")},
        {"old browsers without the archive", "GET /Plovik/4netscape.html HTTP/1.0\r\n\r\n",
         answer("200 OK", "text/html", "old browsers")},
        {"a missing file", "GET /missing.html HTTP/1.0\r\n\r\n", notFound},
        {"a directory without an index", "GET /export/ HTTP/1.0\r\n\r\n", notFound},
        {"HEAD of a refused URI gets the whole page", "HEAD /accounts HTTP/1.0\r\n\r\n", notFound},
        {"no leading slash", "GET index.html HTTP/1.0\r\n\r\n", notFound},
        {"case-sensitive comparisons", "GET /INDEX.HTML HTTP/1.0\r\n\r\n", notFound},
        {"an encoded name is only a name", "GET /%61ccounts HTTP/1.0\r\n\r\n", notFound},
        {"other methods", "POST /a.txt HTTP/1.0\r\nContent-Length: 3\r\n\r\nabc",
         errorAnswer("501", "Not Implemented")},
    };
    for (const auto& c : cases) {
        Outcome outcome = exchange(c.request);
        EXPECT_EQ(outcome.answer, c.answer) << c.name;
        EXPECT_EQ(outcome.error, "") << c.name;
    }
}

TEST_F(HTTPServerTest, RefusesEverySpellingOfAProtectedFile)
{
    const char* uris[] = {
        "/accounts",   "//accounts",   "/./accounts", "/.//./accounts", "/accounts/", "/accounts?x",
        "/config",     "//config",     "/./config",   "/config/",       "/export/x",  "//export/x",
        "/./export/x", "/messages_de", "//messages_de", "/sub/../accounts", "/sub/../a.txt",
    };
    for (const char* uri : uris) {
        Outcome outcome = exchange(std::string("GET ") + uri + " HTTP/1.0\r\n\r\n");
        EXPECT_EQ(outcome.answer, errorAnswer("404", "Not Found")) << uri;
    }
}

TEST_F(HTTPServerTest, AParseErrorIsNotAnswered)
{
    const std::pair<const char*, const char*> cases[] = {
        {"\r\n", "method expected"},
        {"GET /\r\n\r\n", "protocol expected"},
        {"GET / HTTP/1.0\r\nHost: h\r\n", ": expected"},
    };
    for (const auto& [request, error] : cases) {
        Outcome outcome = exchange(request);
        EXPECT_EQ(outcome.answer, "") << request;
        EXPECT_EQ(outcome.error, error) << request;
    }
}

TEST_F(HTTPServerTest, AConnectionClosedUnusedEndsWithoutAnswerOrError)
{
    Outcome outcome = exchange("");
    EXPECT_EQ(outcome.answer, "");
    EXPECT_EQ(outcome.error, "");
}

std::atomic<int> sessions{0};

void greetingSession(Socket& socket)
{
    ++sessions;
    const char greeting[] = "INFO greeting\r\nOK connected\r\n";
    Sys::writeAll(socket.getFd(), greeting, sizeof greeting - 1);
}

TEST_F(HTTPServerTest, QRLPSwitchesToTheWriterProtocol)
{
    HTTPServer::setProtocolSession(greetingSession);
    sessions = 0;
    Outcome outcome = exchange("qrlp\r\n");
    EXPECT_EQ(outcome.answer, "INFO greeting\r\nOK connected\r\n");
    EXPECT_EQ(outcome.error, "");
    EXPECT_EQ(sessions.load(), 1);
}

TEST_F(HTTPServerTest, RedirectReachesTheClient)
{
    LoopbackPair pair = loopbackPair();
    {
        PrintWriter out(pair.server.get());
        HTTPResponse::redirect("http://h:12411/status.html").send(out);
    }
    pair.server.close();
    std::string moved = "<html>\n<head><title>Moved Permanently</title></head>\n"
                        "<body><h1>Error 301: Moved Permanently</h1></body>\n</html>\n";
    EXPECT_EQ(readUntilEnd(pair.client.get()),
              "HTTP/1.0 301 Moved Permanently\r\nLocation: http://h:12411/status.html\r\n" + server +
                  "Connection: close\r\nContent-Length: " + std::to_string(moved.size()) +
                  "\r\nContent-Type: text/html\r\n\r\n" + moved);
}

TEST_F(HTTPServerTest, LogsTheRequestAndTheAccessLine)
{
    LogCapture log(dir);
    exchange("GET / HTTP/1.0\r\n\r\n");
    exchange("HEAD /a.txt HTTP/1.1\r\n\r\n");
    exchange("GET /missing.txt HTTP/1.0\r\n\r\n");

    std::vector<std::string> lines = log.lines();
    const std::string when = "\\[[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\\]";
    const std::regex expected[] = {
        std::regex("L4 HTTPServer::run\\(\\) start [0-9]+"),
        std::regex("L4 127\\.0\\.0\\.1 <GET> </> <HTTP/1\\.0>"),
        std::regex("L1 127\\.0\\.0\\.1 - - " + when + " \"GET /status\\.html HTTP/1\\.0\" 200 19"),
        std::regex("L4 HTTPServer::run\\(\\) OK"),
        std::regex("L4 HTTPServer::run\\(\\) end"),
        std::regex("L4 HTTPServer::run\\(\\) start [0-9]+"),
        std::regex("L4 127\\.0\\.0\\.1 <HEAD> </a\\.txt> <HTTP/1\\.1>"),
        std::regex("L1 127\\.0\\.0\\.1 - - " + when + " \"HEAD /a\\.txt HTTP/1\\.1\" 200 0"),
        std::regex("L4 HTTPServer::run\\(\\) OK"),
        std::regex("L4 HTTPServer::run\\(\\) end"),
        std::regex("L4 HTTPServer::run\\(\\) start [0-9]+"),
        std::regex("L4 127\\.0\\.0\\.1 <GET> </missing\\.txt> <HTTP/1\\.0>"),
        std::regex("L4 HTTPServer::run\\(\\) end"),
    };
    ASSERT_EQ(lines.size(), std::size(expected)) << ::testing::PrintToString(lines);
    for (std::size_t i = 0; i < lines.size(); ++i)
        EXPECT_TRUE(std::regex_match(lines[i], expected[i])) << lines[i];
}

// Restores the working directory when the test ends.
class WorkingDirectory {
public:
    explicit WorkingDirectory(const std::string& path) : previous_(std::filesystem::current_path())
    {
        std::filesystem::current_path(path);
    }
    ~WorkingDirectory() { std::filesystem::current_path(previous_); }

private:
    std::filesystem::path previous_;
};

TEST_F(HTTPServerTest, ABareConfigurationFileNameKeepsTheWebRootInTheWorkingDirectory)
{
    struct stat info {};
    ASSERT_TRUE(Sys::tryStat("/etc/passwd", info));
    TempDir cwd;
    cwd.write("hello.txt", "hi");
    WorkingDirectory inside(cwd.path());
    Config::install(std::make_unique<Config>(String("zorvel.conf")));
    ASSERT_EQ(Config::get().configDir.str(), "");

    EXPECT_EQ(exchange("GET /hello.txt HTTP/1.0\r\n\r\n").answer, answer("200 OK", "text/plain", "hi"));
    for (const char* uri : {"/etc/passwd", "//etc/passwd", "/zorvel.conf", "/./zorvel.conf"})
        EXPECT_EQ(exchange(std::string("GET ") + uri + " HTTP/1.0\r\n\r\n").answer, errorAnswer("404", "Not Found"))
            << uri;
}

}  // namespace
