/*
 * Feeds LineReader through a real pipe and checks where it splits the bytes into lines, how it
 * reports the end of input and a time-out, and when it can give a line without reading. The table
 * lineCases drives one parameterized test that writes the bytes of a step at once and reads its
 * lines before the next write, so the table also fixes which bytes arrive together. Two further
 * tests cover the time-out and hasLine with sequences of their own.
 */
#include "io/LineReader.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "IoTestHelpers.h"
#include "lang/Exception.h"

// The bytes of one write to the pipe and the lines read after it. Reading stops
// after the expected lines, so the next write arrives in a read of its own.
struct Step {
    std::string bytes;
    std::vector<std::string> lines;
};

struct LineCase {
    // Becomes the last part of the generated test name, so it must be unique and consist of
    // letters, digits or underscores.
    const char* name;
    std::vector<Step> steps;
    // Lines after the writing end was closed; then the reader reports the end.
    std::vector<std::string> linesAtEnd;
};

static std::string repeat(char c, size_t n) { return std::string(n, c); }

// A backspace after text hands out the line so far and then erases one character, and further
// backspaces in the same run only erase: "abc\b\bXY\n" gives "abc" and then "aXY". Pieces end at
// 4096 characters, so 5000 x come as 4096 and 904. In the assembled line one backspace leaves 3999
// a, which have room for 97 b; the other 103 b are not expected back.
static const LineCase lineCases[] = {
    {"CrLfEndsOneLine", {{"abc\r\ndef", {"abc"}}}, {"def"}},
    {"LfLfEndsOneLine", {{"a\n\nb\n", {"a", "b"}}}, {}},
    {"CrCrGivesEmptyLine", {{"a\r\rb\n", {"a", "", "b"}}}, {}},
    {"LfCrGivesEmptyLine", {{"a\n\rb\n", {"a", "", "b"}}}, {}},
    {"RedrawWithCrGivesOneLineEach", {{"10%\r20%\r30%\n", {"10%", "20%", "30%"}}}, {}},
    {"CrLfSplitAcrossReadsGivesExtraEmptyLine", {{"abc\r", {"abc"}}, {"\ndef\n", {"", "def"}}}, {}},
    {"BackspacesEraseWholeLine", {{"abc\b\b\bxy\n", {"abc", "xy"}}}, {}},
    {"BackspacesOverwriteTail", {{"abc\b\bXY\n", {"abc", "aXY"}}}, {}},
    {"BackspacesAcrossReads", {{"abc\b", {"abc"}}, {"\bZ\n", {"ab", "aZ"}}}, {}},
    {"BackspaceOnEmptyLine", {{"\b\bab\n", {"", "ab"}}}, {}},
    {"LongLineComesInPieces", {{repeat('x', 5000), {repeat('x', 4096)}}}, {repeat('x', 904)}},
    {"FullBufferThenLf", {{repeat('y', 4096) + "\n", {repeat('y', 4096), ""}}}, {}},
    {"AssembledLineIsCutAtBufferSize",
     {{repeat('a', 4000) + "\b" + repeat('b', 200) + "\n", {repeat('a', 4000), repeat('a', 3999) + repeat('b', 97)}}},
     {}},
    {"LastLineWithoutTerminator", {{"x\ny", {"x"}}}, {"y"}},
    {"EmptyInput", {}, {}},
};

class LineReaderCases : public ::testing::TestWithParam<LineCase> {};

// Copies the line, so that EXPECT_EQ compares text and not addresses, and turns the nullptr of the
// end into nullopt.
static std::optional<std::string> next(LineReader& reader)
{
    const char* line = reader.readLine(5);  // bounded: a wrong expectation throws "timeout"
    if (line == nullptr)
        return std::nullopt;
    return std::string(line);
}

TEST_P(LineReaderCases, YieldsExpectedLines)
{
    const LineCase& c = GetParam();
    FdPair pipe = pipePair();
    LineReader reader(pipe.a.get());
    try {
        for (const Step& step : c.steps) {
            writeAllOrFail(pipe.b.get(), step.bytes);
            for (const std::string& expected : step.lines)
                EXPECT_EQ(next(reader), expected);
        }
        // An empty pipe reports its end only when no writing end is open; without this close the
        // next reads would wait and time out.
        pipe.b.close();
        for (const std::string& expected : c.linesAtEnd)
            EXPECT_EQ(next(reader), expected);
        EXPECT_EQ(next(reader), std::nullopt);
        EXPECT_EQ(next(reader), std::nullopt) << "the end stays the end";
    } catch (const Exception& e) {
        FAIL() << "Exception " << e.message().str();
    }
}

INSTANTIATE_TEST_SUITE_P(Bytes, LineReaderCases, ::testing::ValuesIn(lineCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LineReader, SilentPipeTimesOutAndTheCallCanBeRepeated)
{
    FdPair pipe = pipePair();
    LineReader reader(pipe.a.get());
    // Without a terminator these two bytes are taken in by readLine but cannot complete a line.
    writeAllOrFail(pipe.b.get(), "ab");

    auto start = Clock::now();
    try {
        reader.readLine(1);
        FAIL() << "no timeout";
    } catch (const Exception& e) {
        EXPECT_EQ(e.message(), "timeout");
    }
    // The lower bound lies a little under the one second asked for; the upper one leaves room for
    // a slow machine.
    EXPECT_GE(millisSince(start), 950);
    EXPECT_LT(millisSince(start), 3000);

    // What was read before the time-out is still there.
    writeAllOrFail(pipe.b.get(), "c\n");
    const char* line = reader.readLine(1);
    ASSERT_NE(line, nullptr);
    EXPECT_STREQ(line, "abc");
}

TEST(LineReader, HasLineOnlyWhenReadLineNeedsNoRead)
{
    FdPair pipe = pipePair();
    LineReader reader(pipe.a.get());
    EXPECT_FALSE(reader.hasLine());

    writeAllOrFail(pipe.b.get(), "a\nb");
    ASSERT_STREQ(reader.readLine(5), "a");  // reads "a\nb" at once
    EXPECT_FALSE(reader.hasLine()) << "b has no terminator yet";

    // Finishes the pending b and brings a complete c behind it in the same read, so c is in the
    // buffer before anyone asks for it.
    writeAllOrFail(pipe.b.get(), "\nc\n");
    ASSERT_STREQ(reader.readLine(5), "b");
    EXPECT_TRUE(reader.hasLine()) << "c\\n is buffered";
    ASSERT_STREQ(reader.readLine(5), "c");
}
