// Kestrify manifest=FILE: an old disc checked against the manifest its burn
// recorded, with neither the source nor the session at hand.
#include "Fixtures.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <ctime>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

const std::string kestrify = KESTRIFY_PATH;

// Gives the digest as 64 lower-case hex digits, two for each of its 32 bytes.
std::string sha256(const std::string& data)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr);
    static const char hex[] = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < length; ++i) {
        // High half first: the byte 0xa7 becomes "a7". The bytes are unsigned, so the shift yields
        // an index from 0 to 15.
        text += hex[digest[i] >> 4];
        text += hex[digest[i] & 15];
    }
    return text;
}

// The manifest of every file below root, in the daemon's form.
std::string manifestOf(const std::string& root)
{
    // Directory iteration has no defined order; the map sorts by path and makes the text the same
    // on each run.
    std::map<std::string, std::string> lines;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        // Folders get no line, so emptydir is on the disc without being in the manifest, and
        // GoodDisc expects no error for it.
        if (!entry.is_regular_file())
            continue;
        std::string content = readFile(entry.path());
        std::string path = fs::relative(entry.path(), root).string();
        // For hello.txt this gives the hash, then " 6 hello.txt". The path has no leading slash,
        // unlike the paths in the error messages.
        lines[path] = sha256(content) + " " + std::to_string(content.size()) + " " + path + "\n";
    }
    std::string text;
    for (const auto& [path, line] : lines)
        text += line;
    return text;
}

struct ManifestCase {
    const char* name;
    std::vector<std::string> isoOptions;
    // Gets the manifest text by reference and may edit it before it is written to a file; it may
    // also change the finished disc. Null leaves both as they are.
    std::function<void(const std::string& src, const std::string& disc, std::string& manifest)> change;
    int exitCode;
    std::vector<std::string> errors;
};

const std::vector<ManifestCase> manifestCases = {
    {"GoodDisc", {"-R", "-J"}, nullptr, 0, {}},
    {"PlainIsoNames", {}, nullptr, 0, {}},
    {"ChangedByte", {"-R", "-J"},
     [](const std::string&, const std::string& disc, std::string&) {
         // The message for a changed file names no offset: a manifest holds a hash of the whole
         // file, which cannot tell where the change is.
         flipByte(disc, findIn(disc, pattern(3 * 1024 * 1024 + 123, 1).substr(0, 64)) + 1000);
     },
     1, {"error: /sub/data.bin differs from the manifest"}},
    {"MissingAndUnexpected", {"-R", "-J"},
     [](const std::string&, const std::string&, std::string& manifest) {
         // A well-formed line for a file that was never made. The hash value plays no part, as
         // there is nothing on the disc to compare it with.
         manifest += std::string(64, 'a') + " 4 sub/gone.txt\n";
         // Cuts out one whole line: 64 hash digits, a space, the size "4", a space, the 13 bytes
         // of "sub/deep/note" and the newline. A wrong count would damage the next line or leave a
         // broken one.
         manifest.erase(manifest.find(sha256("note")), 64 + 1 + 1 + 1 + 13 + 1);
     },
     1, {"error: /sub/deep/note is on the disc but not in the manifest", "error: /sub/gone.txt is missing on the disc"}},
    {"SizeDiffers", {"-R", "-J"},
     [](const std::string&, const std::string&, std::string& manifest) {
         // Swaps three characters for three, so the rest of the line keeps its place and its
         // correct hash. The size alone has to give the error.
         size_t at = manifest.find(" 6 hello.txt");
         manifest.replace(at, 3, " 7 ");
     },
     1, {"error: /hello.txt has 6 bytes on the disc but 7 in the manifest"}},
};

void PrintTo(const ManifestCase& c, std::ostream* os) { *os << c.name; }

class ManifestCheck : public testing::TestWithParam<ManifestCase> {};

TEST_P(ManifestCheck, ReportsEveryFileMissingDifferentOrUnexpected)
{
    const ManifestCase& c = GetParam();
    TempDir tmp;
    std::string src = tmp / "src";
    std::string disc = tmp / "disc.iso";
    makeSourceTree(src);
    std::vector<std::string> options = c.isoOptions;
    // The label contains a space, which shows that the volume line below carries it in full.
    options.insert(options.end(), {"-V", "PHOTOS 2026"});
    makeIso(options, {src}, disc);
    // Taken from the source folder and not from the disc, so it describes what should have been
    // burned.
    std::string manifest = manifestOf(src);
    if (c.change)
        c.change(src, disc, manifest);
    writeFile(tmp / "manifest", manifest);

    RunResult r = runTool({kestrify, "manifest=" + std::string(tmp / "manifest"), disc});
    EXPECT_EQ(r.exitCode, c.exitCode) << r.output;
    std::vector<std::string> errors;
    for (const std::string& line : r.lines())
        if (line.rfind("error: ", 0) == 0)
            errors.push_back(line);
    EXPECT_EQ(errors, c.errors) << r.output;
    // The volume line comes before the errors, also for a disc that fails.
    EXPECT_EQ(r.lines().front(), "volume: PHOTOS 2026") << r.output;
}

// The prefix makes this suite Kestrify/ManifestCheck, apart from the plain ManifestCheck suite of
// the test below.
INSTANTIATE_TEST_SUITE_P(Kestrify, ManifestCheck, testing::ValuesIn(manifestCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ManifestCheck, IdentifyTellsTheVolumeAndWhenItWasMade)
{
    TempDir tmp;
    makeSourceTree(tmp / "src");
    makeIso({"-R", "-V", "ARCHIVE"}, {tmp / "src"}, tmp / "disc.iso");
    // Read right after the image was made, so the creation time should lie within a few seconds of
    // it.
    long long now = static_cast<long long>(std::time(nullptr));
    RunResult r = runTool({kestrify, "identify=on", tmp / "disc.iso"});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    std::vector<std::string> lines = r.lines();
    // Ends the test here unless there are two lines, since both are indexed below.
    ASSERT_EQ(lines.size(), 2u) << r.output;
    EXPECT_EQ(lines[0], "volume: ARCHIVE");
    ASSERT_EQ(lines[1].rfind("created: ", 0), 0u);
    // Skips the 9 characters of "created: "; the rest is a time in seconds since the epoch, like
    // now.
    long long created = std::atoll(lines[1].c_str() + 9);
    EXPECT_LE(std::llabs(created - now), 5) << r.output;

    // A manifest that is absent or malformed is a failed run with exit code 2, not a disc with
    // differences. For the malformed one the message also has to name the line.
    r = runTool({kestrify, "manifest=" + std::string(tmp / "none"), tmp / "disc.iso"});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.lastLine().rfind("Kestrify: cannot read the manifest ", 0), 0u) << r.output;
    writeFile(tmp / "bad", "not a manifest\n");
    r = runTool({kestrify, "manifest=" + std::string(tmp / "bad"), tmp / "disc.iso"});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.lastLine().find("line 1: not \"<sha256> <size> <path>\""), std::string::npos) << r.output;
}

}  // namespace
