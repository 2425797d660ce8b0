// The command line: options, commands and the checks between them.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

#include "CommandLine.h"

namespace {

// Splits at white space only, so an argument with a space in it cannot be written in these tests.
// An empty line gives no words at all, and no program name stands in front.
std::vector<std::string> words(const std::string& line)
{
    std::istringstream in(line);
    std::vector<std::string> result;
    for (std::string w; in >> w;)
        result.push_back(w);
    return result;
}

// Parses a line with a made-up environment. The lookup holds its own copy of the map, so the
// pointers it hands out stay valid as long as the lambda itself lives, and the variables of the
// machine running the tests play no part.
Options parse(const std::string& line, std::map<std::string, std::string> env = {})
{
    return CommandLine::parse(words(line), [env](const char* name) -> const char* {
        auto it = env.find(name);
        // A name missing from the map gives nullptr, as getenv does for an unset variable, which
        // keeps it apart from one set to empty text.
        return it == env.end() ? nullptr : it->second.c_str();
    });
}

// Returns the text of the refusal, or "" when the line is accepted. Only UsageError is caught;
// another exception goes on to the test and fails it.
std::string errorOf(const std::string& line, std::map<std::string, std::string> env = {})
{
    try {
        parse(line, env);
    } catch (const UsageError& e) {
        return e.what();
    }
    return "";
}

// Every row pairs a line with a condition on the parsed options. A condition looks at the fields
// its row is about, so the other fields of that row go unchecked.
TEST(CommandLine, Accepted)
{
    struct Case {
        const char* line;
        std::function<bool(const Options&)> holds;
    };
    const Case cases[] = {
        {"data /tmp/x",
         [](const Options& o) {
             // With only a command and its argument given, this row pins down the defaults:
             // localhost, CD-R, both name extensions on, one copy, and speed 0 where no speed was
             // asked for.
             return o.command == "data" && o.args == std::vector<std::string>{"/tmp/x"} && o.server == "localhost" &&
                    o.medium == "CD-R" && o.joliet && o.rockRidge && o.copies == 1 && o.speed == 0 && !o.multi &&
                    o.followLinks && o.user.empty();
         }},
        {"--server=burner:2000 data x", [](const Options& o) { return o.server == "burner:2000"; }},
        {"data x -s burner", [](const Options& o) { return o.server == "burner"; }},
        {"-sburner data x", [](const Options& o) { return o.server == "burner"; }},
        {"data x --speed 8 --copies 2 -m dvd+rw --multi --no-joliet --no-rock-ridge --hfs",
         [](const Options& o) {
             // The medium is accepted in lower case and stored in its upper-case spelling, which
             // later comparisons can then rely on.
             return o.speed == 8 && o.copies == 2 && o.medium == "DVD+RW" && o.multi && !o.joliet && !o.rockRidge && o.hfs;
         }},
        {"data x --medium cd-rw", [](const Options& o) { return o.medium == "CD-R"; }},
        {"data x -V MY_DISC --boot-image boot/img --verify -n --offline",
         [](const Options& o) {
             // The volume ID has a flag of its own beside its text, and -n sets the same field as
             // --simulate.
             return o.volumeIdGiven && o.volumeId == "MY_DISC" && o.bootImage == "boot/img" && o.verify && o.simulate &&
                    o.offline;
         }},
        {"data --link music/a.mp3 --link docs=papers",
         [](const Options& o) { return o.args.empty() && o.links == std::vector<std::string>{"music/a.mp3", "docs=papers"}; }},
        {"data x --skip-links", [](const Options& o) { return !o.followLinks; }},
        {"-u alice data x --session s1 --no-burn", [](const Options& o) { return o.user == "alice" && o.session == "s1" && o.noBurn; }},
        {"audio a.mp3 b.ogg c.wav --dao", [](const Options& o) { return o.args.size() == 3 && o.dao; }},
        {"blank", [](const Options& o) { return o.command == "blank" && o.args.empty(); }},
        {"blank all --speed 4", [](const Options& o) { return o.args == std::vector<std::string>{"all"} && o.speed == 4; }},
        {"blank -m DVD+RW --simulate", [](const Options& o) { return o.medium == "DVD+RW" && o.simulate; }},
        // A CD is blanked with the laser off too (cdrecord -dummy).
        {"blank -m cd-rw -n", [](const Options& o) { return o.command == "blank" && o.simulate; }},
        {"copy --copies 3 --verify", [](const Options& o) { return o.copies == 3 && o.verify; }},
        {"-u bob reopen s1 -c 2", [](const Options& o) { return o.command == "reopen" && o.copies == 2; }},
        {"new-account carol carol@example.org", [](const Options& o) { return o.args.size() == 2; }},
        {"status --json -v", [](const Options& o) { return o.json && o.verbose; }},
        {"exports -- -odd-folder", [](const Options& o) { return o.args == std::vector<std::string>{"-odd-folder"}; }},
        {"--help", [](const Options& o) { return o.help; }},
        {"--version", [](const Options& o) { return o.version; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        Options o;
        // Stops the whole test at the first line that is refused, since o would then hold only
        // defaults and the condition below would say nothing useful. The trace names the line
        // concerned.
        ASSERT_NO_THROW(o = parse(c.line));
        EXPECT_TRUE(c.holds(o));
    }
}

// An option wins over the environment, and the environment wins over the built-in default. Both
// variables stay set for the second parse, so it shows a real override.
TEST(CommandLine, EnvironmentGivesServerAndUserUnlessOptionsDo)
{
    std::map<std::string, std::string> env = {{"ZORVEL_SERVER", "far:99"}, {"ZORVEL_USER", "dora"}};
    Options fromEnv = parse("sessions", env);
    EXPECT_EQ(fromEnv.server, "far:99");
    EXPECT_EQ(fromEnv.user, "dora");
    Options fromOptions = parse("sessions --server near -u eve", env);
    EXPECT_EQ(fromOptions.server, "near");
    EXPECT_EQ(fromOptions.user, "eve");
}

// The messages are compared in full, so a change of wording in the parser has to be made here too.
TEST(CommandLine, Refused)
{
    struct Case {
        const char* line;
        const char* error;
    };
    // Limits are tried just outside the range: 0 and 51 for a speed of 1 to 50, and 33 characters
    // for a volume ID of at most 32. The later rows break rules between options, or between an
    // option and the command, where each word is valid by itself.
    const Case cases[] = {
        {"", "no command given (see zorvel-burn --help)"},
        {"frobnicate", "unknown command \"frobnicate\" (see zorvel-burn --help)"},
        {"data x --bogus", "unknown option --bogus (see zorvel-burn --help)"},
        {"data x -q", "unknown option -q (see zorvel-burn --help)"},
        {"data x -vn", "give short options one by one: -vn"},
        {"data x --speed", "--speed needs a value (N)"},
        {"data x --speed 0", "--speed takes a number from 1 to 50, not \"0\""},
        {"data x --speed 51", "--speed takes a number from 1 to 50, not \"51\""},
        {"data x --copies two", "--copies takes a number from 1 to 99, not \"two\""},
        {"data x --multi=yes", "--multi takes no value"},
        {"data x --medium BD-R", "--medium is CD-R, CD-RW, DVD+R or DVD+RW, not \"BD-R\""},
        {"data", "usage: zorvel-burn [OPTIONS] data DIR (or --link SERVERPATH)"},
        {"data a b", "usage: zorvel-burn [OPTIONS] data DIR"},
        {"iso", "usage: zorvel-burn [OPTIONS] iso IMAGE"},
        {"audio", "usage: zorvel-burn [OPTIONS] audio FILE..."},
        {"copy x", "usage: zorvel-burn [OPTIONS] copy"},
        {"new-account carol", "usage: zorvel-burn [OPTIONS] new-account ID EMAIL"},
        {"blank quick", "blank takes the mode all, fast or session, not \"quick\""},
        {"iso x.iso --no-joliet", "--no-joliet does not apply to iso"},
        {"status --speed 4", "--speed does not apply to status"},
        {"copy --offline", "--offline does not apply to copy"},
        {"reopen s1", "reopen needs an account: give --user ID (or set ZORVEL_USER)"},
        {"sessions", "sessions needs an account: give --user ID (or set ZORVEL_USER)"},
        {"login", "login needs an account: give --user ID (or set ZORVEL_USER)"},
        {"change-password", "change-password needs an account: give --user ID (or set ZORVEL_USER)"},
        {"data x --session s1", "--session needs --user: the server removes an anonymous session when the connection ends"},
        {"-u a data x --no-burn", "--no-burn needs --session ID, so that the session can be burned later"},
        {"-u a data x --session s --no-burn --offline", "--no-burn and --offline do not go together"},
        {"data x -V 123456789012345678901234567890123", "--volume-id takes 1 to 32 characters"},
        {"data --link a --boot-image b", "--boot-image names a file inside the folder given to data"},
        {"data --link =x", "--link takes SERVERPATH or SERVERPATH=NAME, not \"=x\""},
        {"status -s host:0", "--server is HOST or HOST:PORT with a port from 1 to 65535, not \"host:0\""},
        {"status -s :12411", "--server is HOST or HOST:PORT with a port from 1 to 65535, not \":12411\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // A line that is wrongly accepted gives "" here and fails too, as no row expects an empty
        // message.
        EXPECT_EQ(errorOf(c.line), c.error);
    }
}

// A password option must be refused like any unknown word, and the help must not offer one.
TEST(CommandLine, PasswordsAreNoOption)
{
    EXPECT_EQ(errorOf("-u a login --password secret"), "unknown option --password (see zorvel-burn --help)");
    EXPECT_EQ(CommandLine::helpText().find("--password "), std::string::npos);
}

// Looks for fixed pieces of the help text; a new command has to be added to this list by hand,
// unlike in the manual's test below.
TEST(CommandLine, HelpNamesEveryCommandAndExitStatus)
{
    std::string help = CommandLine::helpText();
    for (const char* word : {"data DIR", "iso IMAGE", "audio FILE...", "reopen ID", "blank [all|fast|session]", "copy",
                             "exports [DIR]", "sessions", "login", "new-account ID EMAIL", "change-password", "status",
                             "--server HOST[:PORT]", "--json", "130 cancelled"})
        EXPECT_NE(help.find(word), std::string::npos) << word;
}

// Takes the names from the parser itself, so an option or command added there fails this test
// until the manual has an entry for it.
TEST(CommandLine, TheManualDescribesEveryOptionAndCommand)
{
    // The path starts at the source folder set by the build. If the file cannot be opened the loop
    // reads nothing, and the assertion after it reports that.
    std::ifstream in(std::string(ZORVEL_SOURCE_DIR) + "/packaging/man/zorvel-burn.1");
    // The tags of the manual's entries: the line after each .TP, without its macro.
    std::vector<std::string> tags;
    bool tag = false;
    for (std::string line; std::getline(in, line);) {
        // The line is tested against the previous round's flag before the flag is set anew; the
        // other way round, the .TP line itself would be taken as the tag. A line without a space
        // is kept whole, because npos + 1 wraps to 0.
        if (tag)
            tags.push_back(line.substr(line.find(' ') + 1));
        tag = line == ".TP";
    }
    ASSERT_FALSE(tags.empty());
    // The manual writes each hyphen as \-.
    auto roff = [](const std::string& word) {
        // Turns --speed into \-\-speed, the form in which the manual's source has it.
        std::string text;
        for (char c : word)
            text += c == '-' ? std::string("\\-") : std::string(1, c);
        return text;
    };
    // Tells whether some tag holds the word as a whole; with first set, the tag must also begin
    // with it.
    auto described = [&](const std::string& word, bool first) {
        for (const std::string& t : tags) {
            size_t at = t.find(roff(word));
            size_t end = at + roff(word).size();
            // The word must end where the tag ends or before a character that is neither a letter
            // nor a backslash. So \-\-link is not found in \-\-links, nor in \-\-link\-x. When
            // nothing was found, end has wrapped round, but the test of at comes first and keeps
            // it from being used.
            if (at != std::string::npos && (!first || at == 0) && (end == t.size() || (!std::isalpha(t[end]) && t[end] != '\\')))
                return true;
        }
        return false;
    };
    // The names come without their dashes. An option may stand anywhere in its tag, for instance
    // after its short form, while a command has to open the tag.
    for (const std::string& option : CommandLine::optionNames()) {
        EXPECT_TRUE(described("--" + option, false)) << option;
        // The help text has plain hyphens, so the name is searched for as it is.
        EXPECT_NE(CommandLine::helpText().find("--" + option), std::string::npos) << option;
    }
    for (const std::string& command : CommandLine::commandNames())
        EXPECT_TRUE(described(command, true)) << command;
}

}  // namespace
