// growisofs-dummy and dvd+rw-format-dummy on DVD+RW media.
#include "ToolRun.h"

#include <fstream>
#include <iterator>

namespace {

// Returns at most size bytes. A shorter file gives a shorter string and one that cannot be opened
// gives an empty string, because the buffer is cut to what was read. A comparison with the full
// image then fails instead of matching padding.
std::string readPrefix(const std::string& path, size_t size)
{
    std::ifstream in(path, std::ios::binary);
    std::string data(size, '\0');
    in.read(data.data(), static_cast<std::streamsize>(size));
    data.resize(static_cast<size_t>(in.gcount()));
    return data;
}

// The byte counts of growisofs's own progress lines, "%lld/%lld (...".
std::vector<std::pair<long long, long long>> progress(const std::string& out)
{
    std::vector<std::pair<long long, long long>> found;
    for (const std::string& line : lines(out)) {
        long long done = 0, total = 0;
        // Both numbers must parse for a line to count. "1048576/4194304 (25.0%)" gives the pair
        // 1048576 and 4194304, while a line such as "Executing ..." gives no number and is
        // skipped.
        if (sscanf(line.c_str(), "%lld/%lld", &done, &total) == 2)
            found.emplace_back(done, total);
    }
    return found;
}

}  // namespace

// The first session goes on with -Z and the second with -M, and the second depends on what the
// first left: a formatted disc with a file system to extend.
TEST_F(VdriveTest, GrowisofsAppendsSessionsReadableFromTheWholeMedium)
{
    vdrive({"add-writer", "0,0,0"});
    vdrive({"insert", "0,0,0", "DVD+RW", "unformatted"});
    std::string first = makeTree("first", {{"one.txt", "one\n"}});
    RunResult z = run({"growisofs-dummy", "-Z", "/dev/sr0", "-R", "-J", first});
    ASSERT_EQ(z.status, 0) << z.all();
    EXPECT_TRUE(hasLine(z.out, "Executing 'mkisofs -R -J " + first + " | builtin_dd of=/dev/sr0 obs=32k seek=0'"));
    EXPECT_TRUE(hasLine(z.err, "/dev/sr0: pre-formatting blank DVD+RW..."));
    EXPECT_TRUE(hasLine(z.err, "/dev/sr0: reloading tray"));
    EXPECT_NE(lineStartingWith(z.err, "/dev/sr0: \"Current Write Speed\" is "), "");
    EXPECT_NE(z.err.find(" extents written ("), std::string::npos) << "the image maker's own lines come through";

    std::string second = makeTree("second", {{"two.txt", "two\n"}});
    RunResult m = run({"growisofs-dummy", "-M", "/dev/sr0", "-R", "-J", second});
    ASSERT_EQ(m.status, 0) << m.all();
    std::string executing = lineStartingWith(m.out, "Executing 'mkisofs -C ");
    int last = -1, next = -1;
    // The sector numbers after -C depend on how large the first session became, so they are read
    // back from the output and the rest of the expected line is built from them.
    ASSERT_EQ(sscanf(executing.c_str(), "Executing 'mkisofs -C %d,%d", &last, &next), 2) << m.out;
    // 16 is the sector where the volume descriptors of an ISO 9660 file system begin.
    EXPECT_EQ(last, 16);
    // Output goes in blocks of 32k, which is 16 sectors of 2048 bytes, so a new session has to
    // start on a multiple of 16. seek counts these blocks: next = 208 would give seek=13.
    EXPECT_EQ(next % 16, 0);
    EXPECT_NE(executing.find(format("-M /dev/fd/3 -R -J %s | builtin_dd of=/dev/sr0 obs=32k seek=%d'", second.c_str(), next / 16)),
              std::string::npos)
        << executing;
    EXPECT_TRUE(hasLine(m.err, "/dev/sr0: copying volume descriptor(s)"));
    // The -Z run has formatted the disc already, so appending must not do it again.
    EXPECT_EQ(m.err.find("pre-formatting"), std::string::npos);

    // No -T here: isoinfo starts from the beginning of the medium. It finds /two.txt only because
    // the volume descriptors of the second session were copied there.
    RunResult listing = run({"isoinfo", "-f", "-R", "-i", mediumPath("/dev/sr0")});
    EXPECT_TRUE(hasLine(listing.out, "/one.txt")) << listing.out;
    EXPECT_TRUE(hasLine(listing.out, "/two.txt")) << listing.out;
}

