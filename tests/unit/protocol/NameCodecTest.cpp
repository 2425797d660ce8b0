/*
 * Checks the translation of names between the client's escaped form and the bytes used inside, and
 * the test that keeps ".." out of paths. Tables of input and expected output drive most of it.
 * decodeArgument() changes its string in place and follows the backslash or the percent rules
 * depending on the protocol number. encodeName() produces percent escapes, and a round trip
 * through both functions shows that the decoder understands what the encoder writes.
 */
#include <gtest/gtest.h>

#include <string>

#include "lang/Exception.h"
#include "protocol/NameCodec.h"
#include "protocol/Server.h"

namespace {

struct DecodeCase {
    int protocol;
    bool useUTF8;
    std::string in;
    std::string out;
};

// Protocols 1 and 3 here know backslashes: "\_" is a blank, a doubled one is itself, any other is
// dropped, and percent signs are plain text. Protocol 4 turns this round. A malformed escape
// becomes "_" and takes one character along: "%4zq" gives "_zq" and "%u12g4" gives "_2g4". Zero
// also becomes "_", as does a character above one byte when names are not UTF-8.
const DecodeCase decodes[] = {
    {1, false, "a\\_b", "a b"},
    {1, false, "a\\\\b\\c", "a\\bc"},
    {3, false, "end\\", "end"},
    {3, false, "100%20", "100%20"},
    {4, false, "a%20b", "a b"},
    {4, false, "100%", "100"},
    {4, false, "x%u", "x"},
    {4, false, "%zy", "_y"},
    {4, false, "%4", "_"},
    {4, false, "%4zq", "_zq"},
    {4, false, "%u12g4", "_2g4"},
    {4, false, "%00x", "_x"},
    {4, false, "%u0000", "_"},
    {4, false, "%u00e9", "\xe9"},
    {4, true, "%u00e9", "\xc3\xa9"},
    {4, true, "%E9", "\xc3\xa9"},
    {4, false, "%uABCD", "_"},
    {4, true, "%uabcd", "\xea\xaf\x8d"},
    {4, true, "%u07FF%u0800", "\xdf\xbf\xe0\xa0\x80"},
    {4, false, "%41%u0042\\_", "AB\\_"},
    {4, false, "%0a", "\n"},
    // With UTF-8 names, escaped UTF-8 bytes and surrogate pairs stand for their character.
    {4, true, "%F0%9F%98%80.txt", "\xf0\x9f\x98\x80.txt"},
    {4, true, "%uD83D%uDE00", "\xf0\x9f\x98\x80"},
    {4, true, "%C3%A9%u00e9", "\xc3\xa9\xc3\xa9"},
    {4, false, "%F0%9F%98%80", "\xf0\x9f\x98\x80"},
    {4, true, "%F0%9F%98", "\xc3\xb0\xc2\x9f\xc2\x98"},  // cut short: each byte a character
    {4, true, "%C0%80", "\xc3\x80\xc2\x80"},                // overlong
    {4, true, "%uD83D", "\xed\xa0\xbd"},                     // a lone surrogate as before
};

TEST(DecodeArgument, Table)
{
    for (const DecodeCase& test : decodes) {
        std::string text = test.in;
        decodeArgument(text, test.protocol, [&] { return test.useUTF8; });
        EXPECT_EQ(text, test.out) << "protocol " << test.protocol << ": " << test.in;
        // Decoding must not make the text longer. Even "%E9", which becomes two bytes in UTF-8,
        // shrinks from three.
        EXPECT_LE(text.size(), test.in.size());
    }
}

TEST(DecodeArgument, AsksForUTF8OnlyAboveAscii)
{
    std::string plain = "%41%u0042c";
    // The callback throws when it is called, so a plain return proves that ASCII text was decoded
    // without asking.
    decodeArgument(plain, 4, []() -> bool { throw Exception("useUTF8 does not exist"); });
    EXPECT_EQ(plain, "ABc");
    std::string wide = "%e9";
    EXPECT_THROW(decodeArgument(wide, 4, []() -> bool { throw Exception("useUTF8 does not exist"); }), Exception);
}

struct EncodeCase {
    std::string in;
    std::string out;
};

// A valid UTF-8 sequence is written as its character: "\xc3\xbc" is U+00FC and gives "%FC", and
// three bytes give the "%u" form. Four-byte, overlong and broken sequences are written byte by
// byte. The name with a zero byte needs an explicit length, as the literal would otherwise end
// there.
const EncodeCase encodes[] = {
    {"plain-Name_1.txt", "plain-Name_1.txt"},
    {"a b", "a%20b"},
    {"100%", "100%25"},
    {"\xe9t\xe9", "%E9t%E9"},
    {"Gr\xc3\xbc\xc3\x9f" "e", "Gr%FC%DFe"},
    {"\xe2\xa0\x80", "%u2800"},
    {"\xe2\x82\xac", "%u20AC"},
    {"\xe0\x82\xac", "%E0%82%AC"},
    {"\xf0\x9f\x98\x80", "%F0%9F%98%80"},
    {"\xc2", "%C2"},
    {"\xc3\x28", "%C3("},
    {"tab\there~", "tab%09here~"},
    {std::string("nul\0x", 5), "nul%00x"},
    {"\x7f", "%7F"},
};

TEST(EncodeName, Table)
{
    for (const EncodeCase& test : encodes)
        EXPECT_EQ(encodeName(test.in).str(), test.out) << test.in;
}

TEST(EncodeName, ListsWhatDecodingBuilt)
{
    for (std::string escaped : {"a%20b", "%u00e9t%u20AC", "x%u2800y", "%F0%9F%98%80"}) {
        std::string decoded = escaped;
        decodeArgument(decoded, 4, [] { return true; });
        std::string again = encodeName(decoded).str();
        decodeArgument(again, 4, [] { return true; });
        // Compares the decoded forms because the escaped ones may differ: "%u00e9" comes back as
        // "%E9", and both mean the same character.
        EXPECT_EQ(again, decoded) << escaped;
    }
}

struct PathCase {
    const char* name;
    bool accepted;
};

// ".." is refused just where it is a whole component, at the start, middle or end. Names such as
// "..a" and "a/..b/c" merely contain the two dots.
const PathCase paths[] = {
    {".", true},     {"a/b", true},     {"..a", true},     {"a..", true},    {"a/..b/c", true}, {"", true},
    {"..", false},   {"../etc", false}, {"a/../b", false}, {"a/..", false},  {"/..", false},   {"a//../", false},
};

TEST(CheckPath, Table)
{
    for (const PathCase& test : paths) {
        if (test.accepted) {
            EXPECT_NO_THROW(Server::checkPath(test.name)) << test.name;
        } else {
            try {
                Server::checkPath(test.name);
                // Reached only when checkPath() did not throw.
                ADD_FAILURE() << test.name << " accepted";
            } catch (const Exception& e) {
                EXPECT_EQ(e.message().str(), "file name contains /../") << test.name;
            }
        }
    }
}

}  // namespace
