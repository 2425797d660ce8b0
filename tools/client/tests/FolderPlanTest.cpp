// What a folder burn sends, and in which order.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "ExitCode.h"
#include "FolderPlan.h"
#include "Scratch.h"

namespace {

// Turns each item into one line of kind, remote path, size, octal mode and time, so that a whole
// plan, order included, can be compared at once.
std::vector<std::string> describe(const FolderPlan& plan)
{
    std::vector<std::string> lines;
    for (const UploadItem& item : plan.items) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%o", item.mode);
        lines.push_back((item.kind == UploadItem::Kind::Directory ? "dir " : "file ") + item.remote + " " +
                        std::to_string(item.size) + " " + mode + " " + std::to_string(item.mtime));
    }
    return lines;
}

// The files are created out of name order, so the expected list also shows that the plan sorts
// them.
TEST(FolderPlan, FilesFirstThenEachSubfolderAfterItsContents)
{
    Scratch s;
    s.write("top/b.txt", "bbb", 1100);
    s.write("top/a.txt", "a", 1000);
    s.write("top/sub/inner.txt", "12345", 1200);
    s.dir("top/sub/empty");
    s.touch("top/sub/empty", 1300);
    // The folder's time is set last, because creating an entry inside it would change it again.
    s.touch("top/sub", 1400);
    ::chmod(s.file("top/b.txt").c_str(), 0600);
    // The trailing slash must leave no trace in the remote paths.
    FolderPlan plan = FolderPlan::build(s.file("top/"), true);
    EXPECT_EQ(describe(plan), (std::vector<std::string>{
                                  "file a.txt 1 644 1000",
                                  "file b.txt 3 600 1100",
                                  "file sub/inner.txt 5 644 1200",
                                  "dir sub/empty 0 755 1300",
                                  "dir sub 0 755 1400",
                              }));
    // 1 + 3 + 5 bytes; the two folders add nothing to the size or to the count of files.
    EXPECT_EQ(plan.totalBytes, 9);
    EXPECT_EQ(plan.files, 3);
    EXPECT_TRUE(plan.warnings.empty());
}

TEST(FolderPlan, SymbolicLinks)
{
    Scratch s;
    s.write("outside/real.txt", "real!", 1500);
    s.write("top/plain.txt", "p", 1000);
    ASSERT_EQ(::symlink(s.file("outside/real.txt").c_str(), s.file("top/link.txt").c_str()), 0);
    ASSERT_EQ(::symlink("missing", s.file("top/broken").c_str()), 0);
    // The target is relative to the link's own folder, so loop leads back to top and following it
    // blindly would never end.
    ASSERT_EQ(::symlink(".", s.file("top/loop").c_str()), 0);
    ASSERT_EQ(::mkfifo(s.file("top/pipe").c_str(), 0644), 0);

    FolderPlan followed = FolderPlan::build(s.file("top"), true);
    // A followed link goes under its own name with the size and time of its target: 5 bytes and
    // 1500.
    EXPECT_EQ(describe(followed), (std::vector<std::string>{"file link.txt 5 644 1500", "file plain.txt 1 644 1000"}));
    // The order counts: loop resolves to a folder and is reported after pipe, against the order of
    // names.
    EXPECT_EQ(followed.warnings, (std::vector<std::string>{
                                     "left out the broken symbolic link " + s.file("top/broken"),
                                     "left out " + s.file("top/pipe") + ": not a file or folder",
                                     "left out " + s.file("top/loop") + ": it contains itself",
                                 }));

    FolderPlan skipped = FolderPlan::build(s.file("top"), false);
    EXPECT_EQ(describe(skipped), (std::vector<std::string>{"file plain.txt 1 644 1000"}));
    // One warning for each of the three links, and one for the pipe, which is left out either way.
    EXPECT_EQ(skipped.warnings.size(), 4u);
}

TEST(FolderPlan, NotAFolder)
{
    Scratch s;
    s.write("file", "x");
    try {
        FolderPlan::build(s.file("file"), true);
        // Reached only if build accepts a plain file.
        FAIL();
    } catch (const ClientError& e) {
        EXPECT_EQ(e.code(), exitLocal);
        EXPECT_EQ(std::string(e.what()), s.file("file") + " is not a folder");
    }
    // A path that does not exist must be refused with the same type of error; its text is left
    // open.
    EXPECT_THROW(FolderPlan::build(s.file("nothing"), true), ClientError);
}

}  // namespace
