/*
 * Checks how the daemon's arguments become flags, and the exact text of its usage message.
 */
#include "daemon/CommandLine.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct ArgsCase {
    std::vector<const char*> args;
    bool foreground;
    bool toStdout;
    bool showUsage;
};

TEST(CommandLine, OptionsAreMatchedExactlyAndTheFirstUnknownOneDecides) {
    // Parsing ends at the first unknown option: "--fg -x" keeps foreground, while "-x --stdout"
    // never reaches toStdout.
    const ArgsCase cases[] = {
        {{}, false, false, false},
        {{"--fg"}, true, false, false},
        {{"--stdout", "--fg", "--fg"}, true, true, false},
        {{"--help"}, false, false, true},
        {{"--fg", "-x"}, true, false, true},
        {{"--fgx"}, false, false, true},
        {{"--stdout2"}, false, false, true},
        {{"-x", "--stdout"}, false, false, true},
    };
    for (const auto& c : cases) {
        // The program's name comes first, as in main; the case without arguments shows that it is
        // not taken for an option.
        std::vector<const char*> argv{"Zorvel"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        CommandLine line = CommandLine::parse(static_cast<int>(argv.size()), argv.data());
        SCOPED_TRACE(c.args.empty() ? "(none)" : c.args[0]);
        EXPECT_EQ(line.foreground, c.foreground);
        EXPECT_EQ(line.toStdout, c.toStdout);
        EXPECT_EQ(line.showUsage, c.showUsage);
    }
}

TEST(CommandLine, UsageTextNamesTheInvocation) {
    // The path given appears in the usage line only; the heading keeps the fixed name.
    EXPECT_EQ(CommandLine::usage("/usr/sbin/Zorvel"),
              "Zorvel 1.0.0\nUsage: /usr/sbin/Zorvel [options]\n"
              "\t--fg\t\tdo not go to the background\n"
              "\t--stdout\twrite the log to stdout\n\n");
}

}  // namespace
