/*
 * Runs the built checker as a child process on discs and images made for the test, then compares
 * its exit code, error lines and last line with the expected ones. A test usually builds a source
 * tree in a TempDir, turns it into an image with makeIso, changes source or disc, and hands the
 * paths to runTool. The order matters: a change made before makeIso ends up on the disc, one made
 * after it becomes a difference. The expected exit codes are 0 for a match, 1 for differences and
 * 2 when no check could be made. The DisplayName test alone calls a function of the tool directly.
 */
#include "DiscTree.h"
#include "Fixtures.h"

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

const std::string kestrify = KESTRIFY_PATH;
const std::string kestrifyDummy = KESTRIFY_DUMMY_PATH;

// Expects the output to end in a progress line such as "3 MB checked", also after errors were
// reported.
void expectProgressAtEnd(const RunResult& r)
{
    std::string last = r.lastLine();
    // The suffix has 11 characters, so a size above 11 leaves at least one in front of it for the
    // digit test. That check has to come first: on a shorter line size() - 11 would wrap around
    // and compare would throw.
    EXPECT_TRUE(last.size() > 11 && last.compare(last.size() - 11, 11, " MB checked") == 0 &&
                std::isdigit(static_cast<unsigned char>(last[0])))
        << r.output;
}

struct Paths {
    std::string src, defaults, disc;
};

struct FolderCase {
    const char* name;
    std::vector<std::string> isoOptions;
    bool withDefaults;                        // the disc also holds the default files
    // Both hooks may be null. This one can still shape what goes onto the disc; damage runs when
    // the image exists and may change the image or the source.
    std::function<void(const Paths&)> prepare;  // before the disc is made
    std::function<void(const Paths&)> damage;   // after
    std::vector<std::string> extraArgs;       // ahead of SOURCE DEVICE; "@defaults" is replaced
    int exitCode;
    // Compared as a whole list, so order and number of the messages count too.
    std::vector<std::string> errors;
};

// Names of 255 bytes (also in several scripts), a link whose target needs a
// continuation area, a path twelve levels deep and a folder of 600 files.
void makeLongAndDeepTree(const std::string& root)
{
    // 254 + 1 = 255 bytes. The last byte is set apart because LongNameChangedInItsLastByte renames
    // just that one, which a reader cutting the name short would miss.
    writeFile(root + "/" + std::string(254, 'n') + "a", "long\n");
    std::string greek;
    // Stops at exactly 254 bytes, 127 letters; one more would pass the 255 bytes a file name may
    // have.
    while (greek.size() + 2 <= 254)
        greek += "\xce\xb1";  // U+03B1, two bytes each
    writeFile(root + "/" + greek, "greek\n");
    // Mixes UTF-8 sequences of one to four bytes with a combining accent, 205 bytes in all. The
    // four-byte character lies outside the 16-bit range, so UTF-16 needs a surrogate pair for it.
    writeFile(root + "/mixed \xe6\x97\xa5\xe6\x9c\xac \xd0\x96 e\xcc\x81 \xf0\x9f\x98\x80 " + std::string(180, 'm'), "mixed\n");
    // The target is 200 + 1 + 100 = 301 bytes long, more than a directory record can hold, as its
    // length is stored in one byte. The link dangles, which create_symlink permits.
    fs::create_symlink(std::string(200, 't') + "/" + std::string(100, 'u'), root + "/longlink");
    std::string deep = root;
    for (int level = 1; level <= 12; ++level)
        deep += "/d" + std::to_string(level);
    // Creates the whole chain d1 to d12 on the way, because writeFile makes missing parent
    // folders.
    writeFile(deep + "/bottom.txt", "bottom\n");
    writeFile(root + "/d1/d2/d3/d4/d5/d6/d7/d8/d9/d10/deep.txt", "deep\n");
    // The names take at least 34 bytes each, over 20,000 together, so the records of this folder
    // spread over many 2048-byte blocks.
    for (int i = 0; i < 600; ++i)
        writeFile(root + "/many/file-with-a-rather-long-name-" + std::to_string(i) + ".txt", std::to_string(i));
}

