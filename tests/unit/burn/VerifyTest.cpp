// Verification of a written disc: the program's arguments, its progress and what
// makes a disc bad, on a scripted stand-in for the verification program.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "BurnSessionTestBench.h"
#include "burn/DeviceStatus.h"
#include "burn/Verify.h"

namespace {

using Lines = std::vector<std::string>;

// Builds a medium from the size fields alone. The written size is current less remaining, in
// blocks of sectorSize bytes.
MediumInfo written(int sectorSize, int current, int remaining)
{
    MediumInfo info;
    info.sectorSize = sectorSize;
    info.blocksCurrent = current;
    info.blocksRemaining = remaining;
    return info;
}

TEST(VerifyLines, PercentOfTheWrittenSize)
{
    // In the third row 304800 - 100000 leaves 204800 blocks of 2048 bytes, which is 400 MB, so 400
    // MB checked is 100 percent. Fractions are dropped: 101 of 400 MB is 25.25 and gives 25. A
    // difference of zero or less, as with 1000 and 2000, counts as unknown. The last row is
    // 4700372992 bytes, more than 32 bits can hold.
    const struct {
        MediumInfo info;
        int megabytes;
        int percent;
    } cases[] = {
        // 4 x 102400 KB written.
        {written(2048, 204800, 0), 100, 25},
        {written(2048, 204800, 0), 101, 25},
        {written(2048, 304800, 100000), 400, 100},
        // Unknown capacity: 100 MB are taken as the whole.
        {written(2048, 0, 0), 50, 50},
        {written(2048, 1000, 2000), 50, 50},
        {written(512, 409600, 0), 100, 50},
        {written(2048, 2295104, 0), 4000, 89},
    };
    for (const auto& c : cases)
        EXPECT_EQ(VerifyLines::percent(c.info, c.megabytes), c.percent) << c.megabytes;
}

TEST(VerifyLines, ProgressErrorsAndTheLastOtherLine)
{
    MediumInfo info = written(2048, 204800, 0);
    VerifyLines lines(info);
    // The steps share one VerifyLines, so their order matters. The count adds up, and the text is
    // that of the last line that is not progress. Progress lines leave both alone, even with
    // leading blanks, while an empty line clears the text but keeps the count.
    const struct {
        const char* line;
        const char* hint;
        int errors;
        const char* errorText;
    } steps[] = {
        {"Kestrify 1.0", "", 0, "Kestrify 1.0"},
        {"100 MB checked", "percentDone 25", 0, "Kestrify 1.0"},
        {"error: /docs/a.txt: contents differ at byte 12", "", 1, "error: /docs/a.txt: contents differ at byte 12"},
        {"  101 MB checked", "percentDone 25", 1, "error: /docs/a.txt: contents differ at byte 12"},
        {"error: /b.txt: missing on the disc", "", 2, "error: /b.txt: missing on the disc"},
        {"", "", 2, ""},
    };
    for (const auto& step : steps) {
        ProgressUpdate update = lines.examine(step.line);
        // A missing hint is compared as an empty string, so a step can also demand that no hint is
        // sent.
        EXPECT_EQ(update.hints.empty() ? "" : update.hints.front().text.str(), step.hint) << step.line;
        EXPECT_EQ(lines.errorCount(), step.errors) << step.line;
        EXPECT_EQ(lines.errorText().str(), step.errorText) << step.line;
    }
}

class VerifyBench : public burnbench::Bench {
protected:
    void SetUp() override
    {
        installTools({"Kestrify"});
        dir.makeDir("defaults");
        std::vector<std::string> config = extraConfig();
        // The folder is configured with a trailing slash, but the expected defaultFiles argument
        // has none.
        config.push_back("defaultFilesDir = " + dir.file("defaults/"));
        start(config);
        Config::get().writerRawDevice[0] = "/dev/sr0";
        Config::get().verifyPath = dir.file("bin/Kestrify");
        holdWriter();
        job.readerNo = 0;
        // 204800 blocks of 2048 bytes are 400 MB, so "100 MB checked" has to come out as 25
        // percent.
        job.mediumInfo = written(2048, 204800, 0);
    }

    // SetUp calls this after construction is complete, so a derived fixture's override is reached
    // and its lines are in the config before start().
    virtual std::vector<std::string> extraConfig() const { return {}; }

    // A session whose first track is the folder "track001" or a file of the given name.
    std::string openSession(const std::string& firstTrack)
    {
        Bench::openSession();
        return addTrack(firstTrack, firstTrack == "track001");
    }

