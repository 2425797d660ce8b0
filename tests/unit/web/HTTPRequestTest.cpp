/*
 * Tests the two layers that read an HTTP request: HeaderTokenizer, which splits the bytes into
 * words, separators and line ends, and HTTPRequest, which builds a request from those tokens in
 * its constructor or throws. Both tests are tables of raw input, each fed through a descriptor and
 * a BufferedInputStream. The limits of the lower layer show in the upper one: long words come in
 * pieces, and a word cut off by the end of input is not a word.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "io/BufferedInputStream.h"
#include "lang/Exception.h"
#include "web/HTTPRequest.h"
#include "web/HeaderTokenizer.h"
#include "WebTestSupport.h"

namespace {

std::string tokenText(HeaderTokenizer::Kind kind, const String& token)
{
    switch (kind) {
    // The end can carry text: the bytes read since the last token, when the input stopped before
    // anything closed the word.
    case HeaderTokenizer::END: return "END(" + token.str() + ")";
    case HeaderTokenizer::EOL: return "EOL";
    case HeaderTokenizer::WORD: return "[" + token.str() + "]";
    }
    return "?";
}

struct TokenCase {
    const char* name;
    std::string input;
    std::vector<std::string> tokens;  // up to and including END
};

TEST(HeaderTokenizer, SplitsWordsSeparatorsAndLineEnds)
{
    // Longer than one token may be: 2000 bytes arrive as a piece of 1024 and one of 976.
    const std::string longWord(2000, 'w');
    // A word counts as such once a following byte ends it, so "GET" at the end of input comes out
    // as END(GET). Semicolon, equals sign and byte 127 belong to words. In the case with control
    // bytes the literal is split after \x01 because the hex escape would otherwise take in the
    // following "a".
    const TokenCase cases[] = {
        {"empty input", "", {"END()"}},
        {"colon and comma stand alone", "a:b, c;d=e", {"[a]", "[:]", "[b]", "[,]", "END(c;d=e)"}},
        {"a colon directly after a word", "Host:x", {"[Host]", "[:]", "END(x)"}},
        {"two colons", "::", {"[:]", "[:]", "END()"}},
        {"CR LF, LF and CR alone end lines", "a\r\nb\nc\rd\r", {"[a]", "EOL", "[b]", "EOL", "[c]", "EOL", "[d]", "EOL", "END()"}},
        {"CR CR is two line ends", "\r\r\n", {"EOL", "EOL", "END()"}},
        {"blanks, tabs and control bytes separate", " \t\x01" "a\x1f b \x7f ", {"[a]", "[b]", "[\x7f]", "END()"}},
        {"bytes above 127 are word bytes", "\x80\xff \xe9t\xe9", {"[\x80\xff]", "END(\xe9t\xe9)"}},
        {"a word cut by the end of input", "GET", {"END(GET)"}},
        {"a long word comes in pieces of 1024", longWord + "\n",
         {"[" + std::string(1024, 'w') + "]", "[" + std::string(976, 'w') + "]", "EOL", "END()"}},
    };
    for (const TokenCase& c : cases) {
        Fd fd = inputOf(c.input);
        BufferedInputStream input(fd.get());
        HeaderTokenizer tokenizer(input);
        std::vector<std::string> tokens;
        // No case needs more than 20 tokens. The bound turns a tokenizer that never reaches END
        // into a failed comparison instead of an endless loop.
        for (int i = 0; i < 20; ++i) {
            HeaderTokenizer::Kind kind = tokenizer.nextToken();
            EXPECT_EQ(kind, tokenizer.kind());
            tokens.push_back(tokenText(kind, tokenizer.token()));
            if (kind == HeaderTokenizer::END)
                break;
        }
        EXPECT_EQ(tokens, c.tokens) << c.name;
    }
}

struct RequestCase {
    const char* name;
    std::string input;
    // When this is set, the fields after it are not looked at.
    const char* error;  // nullptr: parsed
    const char* method;
    const char* uri;
    const char* protocol;
    const char* host;
    int nextByte;  // the first byte the parser left unread (-1: end of input)
};

TEST(HTTPRequest, ParsesTheRequestOrFailsWithItsError)
{
    const std::string uri1024 = "/" + std::string(1023, 'u');
    // Needs a variable of its own because the table keeps a pointer to its characters. The length
    // is the longest that passes: "GET " with 4 bytes, 1010 for the URI and 9 for " HTTP/1.0" make
    // 1023. One byte more gives 1024 and is refused; the line end is not counted.
    const std::string uri1010 = uri1024.substr(0, 1010);
    // The host is the first word of its value, so a port is dropped, as the colon is a token of
    // its own, and "b c" gives "b". The same rule makes a colon or comma in the URI an error,
    // because the parser then finds a further token where the line should end. For a method
    // outside the known ones parsing stops after the method word, leaving URI and protocol empty.
    const RequestCase cases[] = {
        {"plain GET", "GET / HTTP/1.0\r\n\r\n", nullptr, "GET", "/", "HTTP/1.0", "", -1},
        {"words are kept as sent", "get /A.html http/1.0\n\n", nullptr, "get", "/A.html", "http/1.0", "", -1},
        {"HEAD with headers", "HEAD /a HTTP/1.1\r\nUser-Agent: x y\r\nHost: example.org:12411\r\n\r\n", nullptr,
         "HEAD", "/a", "HTTP/1.1", "example.org", -1},
        {"the last Host wins, names ignore case", "GET / HTTP/1.0\r\nhost: a\r\nHOST: b c\r\n\r\n", nullptr, "GET",
         "/", "HTTP/1.0", "b", -1},
        {"an empty Host value", "GET / HTTP/1.0\r\nHost:\r\n\r\n", nullptr, "GET", "/", "HTTP/1.0", "", -1},
        {"tabs separate, CR alone ends lines", "GET\t/x\tHTTP/1.0\rHost:\th\r\r", nullptr, "GET", "/x", "HTTP/1.0",
         "h", -1},
        {"a request line of 1023 bytes", "GET " + uri1024.substr(0, 1010) + " HTTP/1.0\r\n\r\n", nullptr, "GET",
         uri1010.c_str(), "HTTP/1.0", "", -1},
        {"the body is never read", "GET / HTTP/1.0\r\n\r\nbody", nullptr, "GET", "/", "HTTP/1.0", "", 'b'},
        {"the API's methods are parsed whole", "POST / HTTP/1.0\r\n\r\nbody", nullptr, "POST", "/", "HTTP/1.0", "", 'b'},
        {"other methods stop after the method word", "PATCH / HTTP/1.0\r\n\r\n", nullptr, "PATCH", "", "", "", ' '},
        {"QRLP leaves its line end", "QRLP\r\nsetProtocol 2\r\n", nullptr, "QRLP", "", "", "", '\r'},

        {"line end first", "\r\nGET / HTTP/1.0\r\n\r\n", "method expected", "", "", "", "", 0},
        {"method cut by the end of input", "GET", "method expected", "", "", "", "", 0},
        {"line ends after the method", "GET\r\n\r\n", "URI expected", "", "", "", "", 0},
        {"line ends after the URI", "GET /\r\n\r\n", "protocol expected", "", "", "", "", 0},
        {"protocol cut by the end of input", "GET / HTTP/1.0", "protocol expected", "", "", "", "", 0},
        {"end of input instead of the line end", "GET / HTTP/1.0 ", "EOL expected", "", "", "", "", 0},
        {"four words", "GET / HTTP/1.0 x\r\n\r\n", "EOL expected", "", "", "", "", 0},
        {"a colon in the URI", "GET /a:b HTTP/1.0\r\n\r\n", "EOL expected", "", "", "", "", 0},
        {"a comma in the URI", "HEAD /a,b HTTP/1.0\r\n\r\n", "EOL expected", "", "", "", "", 0},
        // Refused with 414 by the server: the whole line counts, a long word comes in pieces.
        {"a request line of 1024 bytes", "GET " + uri1024.substr(0, 1011) + " HTTP/1.0\r\n\r\n",
         "request line too long", "", "", "", "", 0},
        {"a URI of 1024 bytes", "GET " + uri1024 + " HTTP/1.0\r\n\r\n", "request line too long", "", "", "", "", 0},
        {"a URI of 2000 bytes", "GET /" + std::string(1999, 'u') + " HTTP/1.0\r\n\r\n", "request line too long", "",
         "", "", "", 0},
        {"headers cut off before a name", "GET / HTTP/1.0\r\n", ": expected", "", "", "", "", 0},
        {"a header without a colon", "GET / HTTP/1.0\r\nHost example\r\n\r\n", ": expected", "", "", "", "", 0},
        {"a header line of a colon", "GET / HTTP/1.0\r\n: x\r\n\r\n", ": expected", "", "", "", "", 0},
        {"a header name cut off", "GET / HTTP/1.0\r\nHos", ": expected", "", "", "", "", 0},
        {"end of input after the colon", "GET / HTTP/1.0\r\nHost:", "EOL expected", "", "", "", "", 0},
        {"end of input in the value", "GET / HTTP/1.0\r\nHost: h", "EOL expected", "", "", "", "", 0},
        {"end of input after more of the value", "GET / HTTP/1.0\r\nX: a b ", "EOL expected", "", "", "", "", 0},
        {"end of input instead of the empty line", "GET / HTTP/1.0\r\nHost: h\r\n", ": expected", "", "", "", "", 0},
    };
    for (const RequestCase& c : cases) {
        Fd fd = inputOf(c.input);
        BufferedInputStream input(fd.get());
        if (c.error != nullptr) {
            try {
                HTTPRequest request(input);
                // Reached only if the constructor did not throw, which is itself the failure here.
                ADD_FAILURE() << c.name << ": parsed";
            } catch (const Exception& e) {
                EXPECT_EQ(e.message().str(), c.error) << c.name;
            }
            continue;
        }
        HTTPRequest request(input);
        EXPECT_FALSE(request.closedUnused()) << c.name;
        EXPECT_EQ(request.getMethod().str(), c.method) << c.name;
        EXPECT_EQ(request.getURI().str(), c.uri) << c.name;
        EXPECT_EQ(request.getProtocol().str(), c.protocol) << c.name;
        EXPECT_EQ(request.getHost().str(), c.host) << c.name;
        // Shows how far the parser has read, which matters to whoever reads the stream next: a
        // body is still complete, and after QRLP the line end is still there. The stream is read
        // last because this uses up a byte.
        EXPECT_EQ(input.read(), c.nextByte) << c.name;
    }
}

TEST(HTTPRequest, AConnectionClosedBeforeItsFirstByteIsAnEmptyRequest)
{
    // Differs from input that breaks off within the method, which throws "method expected": with
    // no byte at all the request is built, reports closedUnused() and has no method to act on.
    Fd fd = inputOf("");
    BufferedInputStream input(fd.get());
    HTTPRequest request(input);
    EXPECT_TRUE(request.closedUnused());
    EXPECT_FALSE(request.isGetOrHead());
}

}  // namespace