// In a row without damage the source still equals the disc, so it has to pass; the other failing
// rows name the exact path, and sizes or byte offset where the message has them.
const std::vector<FolderCase> folderCases = {
    {"RockRidgeAndJoliet", {"-R", "-J"}, false, nullptr, nullptr, {}, 0, {}},
    {"RockRidgeOnly", {"-r"}, false, nullptr, nullptr, {}, 0, {}},
    {"JolietOnly", {"-J"}, false, nullptr, nullptr, {}, 0, {}},
    {"PlainIsoNamesMatchWithoutCase", {}, false, nullptr, nullptr, {}, 0, {}},
    {"ChangedByteOnDisc", {"-R", "-J"}, false, nullptr,
     [](const Paths& p) {
         // The file's first 64 bytes tell where its data starts in the image. Size and seed have
         // to stay those used for sub/data.bin in makeSourceTree, or the search finds nothing.
         uint64_t at = findIn(p.disc, pattern(3 * 1024 * 1024 + 123, 1).substr(0, 64));
         // 2 * 1048576 + 5 = 2097157, the zero-based offset within the file that the message must
         // give.
         flipByte(p.disc, at + 2 * 1024 * 1024 + 5);
     },
     {}, 1, {"error: /sub/data.bin differs from the source at byte 2097157"}},
    {"ChangedByteOnPlainIsoDisc", {}, false, nullptr,
     [](const Paths& p) { flipByte(p.disc, findIn(p.disc, "hello\n") + 1); },
     {}, 1, {"error: /hello.txt differs from the source at byte 1"}},
    {"FileRemovedFromSource", {"-R", "-J"}, false, nullptr,
     [](const Paths& p) { fs::remove(p.src + "/hello.txt"); },
     {}, 1, {"error: /hello.txt is on the disc but not in the source"}},
    {"FileMissingOnDisc", {"-R", "-J"}, false, nullptr,
     [](const Paths& p) {
         // Both are added once the disc exists, one as a file in a known folder and one as a
         // folder of its own. The expected errors come in path order, not in the order of
         // creation.
         writeFile(p.src + "/sub/late.txt", "late");
         fs::create_directories(p.src + "/newdir");
     },
     {}, 1, {"error: /newdir is missing on the disc", "error: /sub/late.txt is missing on the disc"}},
    {"SizeDiffers", {"-J"}, false, nullptr,
     [](const Paths& p) { writeFile(p.src + "/hello.txt", "hello you\n"); },
     {}, 1, {"error: /hello.txt has 6 bytes on the disc but 10 in the source"}},
    {"FolderInPlaceOfFile", {"-R"}, false, nullptr,
     [](const Paths& p) {
         // The file has to go first, since create_directories cannot put a folder where a file
         // stands.
         fs::remove(p.src + "/empty");
         fs::create_directories(p.src + "/empty");
     },
     {}, 1, {"error: /empty is a file on the disc but a directory in the source"}},
    {"LinkKeptByRockRidge", {"-R", "-J"}, false,
     [](const Paths& p) { fs::create_symlink("hello.txt", p.src + "/link"); },
     nullptr, {}, 0, {}},
    {"LinkTargetDiffers", {"-R", "-J"}, false,
     [](const Paths& p) { fs::create_symlink("hello.txt", p.src + "/link"); },
     [](const Paths& p) {
         // Removes the link itself and not hello.txt, which must stay equal to the disc so that
         // the link is the one error.
         fs::remove(p.src + "/link");
         fs::create_symlink("sub", p.src + "/link");
     },
     {}, 1, {"error: /link links to hello.txt on the disc but to sub in the source"}},
    {"LinkFollowedByMkisofs", {"-J", "-f"}, false,
     [](const Paths& p) { fs::create_symlink("sub/deep/note", p.src + "/notelink"); },
     nullptr, {}, 0, {}},
    {"FolderLinkSharesItsDirectory", {"-R", "-J", "-f"}, false,
     [](const Paths& p) { fs::create_symlink("sub/deep", p.src + "/deeplink"); },
     nullptr, {}, 0, {}},
    // Names, attributes and link targets that continue in continuation areas,
    // and directories relocated below rr_moved beyond eight levels.
    {"LongNamesDeepPathsAndManyFiles", {"-r", "-J", "-joliet-long"}, false,
     [](const Paths& p) { makeLongAndDeepTree(p.src); }, nullptr, {}, 0, {}},
    {"LongNameChangedInItsLastByte", {"-r"}, false,
     [](const Paths& p) { makeLongAndDeepTree(p.src); },
     [](const Paths& p) {
         // The name without its last byte; the rename swaps "a" for "b". The disc keeps the old
         // name, so one rename gives two errors.
         std::string longName = p.src + "/" + std::string(254, 'n');
         fs::rename(longName + "a", longName + "b");
     },
     {}, 1,
     {"error: /" + std::string(254, 'n') + "a is on the disc but not in the source",
      "error: /" + std::string(254, 'n') + "b is missing on the disc"}},
    {"DeepFileChanged", {"-r"}, false,
     [](const Paths& p) { makeLongAndDeepTree(p.src); },
     [](const Paths& p) { writeFile(p.src + "/d1/d2/d3/d4/d5/d6/d7/d8/d9/d10/deep.txt", "changed\n"); },
     {}, 1, {"error: /d1/d2/d3/d4/d5/d6/d7/d8/d9/d10/deep.txt has 5 bytes on the disc but 8 in the source"}},
    {"DefaultFilesUnannounced", {"-R", "-J"}, true, nullptr, nullptr, {}, 1,
     {"error: /motd.txt is on the disc but not in the source"}},
    {"DefaultFilesAnnounced", {"-R", "-J"}, true, nullptr, nullptr, {"defaultFiles=@defaults"}, 0, {}},
};

