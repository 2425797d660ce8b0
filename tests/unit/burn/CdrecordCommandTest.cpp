/*
 * Checks the argument lists for cdrecord and the reading of its answers, mostly without running
 * anything: the commands are built as lists and compared word by word, order included. Settings
 * come from the configuration and options from the job, and both flow into the write, blank and
 * copy commands. One test starts a child process to show that the list's entries reach a program
 * unchanged. The probe tests use recorded and hand-written output to find version, grace time and
 * writer name.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "unit/io/ProcessTestSupport.h"
#include "support/TempDir.h"
#include "burn/CdrecordCommand.h"
#include "config/ToolProbes.h"
#include "io/Process.h"
#include "config/Config.h"
#include "fixtures/RecordedOutput.h"

namespace {

using Args = std::vector<std::string>;

// The probes for a given writer carry "dev=" themselves. The runs of CdrecordCommand leave it out,
// and deviceArg() makes that word separately.
TEST(CdrecordCommand, InquiryAndDeviceRuns)
{
    struct Case {
        ArgList args;
        Args expect;
    };
    const Case cases[] = {
        {CdrecordProbe::version(), {"-version"}},
        {CdrecordProbe::help(), {"-help"}},
        {CdrecordProbe::scanbus(), {"-scanbus"}},
        {CdrecordProbe::writerInquiry("1,0,0"), {"dev=1,0,0", "-inq"}},
        {CdrecordCommand::mediumInquiry(), {"-inq", "-V"}},
        {CdrecordCommand::atip(), {"-atip"}},
        {CdrecordCommand::multiSessionInfo(), {"-msinfo"}},
        {CdrecordCommand::toc(), {"-toc"}},
        {CdrecordCommand::eject(), {"-eject"}},
        {CdrecordCommand::load(), {"-load"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.args.strings(), c.expect);
    EXPECT_EQ(CdrecordCommand::deviceArg("0,6,0"), String("dev=0,6,0"));
}

// Settings with every optional part filled in. The stray blanks and tabs are on purpose: they must
// vanish when the texts are split into words.
CdrecordSettings everything()
{
    CdrecordSettings s;
    s.cdrecordArgs = " -eject\t -tao ";
    s.overburnSupportArgs = "-dao  -overburn";
    s.burnProof = true;
    s.gracetime = 9;
    return s;
}

TEST(CdrecordCommand, WritingBlankingAndCopying)
{
    // Defaults alone: no configured words and the laser on, which leaves just the speed and "-v".
    const CdrecordSettings plain;
    CdrecordSettings laserOffInConfig;
    laserOffInConfig.laser = false;

    struct Case {
        const char* name;
        ArgList args;
        Args expect;
    };
    // The order in a write is fixed: configured words, overburn words, burnproof, -dummy,
    // gracetime, -multi, speed, -v. Blanking takes only the grace time and the laser switch from
    // the settings, so the configured "-eject -tao" is missing there. A copy takes the configured
    // words but leaves out the overburn words even when overburn is asked for.
    const Case cases[] = {
        {"plain write", CdrecordCommand::write(plain, {}), {"speed=4", "-v"}},
        {"write with every option",
         CdrecordCommand::write(everything(), {.laserOff = true, .closeCD = false, .overburn = true, .speed = 8}),
         {"-eject", "-tao", "-dao", "-overburn", "driveropts=burnproof", "-dummy", "gracetime=9", "-multi", "speed=8",
          "-v"}},
        {"overburn words only with overburn", CdrecordCommand::write(everything(), {.speed = 2}),
         {"-eject", "-tao", "driveropts=burnproof", "gracetime=9", "speed=2", "-v"}},
        {"laser off in the configuration simulates", CdrecordCommand::write(laserOffInConfig, {}),
         {"-dummy", "speed=4", "-v"}},
        {"blank fast", CdrecordCommand::blank(plain, "fast", false, 4), {"blank=fast", "speed=4", "-v"}},
        {"blank without a mode asks for help", CdrecordCommand::blank(plain, "help", false, 4),
         {"blank=help", "speed=4", "-v"}},
        {"blank with grace time", CdrecordCommand::blank(everything(), "all", false, 16),
         {"blank=all", "gracetime=9", "speed=16", "-v"}},
        {"simulated blank", CdrecordCommand::blank(plain, "session", true, 4),
         {"blank=session", "-dummy", "speed=4", "-v"}},
        {"blank with laser off in the configuration", CdrecordCommand::blank(laserOffInConfig, "fast", false, 4),
         {"blank=fast", "-dummy", "speed=4", "-v"}},
        {"copy", CdrecordCommand::copy(everything(), {.closeCD = false, .overburn = true, .speed = 8}, "/dev/scd1"),
         {"-eject", "-tao", "driveropts=burnproof", "gracetime=9", "-multi", "speed=8", "-v", "-isosize",
          "/dev/scd1"}},
        {"plain copy", CdrecordCommand::copy(plain, {}, "/dev/scd0"), {"speed=4", "-v", "-isosize", "/dev/scd0"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.args.strings(), c.expect) << c.name;
}

// The track part of the command, which follows the options of a write.
TEST(CdrecordCommand, Tracks)
{
    struct Case {
        const char* name;
        ArgList args;
        Args expect;
    };
    // Images from standard input are filled up to 512 sectors: 300 get a padsize of 212, while 512
    // and more get none. For track files the list starting with .iso is written with "-data", and
    // its disc-at-once flag has no effect; the .wav lists get "-pad" and, if asked for, "-dao".
    const Case cases[] = {
        {"small image on standard input is padded to 512 sectors", CdrecordCommand::imageFromStdin(300),
         {"tsize=300s", "-waiti", "padsize=212s", "-data", "-"}},
        {"image of 512 extents", CdrecordCommand::imageFromStdin(512), {"tsize=512s", "-waiti", "-data", "-"}},
        {"large image", CdrecordCommand::imageFromStdin(19719), {"tsize=19719s", "-waiti", "-data", "-"}},
        {"image file", CdrecordCommand::imageFile("/var/spool/Zorvel/cdimage0.iso"),
         {"-data", "/var/spool/Zorvel/cdimage0.iso"}},
        {"audio tracks, disc at once", CdrecordCommand::trackFiles({"/s/track001.wav", "/s/track002.wav"}, true),
         {"-pad", "-dao", "/s/track001.wav", "/s/track002.wav"}},
        {"audio tracks, track at once", CdrecordCommand::trackFiles({"/s/track001.wav"}, false),
         {"-pad", "/s/track001.wav"}},
        {"data tracks", CdrecordCommand::trackFiles({"/s/track001.iso", "/s/track002.wav"}, true),
         {"-data", "/s/track001.iso", "/s/track002.wav"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.args.strings(), c.expect) << c.name;
}

// Blanks and tabs separate words, and runs of them or those at the ends make no empty arguments. A
// newline is no separator: "a\nb" stays one word.
TEST(CdrecordCommand, WordsOfConfigurationText)
{
    struct Case {
        const char* text;
        Args expect;
    };
    const Case cases[] = {
        {"", {}},
        {" \t ", {}},
        {"-dao", {"-dao"}},
        {"  -dao  -overburn\t", {"-dao", "-overburn"}},
        {"\tdriveropts=burnfree\t\tfs=8m ", {"driveropts=burnfree", "fs=8m"}},
        {"a\nb", {"a\nb"}},
    };
    for (const Case& c : cases) {
        ArgList args;
        args.addWords(c.text);
        EXPECT_EQ(args.strings(), c.expect) << '"' << c.text << '"';
    }
}

// Each entry reaches the program as one argument, blanks, quotes and shell
// characters included.
TEST(CdrecordCommand, EntriesArriveAsSingleArguments)
{
    // The first entry selects what the child does; it prints each of the others in angle brackets,
    // so a split or expanded argument would be visible.
    ArgList args{"args", "two words", "'quoted' \"both\"", "$(echo x); rm -rf /", "-"};
    Process process{String(testChild())};
    args.addTo(process);
    process.start();
    std::vector<std::string> lines;
    // Ends at the null pointer that readLine() gives when there are no more lines; the exit code
    // is asked for after that.
    while (const char* line = process.readLine(10))
        lines.emplace_back(line);
    EXPECT_EQ(process.getResult(), 0);
    EXPECT_EQ(lines, (Args{"<two words>", "<'quoted' \"both\">", "<$(echo x); rm -rf />", "<->"}));
}

// Follows settings from the text of a configuration file to the finished command. Overburn is
// switched on so that its words show up too.
TEST(CdrecordCommand, SettingsFromTheConfiguration)
{
    TempDir dir;
    struct Case {
        std::string lines;
        Args expect;
    };
    // With nothing configured, the overburn words default to "-dao -overburn"; the second case
    // replaces them with "-overburn" alone.
    const Case cases[] = {
        {"", {"-dao", "-overburn", "speed=4", "-v"}},
        {"cdrecordArgs = -eject -tao\nburnProof = on\nlaser = off\ngracetime = 9\n"
         "overburnSupportArgs = -overburn\n",
         {"-eject", "-tao", "-overburn", "driveropts=burnproof", "-dummy", "gracetime=9", "speed=4", "-v"}},
    };
    for (const Case& c : cases) {
        dir.write("config", "logDir = " + dir.makeDir("log") + "\n" + c.lines);
        Config::install(std::make_unique<Config>(String(dir.file("config"))));
        // Stops at a configuration that wasn't accepted and shows its message, instead of
        // comparing settings that mean nothing.
        ASSERT_FALSE(Config::get().hasError()) << Config::get().error()->message().str();
        CdrecordSettings settings = CdrecordSettings::fromConfig();
        // The configuration is gone before the command is built, so the settings must hold all
        // they need themselves.
        Config::install(nullptr);
        EXPECT_EQ(CdrecordCommand::write(settings, {.overburn = true}).strings(), c.expect) << c.lines;
    }
}

// The version text is the first two words of the line, without a trailing blank. A line with just
// one word has no version and gives an empty text.
TEST(CdrecordProbe, VersionText)
{
    struct Case {
        const char* line;
        const char* expect;
    };
    // The second line holds a Latin-1 byte behind the version, which must not disturb the reading.
    const Case cases[] = {
        {"Cdrecord-yelling-line-to-tell-frontends-to-use-it-like-version 2.01.01a03-dvd ",
         "Cdrecord-yelling-line-to-tell-frontends-to-use-it-like-version 2.01.01a03-dvd"},
        {"Cdrecord-Clone 2.01 (i686-pc-linux-gnu) Copyright (C) 1995-2004 J\xf6rg Schilling", "Cdrecord-Clone 2.01"},
        {"mkisofs 2.01 is not what you see here. This line is only a fake for too clever", "mkisofs 2.01"},
        {"genisoimage 1.1.11 (Linux)", "genisoimage 1.1.11"},
        {"cdrecord", ""},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CdrecordProbe::versionText(c.line), String(c.expect)) << c.line;

    std::vector<std::string> version = RecordedOutput::lines("wodim-version.txt");
    // front() needs at least one line.
    ASSERT_FALSE(version.empty());
    EXPECT_EQ(CdrecordProbe::versionText(version.front().c_str()),
              String("Cdrecord-yelling-line-to-tell-frontends-to-use-it-like-version 2.01.01a03-dvd"));
}

// Exactly one line of the recorded help may count as the offer. The last check shows that the word
// "gracetime=" alone isn't enough.
TEST(CdrecordProbe, GracetimeInTheHelpText)
{
    int offered = 0;
    for (const std::string& line : RecordedOutput::lines("wodim-help.txt"))
        offered += CdrecordProbe::offersGracetime(line.c_str());
    EXPECT_EQ(offered, 1);
    EXPECT_FALSE(CdrecordProbe::offersGracetime("\tgracetime=\tset the grace time"));
}

// Vendor, model and revision come from separate lines and are joined with single blanks after
// their padding is cut: 'VENDOR  ' and 'MODEL    ' give "VENDOR MODEL".
TEST(CdrecordProbe, WriterDescriptionFromTheInquiry)
{
    struct Case {
        const char* name;
        std::vector<std::string> lines;
        const char* expect;
    };
    // A value without its closing quote is still used, a revision of blanks adds nothing, and
    // output without a drive gives an empty description.
    const Case cases[] = {
        {"wodim", RecordedOutput::lines("wodim-inq.txt"), "OPTIDRV DVDRW OD-4816A 1.07"},
        {"older cdrecord",
         {"Vendor_info    : 'VENDOR  '", "Identifikation : 'MODEL    '", "Revision       : '1.0A'"},
         "VENDOR MODEL 1.0A"},
        {"verbose inquiry", RecordedOutput::lines("wodim-inq-V-medium.txt"), "OPTIDRV DVDRW OD-4816A 1.07"},
        {"other keys and cut lines",
         {"Device type    : Removable CD-ROM", "Inquiry Data   : 05 80 00 32", "Vendor_info    : 'ACME",
          "Revision       : '    '"},
         "ACME"},
        {"no drive", RecordedOutput::lines("wodim-no-drive.txt"), ""},
    };
    for (const Case& c : cases) {
        // A new object for each case, as it collects its parts over several lines and would
        // otherwise keep those of the case before.
        WriterInquiry inquiry;
        for (const std::string& line : c.lines)
            inquiry.examine(line.c_str());
        EXPECT_EQ(inquiry.description(), String(c.expect)) << c.name;
    }
}

}  // namespace
