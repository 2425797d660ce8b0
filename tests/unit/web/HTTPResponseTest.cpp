#include <string>

#include <gtest/gtest.h>

#include "BuildInfo.h"
#include "io/PrintWriter.h"
#include "lang/Exception.h"
#include "web/HTTPResponse.h"
#include "WebTestSupport.h"

namespace {

const std::string server = "Server: Zorvel/" ZORVEL_VERSION "\r\n";

// What a response writes, read back from the other end of a socket pair.
template <typename Write>
std::string written(Write write)
{
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    Fd reader(fds[0]);
    {
        Fd writer(fds[1]);
        PrintWriter out(writer.get());
        write(out);
    }
    return rest(reader.get());
}

std::string errorBody(const std::string& code, const std::string& reason)
{
    return "<html>\n<head><title>" + reason + "</title></head>\n<body><h1>Error " + code + ": " + reason +
           "</h1></body>\n</html>\n";
}

struct HeadCase {
    const char* name;
    HTTPResponse (*make)();
    std::string bytes;  // head and body as sent
};

TEST(HTTPResponse, SendsHeadsAndBodiesByteForByte)
{
    const std::string notFound = errorBody("404", "Not Found");
    const std::string notImplemented = errorBody("501", "Not Implemented");
    const std::string moved = errorBody("301", "Moved Permanently");
    const HeadCase cases[] = {
        {"not found", [] { return HTTPResponse::notFound(); },
         "HTTP/1.0 404 Not Found\r\n" + server + "Connection: close\r\nContent-Length: " +
             std::to_string(notFound.size()) + "\r\nContent-Type: text/html\r\n\r\n" + notFound},
        {"not implemented", [] { return HTTPResponse::notImplemented(); },
         "HTTP/1.0 501 Not Implemented\r\n" + server + "Connection: close\r\nContent-Length: " +
             std::to_string(notImplemented.size()) + "\r\nContent-Type: text/html\r\n\r\n" + notImplemented},
        {"redirect", [] { return HTTPResponse::redirect("http://host:12411/status.html"); },
         "HTTP/1.0 301 Moved Permanently\r\nLocation: http://host:12411/status.html\r\n" + server +
             "Connection: close\r\nContent-Length: " + std::to_string(moved.size()) +
             "\r\nContent-Type: text/html\r\n\r\n" + moved},
        {"content", [] {
             HTTPResponse r;
             r.setContent("abc", "text/plain");
             return r;
         },
         "HTTP/1.0 200 OK\r\n" + server + "Connection: close\r\nContent-Length: 3\r\nContent-Type: text/plain\r\n\r\nabc"},
        {"an unknown code keeps the reason", [] {
             HTTPResponse r;
             r.setStatus(404);
             r.setStatus(302);
             r.setContent("", "text/html");
             return r;
         },
         "HTTP/1.0 302 Not Found\r\n" + server + "Connection: close\r\nContent-Length: 0\r\nContent-Type: text/html\r\n\r\n"},
    };
    for (const HeadCase& c : cases) {
        HTTPResponse response = c.make();
        std::string bytes = written([&](PrintWriter& out) { response.send(out); });
        EXPECT_EQ(bytes, c.bytes) << c.name;
        EXPECT_EQ(response.head().str(), c.bytes.substr(0, c.bytes.find("\r\n\r\n") + 4)) << c.name;
        EXPECT_EQ(response.getBytesSent(), static_cast<long long>(c.bytes.size() - response.head().length()))
            << c.name;
    }
}

TEST(HTTPResponse, ErrorPageIsFourLines)
{
    EXPECT_EQ(HTTPResponse::errorPage(404, "Not Found").str(),
              "<html>\n"
              "<head><title>Not Found</title></head>\n"
              "<body><h1>Error 404: Not Found</h1></body>\n"
              "</html>\n");
}

TEST(HTTPResponse, ContentTypeFollowsTheSuffix)
{
    const std::pair<const char*, const char*> cases[] = {
        {"/status.html", "text/html"},
        {"/favicon.ico", "image/x-icon"},
        {"/Plovik/Plovik.jar", "application/x-jar"},
        {"/Plovik/Plovik.jnlp", "application/x-java-jnlp-file"},
        {"/logo.png", "image/png"},
        {"/logo.gif", "image/gif"},
        {"/src/Main.java", "text/plain"},
        {"/README.txt", "text/plain"},
        {"/x.HTML", "application/octet-stream"},
        {"/notes.txt.gz", "application/octet-stream"},
        {"/html", "application/octet-stream"},
        {"/a.html.bak", "application/octet-stream"},
    };
    for (const auto& [name, type] : cases)
        EXPECT_STREQ(HTTPResponse::contentType(name), type) << name;
}

TEST(HTTPResponse, StreamsAnAttachedFile)
{
    TempDir dir;
    std::string content;
    for (int i = 0; i < 10000; ++i)
        content += static_cast<char>(i * 31 % 251);
    dir.write("first.txt", "replaced");
    dir.write("big.bin", content);

    HTTPResponse response;
    response.setFile(dir.file("first.txt"));
    response.setFile(dir.file("big.bin"));
    std::string bytes = written([&](PrintWriter& out) { response.send(out); });

    EXPECT_EQ(bytes, "HTTP/1.0 200 OK\r\n" + server +
                         "Connection: close\r\nContent-Length: 10000\r\nContent-Type: application/octet-stream\r\n\r\n" +
                         content);
    EXPECT_EQ(response.getBytesSent(), 10000);
}

TEST(HTTPResponse, SendHeadWritesNoBody)
{
    TempDir dir;
    dir.write("a.txt", "hello");
    HTTPResponse response;
    response.setFile(dir.file("a.txt"));
    std::string bytes = written([&](PrintWriter& out) { response.sendHead(out); });
    EXPECT_EQ(bytes, "HTTP/1.0 200 OK\r\n" + server + "Connection: close\r\nContent-Length: 5\r\nContent-Type: text/plain\r\n\r\n");
    EXPECT_EQ(response.getBytesSent(), 0);
}

TEST(HTTPResponse, SetFileFailsWithCannotOpen)
{
    TempDir dir;
    HTTPResponse response;
    try {
        response.setFile(dir.file("missing.html"));
        ADD_FAILURE() << "opened";
    } catch (const Exception& e) {
        EXPECT_EQ(e.message().str(), "Cannot open " + dir.file("missing.html"));
    }
}

}  // namespace