// GoogleTest finds this by the parameter's type and prints the case name in messages instead of
// the raw bytes of the struct.
void PrintTo(const FolderCase& c, std::ostream* os) { *os << c.name; }

class FolderTest : public testing::TestWithParam<FolderCase> {};

// The steps keep a fixed order: source tree, prepare, image, damage, run. Moving prepare behind
// makeIso would turn its links into differences.
TEST_P(FolderTest, ComparesTheFolderWithTheDisc)
{
    const FolderCase& c = GetParam();
    TempDir tmp;
    Paths p{tmp / "src", tmp / "defaults", tmp / "disc.iso"};
    makeSourceTree(p.src);
    // Written for all cases, but it reaches the disc only with withDefaults.
    writeFile(p.defaults + "/motd.txt", "welcome\n");
    if (c.prepare)
        c.prepare(p);
    // genisoimage merges the contents of all folders given into the root of the disc, so motd.txt
    // appears there as /motd.txt.
    std::vector<std::string> folders{p.src};
    if (c.withDefaults)
        folders.push_back(p.defaults);
    makeIso(c.isoOptions, folders, p.disc);
    if (c.damage)
        c.damage(p);

    std::vector<std::string> argv{kestrify};
    // Takes a copy of the argument, as the table is const and shared by the cases.
    // "defaultFiles=@defaults" becomes "defaultFiles=" and the temporary folder's path; 9 is the
    // length of "@defaults".
    for (std::string arg : c.extraArgs) {
        if (size_t at = arg.find("@defaults"); at != std::string::npos)
            arg.replace(at, 9, p.defaults);
        argv.push_back(arg);
    }
    argv.insert(argv.end(), {p.src, p.disc});
    RunResult r = runTool(argv);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.output;
    EXPECT_EQ(r.errorLines(), c.errors) << r.output;
    expectProgressAtEnd(r);
}