TEST_F(VdriveTest, GrowisofsCopiesAnImageAndBlanksWithZeros)
{
    vdrive({"add-writer", "0,0,0"});
    vdrive({"insert", "0,0,0", "DVD+RW"});
    std::string iso = makeIso(makeTree("image", {{"big.bin", std::string(4 * 1048576, 'i')}}));
    RunResult copy = run({"growisofs-dummy", "-Z", "/dev/sr0=" + iso});
    ASSERT_EQ(copy.status, 0) << copy.all();
    EXPECT_TRUE(hasLine(copy.out, "Executing 'builtin_dd if=" + iso + " of=/dev/sr0 obs=32k seek=0'"));
    auto steps = progress(copy.out);
    ASSERT_FALSE(steps.empty()) << copy.out;
    // The total in the progress lines must be the size of the image, not the capacity of the disc.
    EXPECT_EQ(steps.front().second, fileSize(iso));
    // Comparing inside EXPECT_TRUE keeps megabytes of binary data out of the message when the test
    // fails. Only the length of the image is compared, as the medium may be longer.
    EXPECT_TRUE(readPrefix(mediumPath("0,0,0"), static_cast<size_t>(fileSize(iso))) == readPrefix(iso, static_cast<size_t>(fileSize(iso))));

    RunResult zero = run({"growisofs-dummy", "-Z", "/dev/sr0=/dev/zero", "-use-the-force-luke"});
    ASSERT_EQ(zero.status, 0) << zero.all();
    steps = progress(zero.out);
    ASSERT_GT(steps.size(), 10u);
    // Zeros have no end of their own, so the run goes on to the capacity of the disc: 2295104 *
    // 2048 = 4700372992 bytes. That is more than 32 bits hold, hence the LL.
    EXPECT_EQ(steps.back().second, 2295104LL * 2048);
    // A disc full of zeros counts as blank again, and isoinfo finds no file system on it.
    EXPECT_NE(vdrive({"toc", "0,0,0"}).find("blank"), std::string::npos);
    EXPECT_NE(run({"isoinfo", "-d", "-i", mediumPath("0,0,0")}).status, 0);
}

