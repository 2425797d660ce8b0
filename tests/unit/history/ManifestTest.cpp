// Manifests: the SHA256SUMS text as sha256sum reads it, digests taken while a
// session stores its uploads, and the walk over an image's folders.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fcntl.h>

#include <fstream>
#include <future>
#include <thread>

#include "history/HashPool.h"
#include "history/Manifest.h"
#include "history/ManifestBuilder.h"
#include "io/Fd.h"
#include "io/Sha256.h"
#include "io/Sys.h"
#include "history/UploadDigests.h"
#include "io/Process.h"
#include "unit/spool/SpoolFixture.h"
#include "spool/UploadInput.h"
#include "support/Noise.h"
#include "support/SocketFeed.h"

using namespace spooltest;

namespace {

// sha256sum's own digest of a text, through a file.
std::string sha256sumOf(const TempDir& tmp, const std::string& text)
{
    // The name is fixed, so each call overwrites the previous input.
    std::string path = tmp.write("sum-input", text);
    Process p("sha256sum");
    p.addArg(String(path));
    p.start();
    std::string out;
    while (const char* line = p.readLine(30))
        out += line;
    p.getResult();
    // The output line starts with the digest, 32 bytes written as 64 hex digits; the file name
    // after it is cut off.
    return out.substr(0, 64);
}

TEST(Manifest, SumsTextIsWhatSha256sumChecksNamesWithEscapesIncluded)
{
    TempDir tmp;
    // The files get a folder of their own, so that the check can run inside it with the manifest's
    // relative names.
    std::string root = tmp.makeDir("disc");
    struct Case {
        std::string name;
        std::string content;
    } cases[] = {
        {"plain.txt", "hello\n"},
        {"dir/with space", ""},
        {"back\\slash", "b"},
        {"new\nline", "n"},
        {" leading blank", "l"},
        {"dir/sub/deep.bin", noise(100000, 3)},
    };
    Manifest manifest;
    for (const Case& c : cases) {
        tmp.write("disc/" + c.name, c.content);
        manifest.entries.push_back({c.name, static_cast<long long>(c.content.size()), Sha256::ofText(c.content)});
    }
    // Gives the entries a fixed order before the text is made; the comparison with the parsed text
    // further down goes index by index.
    manifest.sort();
    // The published SHA-256 test value for "abc". Together with the sha256sum run on the next line
    // it ties the digest code to something outside this program.
    EXPECT_EQ(Sha256::ofText("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(Sha256::ofText(cases[5].content), sha256sumOf(tmp, cases[5].content));

    std::string sums = manifest.sumsText();
    // For a name with a newline or backslash, sha256sum puts a backslash before the digest and
    // writes the character as an escape. The name holding a real newline thus stays on one line,
    // with a backslash and the letter n in its place.
    EXPECT_NE(sums.find("\\" + Sha256::ofText("n") + "  new\\nline\n"), std::string::npos) << sums;
    EXPECT_NE(sums.find(Sha256::ofText("hello\n") + "  plain.txt\n"), std::string::npos) << sums;
    tmp.write("disc/SHA256SUMS", sums);
    Process check("sha256sum");
    // Without --strict, sha256sum only warns about a badly formed line and can still exit with 0.
    check.addArg("--strict");
    check.addArg("-c");
    check.addArg("SHA256SUMS");
    // Started in the disc folder because the names in the sums file are relative to it.
    check.start(String(root));
    std::string out;
    while (const char* line = check.readLine(30))
        out += std::string(line) + "\n";
    EXPECT_EQ(check.getResult(), 0) << out;

    // The extra line is no checksum line and must be skipped. The six real ones come back in the
    // same order, with escaped names turned back into the originals.
    Manifest back = Manifest::parseSums(sums + "not a line\n");
    ASSERT_EQ(back.entries.size(), manifest.entries.size());
    for (size_t i = 0; i < back.entries.size(); ++i) {
        EXPECT_EQ(back.entries[i].path, manifest.entries[i].path);
        EXPECT_EQ(back.entries[i].sha256, manifest.entries[i].sha256);
    }
    EXPECT_EQ(manifest.sumsDigest(), Sha256::ofText(sums));
    // The 6 is the size of "hello\n" in bytes: this text carries sizes, which the sums format has
    // no place for.
    EXPECT_NE(manifest.checkText().find(" 6 plain.txt\n"), std::string::npos);
}

class UploadDigestTest : public SpoolTest {};

TEST_F(UploadDigestTest, UploadsAreHashedWhileStoredAndAChangedFileIsReadAgain)
{
    UploadDigests digests;
    // The factory belongs to the Session class, not to one session, and the lambda refers to the
    // local digests. It is set before the first upload and has to be cleared before digests goes
    // out of scope.
    Session::setUploadTapFactory([&](const String& path, int fd) { return digests.tap(path, fd); });
    makeStore();
    std::unique_ptr<Session> s = open(1, "anna", "s1");
    // Three full pieces and 17 bytes more, so the digest has to cover several reads and a short
    // last one.
    std::string big = noise(3 * UploadInput::pieceSize + 17, 5);
    auto put = [&](const std::string& name, const std::string& content, bool inPieces = false) {
        // The text after the content stands where the next command would follow in the stream.
        // Only the declared size belongs to the file; a digest that took in more would not match.
        std::string file = tmp.write("in-" + std::to_string(content.size()), content + "noop\n");
        Sys::File in = Sys::fopen(file.c_str(), "rb");
        UploadInput input(in.get());
        if (!inPieces) {
            s->putFile(input, name, static_cast<long long>(content.size()), 0644, 12345);
            return;
        }
        // The same upload split over several calls: 10 bytes first, then the rest. The digest has
        // to carry on from one call to the next and cover the file as a whole.
        s->putFileStart(name);
        s->putFileContinue(input, 10);
        s->putFileContinue(input, static_cast<long long>(content.size()) - 10);
        s->putFileEnd(0600, 0);
    };
    put("a/big.bin", big);
    put("pieces.bin", big.substr(0, 5000), true);
    put("empty", "");
    // The big file's digest may still be on its way: a lookup waits for it.
    struct stat bigStat {};
    // Digests are looked up by the file's stat data, not by its path, so the test needs the stat
    // of the stored file.
    ASSERT_EQ(::lstat((s->currentTrackPath()->str() + "/a/big.bin").c_str(), &bigStat), 0);
    EXPECT_EQ(digests.lookup(bigStat), Sha256::ofText(big));
    EXPECT_EQ(digests.size(), 3u);

    String track = *s->currentTrackPath();
    std::string outside = tmp.write("outside.txt", "linked from the server\n");
    // A linked file doesn't pass through an upload, so no digest is recorded for it and the
    // builder has to read it.
    s->linkFile(String(outside), "link.txt");
    ::symlink("/nonexistent", (track.str() + "/dangling").c_str());

    ManifestBuilder builder(digests);
    std::string defaults = tmp.makeDir("defaults");
    tmp.write("defaults/README", "default file\n");
    // Both folders merge into one list: README from the defaults and four files from the track.
    // The dangling link gives no entry, which makes five.
    Manifest manifest = builder.build({track.str(), defaults});
    ASSERT_EQ(manifest.entries.size(), 5u);
    EXPECT_EQ(manifest.entries[0].path, "README");
    EXPECT_EQ(manifest.entries[1].path, "a/big.bin");
    EXPECT_EQ(manifest.entries[1].sha256, Sha256::ofText(big));
    EXPECT_EQ(manifest.entries[1].size, static_cast<long long>(big.size()));
    EXPECT_EQ(manifest.entries[2].path, "empty");
    EXPECT_EQ(manifest.entries[2].sha256, Sha256::ofText(""));
    EXPECT_EQ(manifest.entries[3].path, "link.txt");  // followed, as the image follows it
    EXPECT_EQ(manifest.entries[3].sha256, Sha256::ofText("linked from the server\n"));
    // Entry 4 is pieces.bin; its digest must be that of all 5000 bytes, not of one of the two
    // parts.
    EXPECT_EQ(manifest.entries[4].sha256, Sha256::ofText(big.substr(0, 5000)));
    // The three uploads are answered from recorded digests. README and link.txt are the two that
    // had to be read.
    EXPECT_EQ(builder.filesFromUpload(), 3);
    EXPECT_EQ(builder.filesRead(), 2);

    // Changed behind the upload's back: the recorded digest no longer holds.
    {
        // Opened for reading and writing without truncation, so one byte changes and the size
        // stays the same. A comparison of sizes alone would miss it.
        std::fstream f(track.str() + "/a/big.bin", std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(100);
        f.put('X');
    }
    std::string changed = big;
    changed[100] = 'X';
    // A new builder starts its counters at zero, while the recorded digests are the same as
    // before.
    ManifestBuilder again(digests);
    Manifest second = again.build({track.str()});
    EXPECT_EQ(second.entries[0].sha256, Sha256::ofText(changed));
    // The files read are big.bin, whose recorded digest is out of date, and link.txt. README is
    // gone from the list because the defaults folder isn't passed this time.
    EXPECT_EQ(again.filesRead(), 2);
    Session::setUploadTapFactory(nullptr);
}

TEST_F(UploadDigestTest, ALargeUploadFromASocketIsHashedByThePoolFromTheFile)
{
    UploadDigests digests;
    Session::setUploadTapFactory([&](const String& path, int fd) { return digests.tap(path, fd); });
    makeStore();
    std::unique_ptr<Session> s = open(1, "anna", "s1");
    // Two MiB and 99 bytes, so the size is no multiple of a round block and the tail has to be
    // hashed as well.
    std::string big = noise(2 * 1048576 + 99, 8);
    SocketFeed feed(big);
    UploadInput input(feed.stream());
    s->putFile(input, "big.bin", static_cast<long long>(big.size()), 0644, 0);
    struct stat st {};
    ASSERT_EQ(::lstat((s->currentTrackPath()->str() + "/big.bin").c_str(), &st), 0);
    // The digest may still be in the making when putFile() returns; the lookup waits for it.
    EXPECT_EQ(digests.lookup(st), Sha256::ofText(big));
    Session::setUploadTapFactory(nullptr);
}

TEST(UploadDigests, TheOldestHalfGoesWhenFull)
{
    TempDir tmp;
    // Room for four digests, so the fifth record below is the one that forces old entries out.
    UploadDigests digests(4);
    std::vector<struct stat> files;
    for (int i = 0; i < 5; ++i) {
        struct stat st {};
        ::stat(tmp.write("f" + std::to_string(i), "x").c_str(), &st);
        files.push_back(st);
        // The files have equal content but are separate files, so each stat is a key of its own.
        // The digest is a plain label that shows which record a lookup found.
        digests.record(st, "d" + std::to_string(i));
    }
    EXPECT_FALSE(digests.lookup(files[0]));
    EXPECT_EQ(digests.lookup(files[4]), "d4");
    EXPECT_LE(digests.size(), 4u);
}

}  // namespace

namespace {

// Hashes a file written piece by piece as an upload writes it; the digest (or
// nullopt) arrives through the callback after finish() has returned.
std::future<std::optional<std::string>> hashWhileWriting(HashPool& pool, const std::string& path,
                                                         const std::string& content, size_t claimedExtra = 0)
{
    // Opened for reading too, because the pool reads the content back through a duplicate of this
    // descriptor.
    Fd out(::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600));
    // The first 1000 bytes are hashed here, and the stream takes over this state together with the
    // offset 1000. The content must be at least that long.
    Sha256 begun;
    begun.update(content.data(), 1000);
    EXPECT_EQ(::write(out.get(), content.data(), 1000), 1000);
    // The duplicate lets the stream go on reading after this function has returned and closed its
    // own descriptor. Both share one file offset, so a read that moved it would disturb the writes
    // below.
    HashPool::Stream stream(pool, Sys::dup(out.get()), std::move(begun), 1000);
    for (size_t at = 1000; at < content.size(); at += 4096) {
        size_t n = std::min<size_t>(4096, content.size() - at);
        EXPECT_EQ(::write(out.get(), content.data() + at, n), static_cast<ssize_t>(n));
        // Called after the write, so the pool is only told of bytes that are already in the file.
        stream.grew(n);
    }
    if (claimedExtra > 0)
        stream.grew(claimedExtra);
    // A promise can't be copied. Shared ownership lets the callback be copied and keeps the
    // promise alive until the callback runs, which may be after this function has returned.
    auto promise = std::make_shared<std::promise<std::optional<std::string>>>();
    stream.finish([promise](std::optional<std::string> sha) { promise->set_value(std::move(sha)); });
    return promise->get_future();
}

TEST(HashPool, ManyFilesAtOnceEachHashedInOrderFromTheFile)
{
    TempDir tmp;
    // Twelve streams on a pool of 3, so files have to share it and their pieces mix.
    HashPool pool(3);
    constexpr int files = 12;
    std::vector<std::string> contents;
    for (int i = 0; i < files; ++i)
        contents.push_back(noise(static_cast<size_t>(300000 + i * 7919), static_cast<unsigned>(i)));
    // Sized before the threads start: each writes its own element, and the vector never
    // reallocates under them.
    std::vector<std::future<std::optional<std::string>>> digests(files);
    std::vector<std::thread> uploads;
    for (int i = 0; i < files; ++i)
        uploads.emplace_back([&, i] {
            digests[static_cast<size_t>(i)] = hashWhileWriting(pool, tmp.file("f" + std::to_string(i)),
                                                               contents[static_cast<size_t>(i)]);
        });
    for (std::thread& t : uploads)
        t.join();
    // get() waits for the callback. A piece hashed out of order or into another file's state would
    // change the digest.
    for (int i = 0; i < files; ++i)
        EXPECT_EQ(digests[static_cast<size_t>(i)].get(), Sha256::ofText(contents[static_cast<size_t>(i)])) << i;

    // A file shorter than its stream was told gives no digest.
    EXPECT_EQ(hashWhileWriting(pool, tmp.file("short"), contents[0], 5000).get(), std::nullopt);
    // A stream given up half-way is dropped without holding the pool.
    {
        Fd in(::open(tmp.file("f1").c_str(), O_RDONLY));
        HashPool::Stream abandoned(pool, std::move(in), Sha256(), 0);
        // All bytes are announced but finish() is never called. Leaving the block destroys the
        // stream, possibly with work still queued.
        abandoned.grew(contents[1].size());
    }
    // If the abandoned stream still held the pool, this get() would not return.
    EXPECT_EQ(hashWhileWriting(pool, tmp.file("after"), contents[2]).get(), Sha256::ofText(contents[2]));
}

}  // namespace
