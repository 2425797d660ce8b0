// The session checks that need no writer: names, sizes, and what the real
// genisoimage says about images it cannot make.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "BurnSessionTestBench.h"
#include "burn/BurnOptions.h"
#include "burn/BurnSession.h"
#include "burn/SessionCheck.h"
#include "io/Process.h"
#include "support/TempDir.h"

namespace {

using SessionCheck::NameSurvey;

TEST(SessionNames, CharsetAndJolietLengthFollowTheNames)
{
    // Four bytes in UTF-8. Joliet stores names in UTF-16, where a character beyond U+FFFF takes a
    // pair of units.
    const std::string grin = "\xf0\x9f\x98\x80";  // U+1F600: two UTF-16 units
    // Length is counted in UTF-16 units for each single name, not in bytes or for the whole path.
    // 64 times "\xc3\xa9" is 128 bytes but 64 units and fits, while "a" and 32 faces make 1 + 32 *
    // 2 = 65 and do not. A literal is split before "e.txt" because "e" is a hex digit and would
    // become part of the escape.
    const struct {
        const char* name;
        std::vector<std::string> files;  // below the session folder
        bool allUTF8;
        bool overJoliet;
    } cases[] = {
        {"ASCII", {"a.txt", "dir/b.txt"}, true, false},
        {"several scripts and a combining mark", {"Gr\xc3\xbc\xc3\x9f" "e.txt", "\xe6\x97\xa5/\xce\xb1.txt", "e\xcc\x81.txt"}, true, false},
        {"a Latin-1 byte deep down", {"ok/deeper/caf\xe9.txt"}, false, false},
        {"an overlong form is no UTF-8", {"\xc0\xaf.txt"}, false, false},
        {"64 characters fit Joliet", {std::string(60, 'x') + ".txt"}, true, false},
        {"65 do not", {std::string(61, 'x') + ".txt"}, true, true},
        {"64 two-byte characters are 64", {[] { std::string s; for (int i = 0; i < 64; ++i) s += "\xc3\xa9"; return s; }()}, true, false},
        {"32 characters beyond U+FFFF count twice", {[&] { std::string s = "a"; for (int i = 0; i < 32; ++i) s += grin; return s; }()}, true, true},
        {"a long folder name", {std::string(70, 'd') + "/f"}, true, true},
    };
    for (const auto& c : cases) {
        // A new folder for each case, so the survey sees only that case's names.
        TempDir dir;
        for (const std::string& file : c.files)
            dir.write("session/" + file, "x");
        NameSurvey names = SessionCheck::surveyNames(dir.file("session"));
        EXPECT_EQ(names.allUTF8, c.allUTF8) << c.name;
        EXPECT_EQ(names.overJolietLength, c.overJoliet) << c.name;
        // One name that is not UTF-8 switches the whole session to iso8859-1; length has no
        // influence on the charset.
        EXPECT_EQ(SessionCheck::inputCharset(names), c.allUTF8 ? "utf-8" : "iso8859-1") << c.name;
    }
}

TEST(SessionSize, RefusesWhatNoDiscOfTheMediumHolds)
{
    const long long mb = 1024 * 1024;
    // The CD limit is 99 * 60 * 75 = 445500 sectors. With 2048 data bytes each that is 870 MB,
    // with 2352 audio bytes 999 MB. A size equal to the limit still fits, and one byte more is
    // refused. DVD+R is suggested only for data that would fit there, so neither the 5 GB session
    // nor the audio disc gets that advice.
    const struct {
        long long bytes;
        int medium;
        bool audio;
        const char* text;
    } cases[] = {
        {700 * mb, BurnOptions::mediumCDR, false, ""},
        {445500LL * 2048, BurnOptions::mediumCDR, false, ""},  // 99 minutes, the longest CD-R
        {445500LL * 2048 + 1, BurnOptions::mediumCDR, false, "870 MB does not fit on any CD-R (870 MB); use -m DVD+R"},
        {1229 * mb, BurnOptions::mediumCDR, false, "1.2 GB does not fit on any CD-R (870 MB); use -m DVD+R"},
        {5 * 1024 * mb, BurnOptions::mediumCDR, false, "5.0 GB does not fit on any CD-R (870 MB)"},
        {5 * 1024 * mb, BurnOptions::mediumDVDplusR, false, "5.0 GB does not fit on any DVD+R (4.4 GB)"},
        {4482 * mb, BurnOptions::mediumDVDplusRW, false, ""},
        {999 * mb, BurnOptions::mediumCDR, true, ""},  // 99 minutes of audio are 999 MB
        {1100 * mb, BurnOptions::mediumCDR, true, "1.1 GB does not fit on any CD-R (999 MB)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SessionCheck::tooBigText(c.bytes, c.medium, c.audio).str(), c.text) << c.bytes;
}

// genisoimage -print-size on a folder, its messages fed to ImageMessages.
SessionCheck::ImageMessages measure(const std::string& folder, const std::vector<std::string>& options, int* result)
{
    // Joliet is left out of the fixed options, so each case decides for itself whether a Joliet
    // tree is made.
    Process mkisofs("genisoimage");
    for (const char* arg : {"-print-size", "-input-charset", "utf-8", "-rational-rock"})
        mkisofs.addArg(arg);
    for (const std::string& option : options)
        mkisofs.addArg(option);
    // The folder to read comes last and is the working folder given to start(), so messages name
    // files relative to the session.
    mkisofs.addArg(".");
    mkisofs.start(folder);
    SessionCheck::ImageMessages messages;
    while (const char* line = mkisofs.readLine(60))
        messages.examine(line);
    *result = mkisofs.getResult();
    return messages;
}

TEST(ImageMessages, NameTheCauseOfARefusedImage)
{
    // With 66 equal letters the two names differ only at character 67. Joliet cuts names at 64
    // characters, so they become the same; -joliet-long keeps enough of them to stay apart.
    const std::string stem(66, 'n');
    const struct {
        const char* name;
        std::vector<std::string> files;
        std::vector<std::string> options;
        std::string text;  // "" for an image that can be made
    } cases[] = {
        {"fine", {"a.txt"}, {"-joliet"}, ""},
        {"Joliet clash", {"sub/" + stem + "1.txt", "sub/" + stem + "2.txt"}, {"-joliet"},
         "sub/" + stem + "1.txt and sub/" + stem + "2.txt have the same Joliet name; --no-joliet (setJoliet off) avoids it"},
        {"no clash with long Joliet names", {"sub/" + stem + "1.txt", "sub/" + stem + "2.txt"}, {"-joliet", "-joliet-long"}, ""},
        // genisoimage gives up on such a name once it sorts it among others.
        {"beyond U+FFFF", {"\xf0\x9f\x98\x80 smile.txt", "b.txt"}, {"-joliet"},
         "\xf0\x9f\x98\x80 smile.txt cannot be written in the Joliet tree; --no-joliet (setJoliet off) avoids it"},
        {"beyond U+FFFF without Joliet", {"\xf0\x9f\x98\x80 smile.txt", "b.txt"}, {}, ""},
        {"broken VIDEO_TS", {"VIDEO_TS/VIDEO_TS.IFO"}, {"-dvd-video"}, "VIDEO_TS is not a valid DVD-Video folder"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        for (const std::string& file : c.files)
            dir.write("session/" + file, "junk");
        int result = -1;
        SessionCheck::ImageMessages messages = measure(dir.file("session"), c.options, &result);
        // The exit status must be non-zero exactly in the cases that expect a message.
        EXPECT_EQ(result != 0, !c.text.empty()) << c.name;
        if (c.text.empty()) {
            EXPECT_TRUE(messages.extents().has_value()) << c.name;
            // value_or keeps this line harmless when the check above has already failed on an
            // empty optional.
            EXPECT_GT(messages.extents().value_or(0), 0) << c.name;
        } else {
            // A recognised cause replaces the general text completely, instead of being added to
            // it.
            EXPECT_EQ(messages.failureText("can't make CD-image").str(), c.text) << c.name;
        }
    }
    // With no line examined, only the general text is left.
    SessionCheck::ImageMessages silent;
    EXPECT_EQ(silent.failureText("can't make CD-image").str(), "can't make CD-image");
    SessionCheck::ImageMessages missing;
    // A message without a special explanation is appended to the general text, minus the program
    // name in front.
    missing.examine("genisoimage: No such file or directory. Invalid node - 'x'.");
    EXPECT_EQ(missing.failureText("can't make CD-image").str(),
              "can't make CD-image: No such file or directory. Invalid node - 'x'.");
}

// The burn refuses a session no disc holds before it asks for a writer.
class SizeBench : public burnbench::Bench {
protected:
    void SetUp() override
    {
        installTools({"mkisofs"});
        // The default files folder is not created here, so it adds nothing to the session.
        start({"mkisofsPath = " + dir.file("bin/mkisofs"), "defaultFilesDir = " + dir.file("no-default-files"),
               "waitForCD = 1"});
    }
};

TEST_F(SizeBench, RefusedBeforeTheQueueUnlessOverburnIsAsked)
{
    // The folder cases get their size from the mkisofs answer, the image track from the length of
    // its file.
    const struct {
        const char* name;
        bool folder;
        int medium;
        bool overburn;
        const char* refusal;  // "" when the check passes
    } cases[] = {
        {"measured image on a CD", true, BurnOptions::mediumCDR, false,
         "977 MB does not fit on any CD-R (870 MB); use -m DVD+R"},
        {"measured image on a DVD", true, BurnOptions::mediumDVDplusR, false, ""},
        {"with overburn", true, BurnOptions::mediumCDR, true, ""},
        {"image track", false, BurnOptions::mediumCDR, false, "1.5 GB does not fit on any CD-R (870 MB); use -m DVD+R"},
    };
    for (const auto& c : cases) {
        resetDrive();
        output("inq", drive::unitReady);
        // 500000 extents of 2048 bytes are 1024000000 bytes, or 977 MB: too much for a CD, but not
        // for a DVD+R.
        output("mkisofs", "Total extents scheduled to be written = 500000\n");
        openSession();
        std::string track = addTrack(c.folder ? "track001" : "track001.iso", c.folder);
        if (!c.folder) {
            ASSERT_EQ(::truncate(track.c_str(), 1536LL * 1024 * 1024), 0);  // sparse: nothing uploaded
        }
        job.options.medium = c.medium;
        job.options.overburn = c.overburn;
        const std::string result = failure([this] { BurnSession::burnSession(job, *events); });
        // Looks at the first character, which is the terminating zero when no refusal is expected.
        if (*c.refusal) {
            EXPECT_EQ(result, c.refusal) << c.name;
            // Before a refusal the drive must not be touched: measuring is the one call allowed.
            // The loop also accepts an empty list, since an image track needs no measuring.
            // Searching backwards from position 0 tests for the start of the line.
            for (const std::string& call : calls())
                EXPECT_EQ(call.rfind("mkisofs -print-size", 0), 0u) << c.name << ": " << call;
        } else {
            // The burn may still stop later for another reason, so only the size message is ruled
            // out.
            EXPECT_EQ(result.find("does not fit"), std::string::npos) << c.name << ": " << result;
        }
        EXPECT_EQ(DeviceTable::writers()[0].state, DeviceStatus::free) << c.name;
        // Discards this case's replies, so they do not pile up for the next one.
        received();
    }
}

}  // namespace
