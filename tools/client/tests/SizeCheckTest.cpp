// What the client refuses before it uploads, and the server's limit beside its refusal.
#include <gtest/gtest.h>

#include "FolderPlan.h"
#include "SizeCheck.h"

namespace {

TEST(SizeCheck, StandardDiscsAndTheAdvice)
{
    // Sizes are in binary megabytes: 1229 MB / 1024 gives the "1.2 GB" of the message.
    const long long mb = 1024 * 1024;
    // An empty text means the disc is large enough. 359849 blocks of 2048 bytes are 702.8 MB,
    // shown as 703, and just fit. The DVD+R advice is missing at 5 GB, which would not fit there
    // either, and for audio. Audio sectors hold 2352 bytes, so the same 359849 sectors give 807
    // MB.
    const struct {
        const char* medium;
        long long bytes;
        bool audio;
        const char* text;
    } cases[] = {
        {"CD-R", 359849LL * 2048, false, ""},
        {"CD-R", 1229 * mb, false, "1.2 GB does not fit on a CD-R (703 MB); use -m DVD+R"},
        {"CD-RW", 704 * mb, false, "704 MB does not fit on a CD-RW (703 MB); use -m DVD+R"},
        {"CD-R", 5 * 1024 * mb, false, "5.0 GB does not fit on a CD-R (703 MB)"},
        {"DVD+R", 4 * 1024 * mb, false, ""},
        {"DVD+RW", 5 * 1024 * mb, false, "5.0 GB does not fit on a DVD+RW (4.4 GB)"},
        {"CD-R", 800 * mb, true, ""},  // 80 minutes of audio are 807 MB
        {"CD-R", 900 * mb, true, "900 MB does not fit on a CD-R (807 MB)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SizeCheck::refusal(c.medium, c.bytes, c.audio), c.text) << c.medium << " " << c.bytes;
}

TEST(SizeCheck, FilesTakeWholeBlocks)
{
    FolderPlan folder;
    UploadItem dir;
    dir.kind = UploadItem::Kind::Directory;
    UploadItem small;
    small.size = 1;
    UploadItem exact;
    exact.size = 4096;
    UploadItem empty;
    folder.items = {dir, small, exact, empty};
    // One byte takes a whole 2048-byte block and 4096 bytes exactly two; the directory and the
    // empty file together add one more block.
    EXPECT_EQ(SizeCheck::discBytes(folder), 2048 + 2048 + 4096);
}

// The limit is appended when the refusal is about the session size and a limit is known. An empty
// limit or a refusal for disk space leaves the message unchanged.
TEST(SizeCheck, SessionLimitBesideTheRefusal)
{
    EXPECT_EQ(SizeCheck::withSessionLimit("the server refused the file big.bin: session to big", "100 MB per project"),
              "the server refused the file big.bin: session to big (the server's limit: 100 MB per project)");
    EXPECT_EQ(SizeCheck::withSessionLimit("the server refused the file big.bin: session to big", ""),
              "the server refused the file big.bin: session to big");
    EXPECT_EQ(SizeCheck::withSessionLimit("the server refused the file x: out of disk space", "100 MB per project"),
              "the server refused the file x: out of disk space");
}

}  // namespace