// The case name becomes part of the test name, so it must be unique in the table and consist of
// letters and digits.
INSTANTIATE_TEST_SUITE_P(Kestrify, FolderTest, testing::ValuesIn(folderCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(KestrifyProgress, CountsTheMegabytesCompared)
{
    TempDir tmp;
    makeSourceTree(tmp / "src");
    makeIso({"-R", "-J"}, {tmp / "src"}, tmp / "disc.iso");
    // sub/data.bin has 3 * 1048576 + 123 bytes and the other files add a few more, so three full
    // megabytes are passed and a fourth is not reached. The whole output is compared, which rules
    // out further lines as well.
    RunResult r = runTool({kestrify, tmp / "src", tmp / "disc.iso"});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    // Numbers first: the daemon turns them into percentages.
    EXPECT_EQ(r.lines(), (std::vector<std::string>{"1 MB checked", "2 MB checked", "3 MB checked"}));
}

// Here the source is an image file instead of a folder, and differences are reported by block.
struct ImageCase {
    const char* name;
    std::function<void(const std::string& image, const std::string& disc)> damage;
    int exitCode;
    std::vector<std::string> errors;  // "%N" stands for the image size in bytes
};

// Blocks count from 0: 20 * 2048 + 7 = 40967 lies in block 20.
const std::vector<ImageCase> imageCases = {
    {"Identical", nullptr, 0, {}},
    {"PaddedDisc", [](const std::string&, const std::string& d) {
         // Adds 150 zero blocks behind the volume. The disc may be longer than the image; what
         // follows the image's end is no difference.
         writeAt(d, fs::file_size(d), std::string(150 * isoBlock, '\0'));
     }, 0, {}},
    {"OneBlock", [](const std::string&, const std::string& d) { flipByte(d, 20 * isoBlock + 7); }, 1,
     {"error: block 20 differs from the image"}},
    {"TwoRuns", [](const std::string&, const std::string& d) {
         // Neighbouring blocks must be joined into one message, while block 700 gets its own. One
         // changed byte is enough to make a block count.
         for (uint64_t b : {30, 31, 32, 700})
             flipByte(d, b * isoBlock + 100);
     }, 1, {"error: blocks 30-32 differ from the image", "error: block 700 differs from the image"}},
    {"ShortDisc", [](const std::string&, const std::string& d) { fs::resize_file(d, 10 * isoBlock); },
     1, {"error: the disc ends at block 10, the image has %N bytes"}},
};

void PrintTo(const ImageCase& c, std::ostream* os) { *os << c.name; }

class ImageTest : public testing::TestWithParam<ImageCase> {};

TEST_P(ImageTest, ComparesTheImageWithTheStartOfTheDisc)
{
    const ImageCase& c = GetParam();
    TempDir tmp;
    makeSourceTree(tmp / "src");
    makeIso({"-R", "-J"}, {tmp / "src"}, tmp / "image.iso");
    // The disc starts as an exact copy, so the damage hook accounts for whatever differs.
    fs::copy_file(tmp / "image.iso", tmp / "disc");
    if (c.damage)
        c.damage(tmp / "image.iso", tmp / "disc");
    RunResult r = runTool({kestrify, tmp / "image.iso", tmp / "disc"});
    std::vector<std::string> errors;
    for (std::string e : c.errors) {
        // The image size depends on genisoimage and is therefore read here instead of being
        // written into the table.
        if (size_t at = e.find("%N"); at != std::string::npos)
            e.replace(at, 2, std::to_string(fs::file_size(tmp / "image.iso")));
        errors.push_back(e);
    }
    EXPECT_EQ(r.exitCode, c.exitCode) << r.output;
    EXPECT_EQ(r.errorLines(), errors) << r.output;
    expectProgressAtEnd(r);
}

INSTANTIATE_TEST_SUITE_P(Kestrify, ImageTest, testing::ValuesIn(imageCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A medium file as the virtual drive keeps it: each session's image at its
// block address, with the gap a real drive leaves between sessions.
class MultiSessionTest : public testing::TestWithParam<bool> {
protected:
    // Makes an image of folder as the next session and writes it into the medium gap blocks after
    // the previous one. Sessions build on each other through starts and end, so calls must come in
    // disc order; the gap is ignored for the first.
    void appendSession(const std::string& folder, uint64_t gap)
    {
        std::string image = tmp / ("session" + std::to_string(starts.size() + 1) + ".iso");
        if (starts.empty()) {
            makeIso({"-R", "-J"}, {folder}, image);
            starts.push_back(0);
        } else {
            // With sessions starting at 0 and next, -C gets "0,<next>": start of the last session,
            // then start of the new one. -M lets genisoimage read the earlier directories from the
            // medium, so the previous session has to be written by then.
            uint64_t next = end + gap;
            makeIso({"-R", "-J", "-C", std::to_string(starts.back()) + "," + std::to_string(next),
                     "-M", medium},
                    {folder}, image);
            if (!GetParam())  // a drive that wrote the gap out instead of leaving a hole
                writeAt(medium, end * isoBlock, std::string((next - end) * isoBlock, '\0'));
            // Must follow the makeIso call, which still needs the previous start from
            // starts.back().
            starts.push_back(next);
        }
        // The image file begins with the new session's first block, so it is moved by the
        // session's start. For the first session writeAt creates the medium.
        writeAt(medium, starts.back() * isoBlock, readFile(image));
        // First block behind the session, with a partial last block counted as a whole one.
        end = starts.back() + blocksOf(image);
        images.push_back(image);
    }

    // Has to be declared before medium, whose initializer uses it; members are initialized in
    // declaration order.
    TempDir tmp;
    std::string medium = tmp / "medium";
    // Start block of each session, in step with images: the session in images[i] begins at
    // starts[i].
    std::vector<uint64_t> starts;
    std::vector<std::string> images;
    uint64_t end = 0;
};

// Checks the medium as it grows. Each run has to happen at its place between the appendSession
// calls, because what counts as the last session changes with them.
TEST_P(MultiSessionTest, ReadsTheLastSession)
{
    makeSourceTree(tmp / "first");
    writeFile(tmp / "second/hello.txt", "hello again\n");
    writeFile(tmp / "second/new.txt", "new\n");
    writeFile(tmp / "third/sub/later.txt", "later\n");
    appendSession(tmp / "first", 0);
    appendSession(tmp / "second", 11400);

    // The volume also lists files carried over from the first session, such as /sub/data.bin. They
    // are not in this folder and still must not be reported.
    RunResult second = runTool({kestrify, tmp / "second", medium});
    EXPECT_EQ(second.exitCode, 0) << second.output;
    EXPECT_EQ(second.errorLines(), std::vector<std::string>{}) << second.output;

    // The first session's folder against the second session's volume: what
    // the second session changed shows, what it carried over does not.
    RunResult first = runTool({kestrify, tmp / "first", medium});
    EXPECT_EQ(first.exitCode, 1) << first.output;
    EXPECT_EQ(first.errorLines(),
              (std::vector<std::string>{"error: /hello.txt has 12 bytes on the disc but 6 in the source",
                                        "error: /new.txt is on the disc but not in the source"}))
        << first.output;

    // An image is compared from the start of the last session too; compared from block 0 it would
    // meet the first session and fail.
    RunResult image = runTool({kestrify, images[1], medium});
    EXPECT_EQ(image.exitCode, 0) << image.output;

    appendSession(tmp / "third", 6900);
    RunResult third = runTool({kestrify, tmp / "third", medium});
    EXPECT_EQ(third.exitCode, 0) << third.output;
    EXPECT_EQ(third.errorLines(), std::vector<std::string>{}) << third.output;

    // Adds the session's place on the medium to the file's place in its image. The newline in the
    // search text keeps it from matching the name later.txt; + 2 then hits byte 2 of the file.
    flipByte(medium, starts[2] * isoBlock + findIn(images[2], "later\n") + 2);
    RunResult damaged = runTool({kestrify, tmp / "third", medium});
    EXPECT_EQ(damaged.exitCode, 1) << damaged.output;
    EXPECT_EQ(damaged.errorLines(),
              std::vector<std::string>{"error: /sub/later.txt differs from the source at byte 2"})
        << damaged.output;
}

// True leaves the gap as a hole in the file, false fills it with zero bytes; the results have to
// be the same.
INSTANTIATE_TEST_SUITE_P(Kestrify, MultiSessionTest, testing::Values(true, false),
                         [](const auto& info) { return info.param ? "SparseGap" : "WrittenGap"; });

// An overwritable disc (DVD+RW) that grew by a session: growisofs wrote the
// new volume after the old one and copied its descriptors to block 16.
TEST(KestrifyAppendedVolume, ComparesTheNewestSessionOnly)
{
    TempDir tmp;
    const std::string medium = tmp / "medium";
    makeSourceTree(tmp / "first");
    writeFile(tmp / "second/new.txt", "new\n");
    writeFile(tmp / "second/sub/data.bin", "replaced\n");
    makeIso({"-R", "-J"}, {tmp / "first"}, tmp / "first.iso");
    writeAt(medium, 0, readFile(tmp / "first.iso"));
    // Rounds up to a multiple of 16 blocks: 1700 would give 1715 / 16 * 16 = 1712, and 1712 would
    // stay.
    const uint64_t next = (blocksOf(tmp / "first.iso") + 15) / 16 * 16;
    makeIso({"-R", "-J", "-C", "16," + std::to_string(next), "-M", medium}, {tmp / "second"}, tmp / "second.iso");
    const std::string second = readFile(tmp / "second.iso");
    // The full second volume goes behind the first; what is copied to block 16 below is just its
    // descriptors.
    writeAt(medium, next * isoBlock, second);
    // Descriptors begin at block 16 of a volume, so the same index serves for reading from second
    // and writing to the medium. Type 255 ends the set and is copied before the loop stops, as a
    // reader needs it to know where to stop.
    for (uint64_t block = 16; block < 32; ++block) {
        std::string descriptor = second.substr(block * isoBlock, isoBlock);
        writeAt(medium, block * isoBlock, descriptor);
        if (static_cast<unsigned char>(descriptor[0]) == 255)
            break;
    }

    RunResult r = runTool({kestrify, tmp / "second", medium});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(r.errorLines(), std::vector<std::string>{}) << r.output;

    // Both changes of the second session show against the first folder. Files it left alone, such
    // as /hello.txt, give no error.
    RunResult old = runTool({kestrify, tmp / "first", medium});
    EXPECT_EQ(old.exitCode, 1) << old.output;
    EXPECT_EQ(old.errorLines(),
              (std::vector<std::string>{"error: /new.txt is on the disc but not in the source",
                                        "error: /sub/data.bin has 9 bytes on the disc but 3145851 in the source"}))
        << old.output;
}

// The simulation twin asks the virtual drive which file holds a medium; a
// stand-in answers for two drives here.
class DummyTest : public testing::Test {
protected:
    void SetUp() override
    {
        makeSourceTree(tmp / "src");
        makeIso({"-R", "-J"}, {tmp / "src"}, tmp / "copy");
        // Copied before the master grows, so both begin with the same volume.
        fs::copy_file(tmp / "copy", tmp / "master");
        // The master's track goes on past its ISO volume; the copy holds the volume only.
        writeAt(tmp / "master", fs::file_size(tmp / "master"), pattern(100 * isoBlock, 2));
        // Answers "medium-path DEVICE" with the file's path. Another command ends with 2 and an
        // unknown device with 1, so a test can tell the two failures apart.
        writeFile(tmp / "bin/vdrive",
                  "#!/bin/sh\n"
                  "[ \"$1\" = medium-path ] || exit 2\n"
                  "case \"$2\" in\n"
                  "  reader0) echo " + (tmp / "master") + " ;;\n"
                  "  writer0) echo " + (tmp / "copy") + " ;;\n"
                  "  *) echo \"vdrive: no device $2\" >&2; exit 1 ;;\n"
                  "esac\n");
        // The stream creates the script without execute permission, and it could not be started
        // without this.
        fs::permissions(tmp / "bin/vdrive", fs::perms::owner_all);
    }

    RunResult run(const std::string& source, const std::string& device)
    {
        // Puts the script's folder first in the child's PATH, so this vdrive is found ahead of an
        // installed one.
        return runTool({kestrifyDummy, source, device}, tmp / "bin");
    }

    TempDir tmp;
};

TEST_F(DummyTest, MapsDevicesToMediumFiles)
{
    RunResult folder = run(tmp / "src", "writer0");
    EXPECT_EQ(folder.exitCode, 0) << folder.output;
    EXPECT_EQ(folder.lastLine(), "3 MB checked");

    // With a device as source, the two media are compared directly. The master is 100 blocks
    // longer than the copy, so success shows that the comparison ends with the volume.
    RunResult copy = run("reader0", "writer0");
    EXPECT_EQ(copy.exitCode, 0) << copy.output;
    EXPECT_EQ(copy.errorLines(), std::vector<std::string>{}) << copy.output;

    // Changes the first byte of block 40. The copy was clean in the run before, so the error can
    // come from nothing else.
    flipByte(tmp / "copy", 40 * isoBlock);
    RunResult damaged = run("reader0", "writer0");
    EXPECT_EQ(damaged.exitCode, 1) << damaged.output;
    EXPECT_EQ(damaged.errorLines(),
              std::vector<std::string>{"error: block 40 differs from the original"});

    // The script's exit code 1 shows up in the message, while the tool itself ends with 2.
    RunResult unknown = run(tmp / "src", "nosuch");
    EXPECT_EQ(unknown.exitCode, 2) << unknown.output;
    EXPECT_EQ(unknown.lastLine(),
              "Kestrify-dummy: cannot find the medium in nosuch: vdrive medium-path ended with 1");
}

struct UsageCase {
    const char* name;
    std::vector<std::string> args;  // "@src", "@disc", "@file" are replaced
    int exitCode;
    // May hold the same placeholders as args, for messages that quote a path.
    std::string lastLine;
};

// The rows with exit code 2 stop before a comparison, so their last line is the message itself. A
// speed limit given for an image file is accepted and the check runs as usual.
const std::vector<UsageCase> usageCases = {
    {"NoArguments", {}, 2, "Kestrify: expected a source and a device"},
    {"OneArgument", {"@src"}, 2, "Kestrify: expected a source and a device"},
    {"BadSpeed", {"maxSpeed=0", "@src", "@disc"}, 2, "Kestrify: invalid speed: maxSpeed=0"},
    {"UnknownOption", {"speed=4", "@src", "@disc"}, 2, "Kestrify: unknown option: speed=4"},
    {"MissingSource", {"/nonexistent", "@disc"}, 2,
     "Kestrify: cannot examine /nonexistent: No such file or directory"},
    {"MissingDevice", {"@src", "/nonexistent"}, 2,
     "Kestrify: cannot open /nonexistent: No such file or directory"},
    {"NoFileSystem", {"@src", "@file"}, 2, "Kestrify: no ISO 9660 file system on @file"},
    {"SpeedOnAFile", {"maxSpeed=4", "@src", "@disc"}, 0, "3 MB checked"},
};

void PrintTo(const UsageCase& c, std::ostream* os) { *os << c.name; }

class UsageTest : public testing::TestWithParam<UsageCase> {};

TEST_P(UsageTest, ExitCodeAndLastLine)
{
    const UsageCase& c = GetParam();
    TempDir tmp;
    makeSourceTree(tmp / "src");
    makeIso({"-R", "-J"}, {tmp / "src"}, tmp / "disc.iso");
    // Replaces the first occurrence of each placeholder. Arguments and expected message both go
    // through it, so that they name the same temporary path. "@file" becomes hello.txt, which can
    // be opened but holds no file system.
    auto fill = [&](std::string text) {
        for (auto [key, value] : {std::pair<std::string, std::string>{"@src", tmp / "src"},
                                  {"@disc", tmp / "disc.iso"},
                                  {"@file", tmp / "src/hello.txt"}})
            if (size_t at = text.find(key); at != std::string::npos)
                text.replace(at, key.size(), value);
        return text;
    };
    std::vector<std::string> argv{kestrify};
    for (const std::string& a : c.args)
        argv.push_back(fill(a));
    RunResult r = runTool(argv);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.output;
    EXPECT_EQ(r.lastLine(), fill(c.lastLine)) << r.output;
}

INSTANTIATE_TEST_SUITE_P(Kestrify, UsageTest, testing::ValuesIn(usageCases),
                         [](const auto& info) { return std::string(info.param.name); });

// In Iso style ";" and digits are dropped first, then a trailing dot: "A.B.;12" becomes "A.B." and
// then "A.B". Joliet names lose the version but keep their dots, Rock Ridge names stay whole.
// "semi;colon" stays because no number follows the semicolon.
TEST(DisplayName, StripsVersionsAndTrailingDotsOfIsoNames)
{
    struct {
        const char* isoName;
        NameStyle style;
        const char* shown;
    } cases[] = {
        {"README.TXT;1", NameStyle::Iso, "README.TXT"},
        {"EMPTY.;1", NameStyle::Iso, "EMPTY"},
        {"A.B.;12", NameStyle::Iso, "A.B"},
        {"NOTE", NameStyle::Iso, "NOTE"},
        {"long name.txt;1", NameStyle::Joliet, "long name.txt"},
        {"dots.", NameStyle::Joliet, "dots."},
        {"odd;1", NameStyle::RockRidge, "odd;1"},
        {"semi;colon", NameStyle::Iso, "semi;colon"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(displayName(c.isoName, c.style), c.shown) << c.isoName;
}

}  // namespace
