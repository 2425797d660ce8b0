/*
 * Pins down how lines of a configuration file are split, converted and reported. A table drives
 * most of it, giving for each text the value a key ends up with and the first error. Further tests
 * cover what reaches the log, what a second read resets or keeps, and how read reports a failure
 * to its caller. The last one calls splitLine directly to check the name and value that the other
 * steps build on.
 */
#include "ConfigTestSupport.h"

#include "lang/Log.h"

#include <algorithm>

namespace {

// Marks rows in which reading reports no error.
const std::string none = "(none)";

// The line syntax: separators, comments, values, numbers and flags as read from a file.
const LineCase syntaxCases[] = {
    {"blanks around equals", "portNo = 2000\n", "portNo", "2000", none},
    {"equals alone", "portNo=2000\n", "portNo", "2000", none},
    {"single blank", "portNo 2000\n", "portNo", "2000", none},
    {"two equals signs", "portNo==2000\n", "portNo", "2000", none},
    {"mixed leading and separating white space", "\t portNo \t= =\t 2001 \t\n", "portNo", "2001", none},
    {"last line without newline", "portNo=2002", "portNo", "2002", none},
    {"two numbers", "portNo = 1 2\n", "portNo", "12411", ": line 1: \"portNo=1 2\": invalid integer <1 2>"},
    {"item number with plus sign", "portNo=+5\n", "portNo", "12411", ": line 1: \"portNo=+5\": invalid integer <+5>"},
    {"item number with letter", "gracetime=5x\n", "gracetime", "9", ": line 1: \"gracetime=5x\": invalid integer <5x>"},
    {"item negative number", "gracetime=-3\n", "gracetime", "-3", none},
    {"item minus alone", "gracetime=-\n", "gracetime", "0", none},
    {"item empty value", "gracetime=\n", "gracetime", "0", none},
    {"item name alone", "gracetime\n", "gracetime", "0", none},
    {"item smallest number", "gracetime=-2147483648\n", "gracetime", "-2147483648", none},
    {"item number beyond 32 bits", "portNo=2147483648\n", "portNo", "12411",
     ": line 1: \"portNo=2147483648\": invalid integer <2147483648>"},
    {"comment in first column", "# portNo=1\nportNo=3\n", "portNo", "3", none},
    {"indented comment is a name", "  # portNo=1\n", "portNo", "12411", ": line 1: \"#=portNo=1\": unknown symbol"},
    {"empty and blank lines", "\n   \n\t\nportNo=4\n", "portNo", "4", none},
    {"flag surrounded by blanks", "simulation =  on  \n", "simulation", "on", none},
    {"flag true", "simulation=true\n", "simulation", "on", none},
    {"flag 1", "simulation=1\n", "simulation", "on", none},
    {"flag false", "audioCDSupport=false\n", "audioCDSupport", "off", none},
    {"flag 0", "audioCDSupport=0\n", "audioCDSupport", "off", none},
    {"flag yes", "simulation=yes\n", "simulation", "off", ": line 1: \"simulation=yes\": invalid boolean"},
    {"flag in capitals", "simulation=On\n", "simulation", "off", ": line 1: \"simulation=On\": invalid boolean"},
    {"carriage return stays in the value", "simulation=on\r\n", "simulation", "off",
     ": line 1: \"simulation=on\r\": invalid boolean"},
    {"fixed flag", "laser=off\n", "laser", "off", none},
    {"fixed number with plus sign", "maxCopies=+5\n", "maxCopies", "5", none},
    {"fixed negative number", "maxCopies= -7\n", "maxCopies", "-7", none},
    {"fixed number with letter", "maxCopies=5a\n", "maxCopies", "10", ": line 1: \"maxCopies=5a\": invalid integer value"},
    {"fixed empty number", "maxCopies=\n", "maxCopies", "0", none},
    {"fixed number beyond int", "maxCopies=3000000000\n", "maxCopies", "10",
     ": line 1: \"maxCopies=3000000000\": invalid integer value"},
    {"text keeps inner blanks, tabs and equals", "organization = A = B\tC \t\n", "organization", "A = B\tC", none},
    {"text item keeps blanks", "cdrecordPath=/opt/cd tools/cdrecord\n", "cdrecordPath", "/opt/cd tools/cdrecord", none},
    {"keys are case-sensitive", "portno=1\n", "portNo", "12411", ": line 1: \"portno=1\": unknown symbol"},
    {"value without name", "=5\n", "portNo", "12411", ": line 1: \"=5\": unknown symbol"},
    {"NUL ends the line", std::string("portNo=12\0junk\n", 15), "portNo", "12", none},
    {"line numbers count comments and blank lines", "# c\n\nportNo=x\n", "portNo", "12411",
     ": line 3: \"portNo=x\": invalid integer <x>"},
    {"first error only, later lines applied", "a=1\nportNo=7\nb=2\n", "portNo", "7", ": line 1: \"a=1\": unknown symbol"},
    // The reader's buffer takes 1023 characters per line.
    {"1022 characters and newline are one line", "organization=" + repeated('o', 1009) + "\nbad\n", "organization",
     repeated('o', 1009), ": line 2: \"bad=\": unknown symbol"},
    {"1023 characters leave the newline as a line of its own", "organization=" + repeated('o', 1010) + "\nbad\n",
     "organization", repeated('o', 1010), ": line 3: \"bad=\": unknown symbol"},
    {"1500 characters are two lines", "organization=" + repeated('o', 1487) + "\n", "organization", repeated('o', 1010),
     ": line 2: \"" + repeated('o', 477) + "=\": unknown symbol"},
    {"the second piece of a long comment is read", "#" + repeated('c', 1022) + "portNo=77" + repeated(' ', 468) + "\nbad\n",
     "portNo", "77", ": line 3: \"bad=\": unknown symbol"},
};

class ConfigSyntax : public testing::TestWithParam<LineCase> {};

// Errors quote the line as name=value after splitting, not as typed, so the text bad is reported
// as bad= and an indented # portNo=1 as #=portNo=1. The row with a NUL passes its length of 15
// explicitly, because a string built from the bare literal would end at the NUL.
TEST_P(ConfigSyntax, ReadsValueAndReportsFirstError) {
    expectLineCase(GetParam());
}

// ValuesIn copies the table, and a new row becomes a test of its own without further code.
INSTANTIATE_TEST_SUITE_P(Lines, ConfigSyntax, testing::ValuesIn(syntaxCases), lineCaseName);

TEST(ConfigRead, LogsOnlyTheFirstBadLineAtLevel1) {
    TempDir logDir;
    std::string logFile = logDir.file("log");
    // Opened before loading, because the constructor reads the file and logs the error while doing
    // so.
    Log::get().openFile(String(logFile));
    // Three bad lines, of which the first is expected both in the log and in the stored error.
    LoadedConfig loaded("portNo=x\nportNo=y\nspeed=2\n");
    // Closed before the log is read back, and so that later tests do not write into this file.
    Log::get().close();

    std::string expected = "error in " + loaded.file + ": line 1: \"portNo=x\": invalid integer <x>";
    ASSERT_TRUE(loaded.config->hasError());
    EXPECT_EQ(loaded.config->error()->message().str(), expected);
    std::string log = readFile(logFile);
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
    // The level precedes the message. What the log puts before the level is not compared.
    EXPECT_NE(log.find(" L1 " + expected + "\n"), std::string::npos) << log;
}

// A second read starts with empty device lists, or the old writer would stay in front and give
// 0,1,0;0,2,0. Other keys are not reset: maxCopies keeps 3 although its line is gone.
TEST(ConfigRead, RereadEmptiesDeviceListsAndKeepsRemovedKeys) {
    LoadedConfig loaded("CDwriters=0,1,0\nCDROMs=1,0,0\nmaxCopies=3\n");
    Config& config = *loaded.config;
    ASSERT_FALSE(config.hasError());

    writeFile(loaded.file, "CDwriters=0,2,0\n");
    config.read();
    EXPECT_EQ(config.valueText("CDwriters").str(), "0,2,0");
    EXPECT_EQ(config.valueText("CDROMs").str(), "auto");
    EXPECT_EQ(config.maxCopies, 3);
}

// Unlike the constructor, which just stores an error found in the file, read also throws it, with
// the same message in both places.
TEST(ConfigRead, ThrowsTheErrorItStores) {
    LoadedConfig loaded("");
    writeFile(loaded.file, "maxCopies=1\nnoSuchKey=1\n");
    try {
        loaded.config->read();
        // Reached if read returns normally. FAIL records the failure and leaves the test, so the
        // check after the try block is skipped.
        FAIL() << "no exception";
    } catch (const Exception& e) {
        EXPECT_EQ(e.message().str(), "error in " + loaded.file + ": line 2: \"noSuchKey=1\": unknown symbol");
        EXPECT_EQ(loaded.config->error()->message().str(), e.message().str());
    }
    // The valid line ahead of the bad one has taken effect despite the exception.
    EXPECT_EQ(loaded.config->maxCopies, 1);
}

// splitLine on its own: the pieces that set() receives.
TEST(ConfigSplitLine, SplitsNameAndValue) {
    // A # starts a comment only in the first column; after blanks it becomes part of the name.
    // Blanks, tabs and the first equals sign separate name and value, so key = a b gives a b, and
    // later equals signs stay in the value. Trailing blanks, tabs and the newline are cut off, a
    // carriage return is not.
    struct Case {
        const char* line;
        const char* name;
        const char* value;
    } cases[] = {
        {"# a comment", "", ""},
        {"#", "", ""},
        {"", "", ""},
        {" \t \n", "", ""},
        {"key\n", "key", ""},
        {"key = a b \t\n", "key", "a b"},
        {"key\t=\tv=w", "key", "v=w"},
        {"  #key v", "#key", "v"},
        {"key=v\r\n", "key", "v\r"},
    };
    for (const Case& c : cases) {
        // Both are output parameters and are declared inside the loop, so a case cannot pass on
        // text left by the one before.
        String name;
        String value;
        Config::splitLine(String(c.line), name, value);
        EXPECT_EQ(name.str(), c.name) << c.line;
        EXPECT_EQ(value.str(), c.value) << c.line;
    }
}

}  // namespace
