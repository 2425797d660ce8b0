/*
 * Checks how the settings of an MkisofsImage become an mkisofs argument list, and how the lines
 * mkisofs prints are turned back into numbers. The argument tests start from the fixture's minimal
 * image, change a few fields and compare the whole list, so order counts as much as content. The
 * parser is tried first on single lines, then on recorded output. The last test joins both halves:
 * it measures with sizeArgs, builds with imageArgs in the same folder, and compares the two extent
 * counts with the finished image.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "BuildInfo.h"
#include "unit/io/ProcessTestSupport.h"
#include "support/TempDir.h"
#include "burn/MkisofsCommand.h"
#include "config/ToolProbes.h"
#include "io/Process.h"
#include "fixtures/RecordedOutput.h"

namespace {

using Args = std::vector<std::string>;

// Writes one byte and then sets the length, so a 10 MB boot image costs no 10 MB of writing. The
// stream is a temporary that closes at the end of its own statement, so the byte is in the file
// before the resize.
void makeFile(const std::string& path, long long size)
{
    // An ofstream creates no folders, so the parents must exist first.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary).put('x');
    std::filesystem::resize_file(path, static_cast<std::uintmax_t>(size));
}

// A session folder with boot images of several sizes and a default files folder.
class MkisofsFolders : public ::testing::Test {
protected:
    // The three sizes draw the three different answers from bootEmulation: 1474560 gives no
    // switch, 4096 gives -no-emul-boot and 10485760 gives -hard-disk-boot.
    void SetUp() override
    {
        makeFile(dir.file("session/boot/floppy.img"), 1474560);
        makeFile(dir.file("session/boot/small.img"), 4096);
        makeFile(dir.file("session/boot/disk.img"), 10485760);
        dir.makeDir("defaults");
    }

    // The writer device is set here although the plain image does not show it: it appears in the
    // arguments only behind -M, when earlier sessions are taken over.
    MkisofsImage base() const
    {
        MkisofsImage image;
        image.directory = dir.file("session");
        image.preparer = "P";
        image.writerDevice = "1,0,0";
        return image;
    }

    // GoogleTest builds a new fixture object for each test, so no test sees files another one
    // wrote.
    TempDir dir;
};

TEST_F(MkisofsFolders, ImageArguments)
{
    // The switches in their fixed order while Joliet and Rock Ridge are both on. A case that turns
    // one off has to spell out its whole list.
    const Args common{"-joliet", "-follow-links", "-full-iso9660-filenames", "-rational-rock", "-verbose", "-gui"};
    // Puts the charset, configured words and boot switches before the common block, and the
    // preparer, session numbers and folders after it.
    auto with = [&](Args before, Args after) {
        Args all = before;
        all.insert(all.end(), common.begin(), common.end());
        all.insert(all.end(), after.begin(), after.end());
        return all;
    };

    struct Case {
        const char* name;
        MkisofsImage image;
        Args expect;
    };
    std::vector<Case> cases;
    cases.push_back({"defaults", base(), with({}, {"-p", "P", "."})});
    {
        MkisofsImage image = base();
        image.inputCharset = "iso8859-1";
        // Both charsets stay in the list, with the configured words second; nothing merges or
        // drops the repeated switch.
        image.mkisofsArgs = "-input-charset cp437";
        cases.push_back({"charsetBeforeTheConfiguredWords", image,
                         with({"-input-charset", "iso8859-1", "-input-charset", "cp437"}, {"-p", "P", "."})});
    }
    {
        MkisofsImage image = base();
        // The leading blank, the tab and the double blanks must not produce empty arguments: this
        // text gives exactly three words.
        image.mkisofsArgs = " -iso-level\t3  -quiet ";
        image.bootImage = String("boot/floppy.img");
        image.hfs = true;
        image.outputFile = "/spool/cdimage0.iso";
        // Looks like an option followed by a shell command, but has to stay one argument behind
        // -volid.
        image.volumeID = String("-o x; rm *");
        image.lastSessionStart = 0;
        image.nextWritable = 302;
        // The trailing slashes are stripped, so the expected argument is the bare folder path.
        image.defaultFilesDir = dir.file("defaults") + "//";
        cases.push_back({"everything", image,
                         {"-iso-level", "3", "-quiet", "-eltorito-boot", "boot/floppy.img", "-hfs", "-joliet",
                          "-follow-links", "-full-iso9660-filenames", "-rational-rock", "-verbose", "-gui", "-o",
                          "/spool/cdimage0.iso", "-volid", "-o x; rm *", "-p", "P", "-C", "0,302", "-M", "1,0,0",
                          dir.file("defaults"), "."}});
    }
    struct Boot {
        const char* path;
        const char* emulation;
    };
    // A boot file that does not exist is treated like one of size 0 and gets -no-emul-boot; the
    // argument list is still made.
    for (Boot boot : {Boot{"boot/small.img", "-no-emul-boot"}, Boot{"boot/disk.img", "-hard-disk-boot"},
                      Boot{"boot/missing.img", "-no-emul-boot"}}) {
        MkisofsImage image = base();
        image.bootImage = String(boot.path);
        cases.push_back({boot.path, image, with({"-eltorito-boot", boot.path, boot.emulation}, {"-p", "P", "."})});
    }
    {
        MkisofsImage image = base();
        image.joliet = false;
        image.rockRidge = false;
        // An empty volume ID is not the same as none: it passes -volid with an empty argument,
        // while the untouched field in base() leaves the switch out.
        image.volumeID = String("");
        cases.push_back({"no extensions, empty volume ID", image,
                         {"-follow-links", "-full-iso9660-filenames", "-verbose", "-gui", "-volid", "", "-p", "P",
                          "."}});
    }
    // The numbers become "-C start,next". The two flags at the end each suppress -M, which would
    // bring the earlier sessions into the new image.
    auto multi = [&](bool cd, int start, int next, bool blankTOC, bool hide) {
        MkisofsImage image = base();
        image.cd = cd;
        image.lastSessionStart = start;
        image.nextWritable = next;
        image.blankTOC = blankTOC;
        image.hideContents = hide;
        return image;
    };
    cases.push_back({"later session shows the earlier ones", multi(true, 18909, 33318, false, false),
                     with({}, {"-p", "P", "-C", "18909,33318", "-M", "1,0,0", "."})});
    cases.push_back({"blanked TOC hides the earlier sessions", multi(true, 0, 302, true, false),
                     with({}, {"-p", "P", "-C", "0,302", "."})});
    cases.push_back({"hidden contents", multi(true, 0, 302, false, true), with({}, {"-p", "P", "-C", "0,302", "."})});
    // With next at 0 there is nothing to append to, so -C and -M both stay out; the -1 pair of the
    // next case ends the same way.
    cases.push_back({"blank disc", multi(true, 0, 0, false, false), with({}, {"-p", "P", "."})});
    cases.push_back({"not asked yet", multi(true, -1, -1, false, false), with({}, {"-p", "P", "."})});
    cases.push_back({"not a CD", multi(false, 0, 302, false, false), with({}, {"-p", "P", "."})});
    {
        MkisofsImage image = base();
        image.defaultFilesDir = dir.file("no-such-folder");
        cases.push_back({"missing default files", image, with({}, {"-p", "P", "."})});
        // Stripping all slashes would leave an empty path here, so the root keeps one. The case
        // above holds its own copy of the image and is not changed by this.
        image.defaultFilesDir = "///";
        cases.push_back({"root as default files", image, with({}, {"-p", "P", "/", "."})});
    }

    for (const Case& c : cases)
        EXPECT_EQ(MkisofsCommand::imageArgs(c.image).strings(), c.expect) << c.name;
}

TEST_F(MkisofsFolders, SizeMeasurementLeavesOutTheImageFile)
{
    MkisofsImage image = base();
    // The output file is set on purpose: sizeArgs must leave out -o, yet keep the switches that
    // influence the size.
    image.outputFile = "/spool/cdimage0.iso";
    image.volumeID = String("DISC");
    EXPECT_EQ(MkisofsCommand::sizeArgs(image).strings(),
              (Args{"-print-size", "-joliet", "-follow-links", "-full-iso9660-filenames", "-rational-rock", "-verbose",
                    "-gui", "-volid", "DISC", "-p", "P", "."}));
    EXPECT_EQ(MkisofsProbe::version().strings(), Args{"-version"});
}

TEST(MkisofsCommand, BootEmulationBySize)
{
    struct Case {
        long long bytes;
        const char* expect;
    };
    // No switch is given for exactly 1200, 1440 and 2880 KB, the floppy sizes; one byte more
    // already means no emulation. From 10485760 bytes (10 * 1024 * 1024) upwards the image counts
    // as a hard disk.
    const Case cases[] = {
        {1228800, ""},          {1474560, ""},  {2949120, ""},
        {0, "-no-emul-boot"},   {2048, "-no-emul-boot"}, {1474561, "-no-emul-boot"},
        {10485759, "-no-emul-boot"}, {10485760, "-hard-disk-boot"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MkisofsCommand::bootEmulation(c.bytes), String(c.expect)) << c.bytes;
}

TEST(MkisofsCommand, Preparer)
{
    EXPECT_EQ(MkisofsCommand::preparer("ACME Ltd", "alice", "20261220 21:56:37"),
              String("Org: ACME Ltd, User: alice, 20261220 21:56:37, Zorvel " ZORVEL_VERSION));
    // The text is capped at 4095 characters and loses its end: "Org: " and 4090 letters remain,
    // while user, time and version are cut off.
    String cut = MkisofsCommand::preparer(String(std::string(5000, 'o')), "alice", "20261220 21:56:37");
    EXPECT_EQ(cut.length(), 4095);
    EXPECT_TRUE(cut.startsWith("Org: ooo"));
}

TEST(MkisofsLine, Parse)
{
    // A copy of the parsed fields with a defaulted comparison. A case names only the fields its
    // line sets, and the others must then stay empty.
    struct Seen {
        std::optional<int> scheduled{};
        std::optional<long> extents{};
        bool complete = false;
        std::optional<double> percent{};
        bool operator==(const Seen&) const = default;
    };
    struct Case {
        const char* line;
        Seen expect;
    };
    // An extent count alone does not mean the image is finished: "512 extents so far" sets extents
    // but not complete. A bare number or a different "Total" line sets nothing.
    const Case cases[] = {
        {"Total extents scheduled to be written = 7509", {.scheduled = 7509}},
        {"19719 extents written (38 MB)", {.extents = 19719, .complete = true}},
        {" 19.54% done, estimate finish Sun Dec 20 21:56:37 2026", {.percent = 19.54}},
        {"100.00% done, estimate finish Sun Dec 20 21:56:37 2026", {.percent = 100.0}},
        {"  512 extents so far", {.extents = 512}},
        {"7509", {}},
        {"Total translation table size: 0", {}},
        {"Max brk space used 0", {}},
        {"Scanning big/dir1", {}},
        {"I: -input-charset not specified, using utf-8 (detected in locale settings)", {}},
        {"", {}},
    };
    for (const Case& c : cases) {
        MkisofsLine line = MkisofsLine::parse(c.line);
        EXPECT_EQ((Seen{line.scheduledExtents, line.extents, line.complete, line.percent}), c.expect) << c.line;
    }
}

TEST(MkisofsLine, RecordedOutput)
{
    std::vector<double> percents;
    std::optional<long> written;
    for (const std::string& text : RecordedOutput::lines("genisoimage-gui-verbose.txt")) {
        MkisofsLine line = MkisofsLine::parse(text.c_str());
        if (line.percent)
            percents.push_back(*line.percent);
        if (line.complete)
            written = line.extents;
        EXPECT_FALSE(line.scheduledExtents) << text;
    }
    // The recording ends at 76.57 and never prints 100, so the end of a build has to be taken from
    // the "extents written" line, not from the percentage.
    EXPECT_EQ(percents, (std::vector<double>{19.54, 38.44, 57.68, 76.57}));
    EXPECT_EQ(written, 2625);

    std::optional<int> scheduled;
    for (const std::string& text : RecordedOutput::lines("genisoimage-print-size.txt")) {
        MkisofsLine line = MkisofsLine::parse(text.c_str());
        if (line.scheduledExtents)
            scheduled = line.scheduledExtents;
    }
    // The same count as in the build recording above, this time announced by -print-size.
    EXPECT_EQ(scheduled, 2625);

    std::vector<std::string> version = RecordedOutput::lines("mkisofs-version.txt");
    // Calling front() on an empty vector is undefined, so the test must stop here.
    ASSERT_FALSE(version.empty());
    EXPECT_TRUE(MkisofsProbe::isVersionLine(version.front().c_str()));
    // Starting with the program's name is not enough to be a version line.
    EXPECT_FALSE(MkisofsProbe::isVersionLine("mkisofs: Warning: cannot read /root/.mkisofsrc"));
}

// The arguments as the installed mkisofs takes them: the measured size is the size
// written, and the client's volume ID lands in the image as one text.
TEST_F(MkisofsFolders, InstalledMkisofsBuildsTheImage)
{
    std::string mkisofs = onPath("genisoimage");
    if (mkisofs.empty())
        mkisofs = onPath("mkisofs");
    if (mkisofs.empty())
        GTEST_SKIP() << "no mkisofs";
    dir.write("session/docs/readme.txt", std::string(300000, 'r'));
    dir.write("defaults/README", "on every disc\n");
    // A name as a client's Latin-1 escapes leave it: the Joliet tree must still be made.
    dir.write("session/Gr\xfc\xdf" "e.txt", "latin-1 name\n");

    MkisofsImage image = base();
    image.inputCharset = "iso8859-1";
    image.bootImage = String("boot/small.img");
    image.volumeID = String("-o x; rm *");
    image.preparer = MkisofsCommand::preparer("ACME", "alice", "20261220 21:56:37");
    image.defaultFilesDir = dir.file("defaults");
    image.outputFile = dir.file("image.iso");

    // An optional is overwritten only when its line turns up, so the scheduled size from the first
    // run is still there to compare after the second.
    auto runMkisofs = [&](const ArgList& args, std::optional<int>& scheduled, std::optional<long>& written) {
        Process process{String(mkisofs)};
        args.addTo(process);
        // The arguments name "." and a relative boot path, so mkisofs must run inside the session
        // folder.
        process.start(image.directory);
        while (const char* text = process.readLine(60)) {
            MkisofsLine line = MkisofsLine::parse(text);
            if (line.scheduledExtents)
                scheduled = line.scheduledExtents;
            if (line.complete)
                written = line.extents;
        }
        return process.getResult();
    };
    std::optional<int> scheduled;
    std::optional<long> written;
    ASSERT_EQ(runMkisofs(MkisofsCommand::sizeArgs(image), scheduled, written), 0);
    ASSERT_TRUE(scheduled);
    ASSERT_EQ(runMkisofs(MkisofsCommand::imageArgs(image), scheduled, written), 0);
    ASSERT_TRUE(written);
    EXPECT_EQ(*written, *scheduled);
    // An extent is one 2048-byte sector.
    EXPECT_EQ(std::filesystem::file_size(dir.file("image.iso")), static_cast<std::uintmax_t>(*written) * 2048);

    std::string iso = dir.read("image.iso");
    // Sector 16 has to be complete, because substr throws when it starts past the end.
    ASSERT_GT(iso.size(), 17u * 2048);
    // ISO 9660 keeps the first 16 sectors free, so the primary volume descriptor starts at byte
    // 32768.
    const size_t descriptor = 16 * 2048;
    EXPECT_EQ(iso.substr(descriptor + 1, 5), "CD001");
    // The volume ID field is 32 bytes, padded with blanks: 10 characters of text and 22 blanks.
    EXPECT_EQ(iso.substr(descriptor + 40, 32), "-o x; rm *" + std::string(22, ' '));
    EXPECT_EQ(iso.substr(descriptor + 446, image.preparer.length()), image.preparer.str());
    EXPECT_NE(iso.find("on every disc"), std::string::npos);
}

}  // namespace