    // Turns the outcome into one comparable string: the message of the exception that Verify::run
    // throws, or "(good)" when it returns normally.
    std::string verify()
    {
        std::string message = failure([this] { Verify::run(job, *events); });
        return message == "(no exception)" ? "(good)" : message;
    }
};

TEST_F(VerifyBench, SourcesAndOutcomes)
{
    const std::string errorLines = "error: /a: contents differ\nerror: /b: missing on the disc\n";
    // What makes a disc bad depends on the source. For a data session, "error:" lines are counted
    // and fail it even with exit code 0. For an image or a copy the exit code decides, and the
    // last line that is not progress becomes the message: "3 MB checked" does not displace "error:
    // block 17 differs".
    const struct {
        const char* name;
        const char* firstTrack;  // "" for a copy (no session)
        bool defaultFiles;       // the default files folder holds a file
        std::string output;
        int exitCode;
        const char* arguments;  // @ is the source
        const char* outcome;
    } cases[] = {
        {"good data session", "track001", false, "38 MB checked\n", 0, "@ /dev/sr0", "(good)"},
        {"data session with default files", "track001", true, "", 0, "defaultFiles=@DEFAULTS @ /dev/sr0", "(good)"},
        {"error lines fail a data session whatever the result", "track001", false, errorLines, 0, "@ /dev/sr0",
         "2 verify errors"},
        {"image session", "track001.iso", true, "", 0, "@ /dev/sr0", "(good)"},
        {"error lines alone do not fail an image", "track001.iso", false, errorLines, 0, "@ /dev/sr0", "(good)"},
        {"an image fails with its last line", "track001.iso", false, errorLines, 1, "@ /dev/sr0",
         "error: /b: missing on the disc"},
        {"a copy is checked against the reader", "", false, "error: block 17 differs\n3 MB checked\n", 1,
         "/dev/scd1 /dev/sr0", "error: block 17 differs"},
        {"a check that could not be made", "", false, "cannot read /dev/scd1\n", 2, "/dev/scd1 /dev/sr0",
         "cannot read /dev/scd1"},
    };
    for (const auto& c : cases) {
        resetDrive();
        // The job's pointer is cleared before the session it refers to is destroyed. The copy
        // cases also rely on it staying null.
        job.session = nullptr;
        session.reset();
        std::string source = *c.firstTrack ? openSession(c.firstTrack) : "";
        // The folder is shared by the cases, so a README left by an earlier one has to go.
        // Removing a file that does not exist is no error.
        if (c.defaultFiles)
            dir.write("defaults/README", "on every disc");
        else
            std::filesystem::remove(dir.file("defaults/README"));
        output("Kestrify", c.output, c.exitCode);
        EXPECT_EQ(verify(), c.outcome) << c.name;

        std::string arguments = c.arguments;
        // This has to come before the search for a lone @, which would otherwise hit the @ of
        // "@DEFAULTS". The 9 is the length of that placeholder.
        if (size_t at = arguments.find("@DEFAULTS"); at != std::string::npos)
            arguments.replace(at, 9, dir.file("defaults"));
        if (size_t at = arguments.find('@'); at != std::string::npos)
            arguments.replace(at, 1, source);
        // The disc is ejected and loaded again before the program runs, in the failing cases as
        // well.
        EXPECT_EQ(calls(), (Lines{drive::ejectWriter, drive::loadWriter, "Kestrify " + arguments})) << c.name;
        // Verify::run leaves the writer in the verifying state, whether it returns or throws.
        EXPECT_EQ(DeviceTable::writers()[0].state, DeviceStatus::verifying) << c.name;
    }
}

TEST_F(VerifyBench, ProgressGoesToTheClientAndTheWriter)
{
    openSession("track001");
    output("Kestrify", "Kestrify 1.0\n100 MB checked\n\n200 MB checked\n");
    EXPECT_EQ(verify(), "(good)");
    // The empty output line is not passed on. Each progress line is forwarded first and then
    // followed by its hint; 200 of 400 MB gives 50.
    EXPECT_EQ(received(), (Lines{"HINT verifying", "Kestrify Kestrify 1.0", "Kestrify 100 MB checked", "HINT percentDone 25",
                                 "Kestrify 200 MB checked", "HINT percentDone 50"}));
    EXPECT_EQ(DeviceTable::writers()[0].percent, 50);
}

class VerifyMaxSpeedBench : public VerifyBench {
protected:
    std::vector<std::string> extraConfig() const override { return {"maxVerifySpeed = 8"}; }
};

TEST_F(VerifyMaxSpeedBench, MaxSpeedComesFirstWhenConfigured)
{
    openSession("track001.iso");
    EXPECT_EQ(verify(), "(good)");
    // Fatal on a mismatch, because the next line indexes the third call.
    ASSERT_EQ(calls().size(), 3u);
    EXPECT_EQ(calls()[2].substr(0, 20), "Kestrify maxSpeed=8 ");
}

TEST_F(VerifyBench, NothingRunsWithoutARealWriteOrForAudio)
{
    const struct {
        const char* name;
        const char* firstTrack;
        bool laserOff;
        Lines said;
    } cases[] = {
        {"simulated write", "track001", true, {}},
        {"audio session", "track001.wav", false, {"INFO audio tracks are not verified"}},
    };
    for (const auto& c : cases) {
        resetDrive();
        job.session = nullptr;
        session.reset();
        openSession(c.firstTrack);
        // The job is shared by both cases, so the flag is set each time.
        job.options.laserOff = c.laserOff;
        EXPECT_EQ(verify(), "(good)") << c.name;
        // Neither the program nor the eject and load before it may run. Only the audio case tells
        // the client why.
        EXPECT_TRUE(calls().empty()) << c.name;
        EXPECT_EQ(received(), c.said) << c.name;
    }
}

}  // namespace