TEST_F(VdriveTest, GrowisofsRefusesWhatItCannotWrite)
{
    struct Case {
        const char* name;
        std::vector<std::string> insert;
        std::vector<std::string> args;
        // Compared as the beginning of a line on either output stream, so a row can stop before a
        // part that varies. "too big" ends at "free, " because the size needed depends on the
        // image.
        const char* line;
        int status;
    };
    // The statuses are part of what is tested. For example, 130 is 128 plus 2, the error number
    // behind "No such file or directory".
    const Case cases[] = {
        {"CD medium", {"CD-R"}, {"-Z", "/dev/sr0", "-R", "{tree}"}, ":-( /dev/sr0: media is not recognized as recordable DVD: 9", 252},
        {"appending to a blank disc", {"DVD+RW"}, {"-M", "/dev/sr0", "-R", "{tree}"}, ":-( /dev/sr0 doesn't look like isofs...", 252},
        {"no -Z or -M", {"DVD+RW"}, {"-R", "{tree}"},
         "growisofs-dummy: previous \"session\" device is not specified, do use -M or -Z option", 150},
        {"unknown device", {"DVD+RW"}, {"-Z", "/dev/sr7", "-R", "{tree}"},
         ":-( unable to open64(\"/dev/sr7\",O_RDONLY): No such file or directory", 130},
        {"too big", {"DVD+RW", "capacity=100"}, {"-Z", "/dev/sr0", "-R", "{tree}"},
         ":-( /dev/sr0: 100 blocks are free, ", 156},
        {"dry run", {"DVD+RW"}, {"-dry-run", "-Z", "/dev/sr0", "-R", "{tree}"},
         "Executing 'mkisofs -R {tree} | builtin_dd of=/dev/sr0 obs=32k seek=0'", 0},
    };
    vdrive({"add-writer", "0,0,0"});
    // 4 MiB fill 2048 blocks of 2048 bytes, far above the 100 blocks of the "too big" case but
    // small enough for a normal DVD+RW.
    std::string tree = makeTree("tree", {{"big.bin", std::string(4 * 1048576, 't')}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> insert = {"insert", "0,0,0"};
        insert.insert(insert.end(), c.insert.begin(), c.insert.end());
        // A new medium for each case, so the blank check at the end of the loop speaks only about
        // this run.
        vdrive(insert);
        std::vector<std::string> argv = {"growisofs-dummy"};
        for (const std::string& a : c.args)
            argv.push_back(a == "{tree}" ? tree : a);
        RunResult r = run(argv);
        EXPECT_EQ(r.status, c.status) << r.all();
        std::string line = c.line;
        // The path of the tree is known only at run time, so the expected line gets it here, as
        // the arguments did above. The 6 is the length of "{tree}".
        size_t at = line.find("{tree}");
        if (at != std::string::npos)
            line.replace(at, 6, tree);
        EXPECT_NE(lineStartingWith(r.all(), line), "") << line << "\n---\n" << r.all();
        // This holds for the dry run too, which succeeds with status 0 and prints its command
        // without writing.
        EXPECT_NE(vdrive({"toc", "0,0,0"}).find("blank"), std::string::npos) << "nothing was written";
    }
}

TEST_F(VdriveTest, DvdFormatFormatsOnlyWhatNeedsItAndAlwaysEndsWithZero)
{
    struct Case {
        std::vector<std::string> insert;
        std::vector<std::string> args;
        const char* prefix;
    };
    const Case cases[] = {
        {{"DVD+RW", "unformatted"}, {"/dev/sr0"}, "* formatting .\b0.0%\b\b\b\b8.3%"},
        {{"DVD+RW"}, {"/dev/sr0"}, "- media is already formatted, lead-out is currently at"},
        {{"DVD+RW", "sessions=1"}, {"-force", "/dev/sr0"}, "* formatting ."},
        {{"CD-RW"}, {"/dev/sr0"}, ":-( mounted media doesn't appear to be DVD"},
        {{"DVD+RW"}, {"/dev/sr5"}, ":-( unable to open(\"/dev/sr5\"): No such file or directory"},
    };
    vdrive({"add-writer", "0,0,0"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.prefix);
        std::vector<std::string> insert = {"insert", "0,0,0"};
        insert.insert(insert.end(), c.insert.begin(), c.insert.end());
        vdrive(insert);
        std::vector<std::string> argv = {"dvd+rw-format-dummy"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        // LC_ALL=C keeps the locale of the machine running the test from influencing the output.
        RunResult r = run(argv, {"", 60, {"LC_ALL=C"}});
        // Status 0 is expected even for the CD and for the missing drive, so a caller can
        // recognize a failure only by the text on the error stream.
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "");
        // \xb1 is a single byte, the plus-minus sign in Latin-1, and not UTF-8. The escape ends
        // before the R because that is not a hexadecimal digit.
        EXPECT_EQ(lines(r.err).front(), "* BD/DVD\xb1RW/-RAM format utility by <appro@fy.chalmers.se>, version 7.1.");
        EXPECT_NE(lineStartingWith(r.err, c.prefix), "") << r.err;
    }
    // The loop checks only messages. This checks that formatting also changes the stored state of
    // the medium.
    vdrive({"insert", "0,0,0", "DVD+RW", "unformatted"});
    run({"dvd+rw-format-dummy", "/dev/sr0"});
    EXPECT_EQ(vdrive({"show"}).find("unformatted"), std::string::npos);
}
