// cdrdao-dummy copies the master in a reader onto the medium of a writer.
#include "ToolRun.h"

#include <fstream>
#include <iterator>

namespace {

std::string readAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The command both tests share: the reader at 0,1,0 is the source and the writer at 0,0,0 the
// target. The tests vary only the drives and media set up beforehand.
std::vector<std::string> copyArgs()
{
    return {"cdrdao-dummy", "copy", "-n", "--on-the-fly", "--source-driver", "generic-mmc-raw", "--driver", "generic-mmc",
            "--speed", "16", "-v", "2", "--source-device", "0,1,0", "--device", "0,0,0"};
}

}  // namespace

TEST_F(VdriveTest, CdrdaoCopiesDataAndAudioTracks)
{
    struct Case {
        const char* buffer;
        const char* progress;
    };
    // The progress texts serve as format strings for the expected line, so a doubled percent sign
    // comes out as one: the first case expects "(Buffers 100%  99%)".
    const Case cases[] = {
        {"yes", "Wrote %d of %d MB (Buffers 100%%  99%%)."},
        {"no", "Wrote %d of %d MB (Buffer 100%%)."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.buffer);
        vdrive({"reset"});
        vdrive({"add-writer", "0,0,0", std::string("buffer=") + c.buffer});
        vdrive({"add-reader", "0,1,0"});
        // The master holds one data track and two audio tracks, so the audio tracks are numbers 2
        // and 3.
        vdrive({"insert", "0,1,0", "CD-R", "sessions=1", "audio=2", "audio-seconds=10", "closed"});
        vdrive({"insert", "0,0,0", "CD-R"});
        RunResult r = run(copyArgs());
        ASSERT_EQ(r.status, 0) << r.all();
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(lines(r.err).front(), "Cdrdao version 1.2.4 - (C) Andreas Mueller <andreas@daneb.de>");
        EXPECT_TRUE(hasLine(r.err, "0,0,0: OPTIDRV DVDRW OD-4816A\tRev: 1.07"));
        EXPECT_TRUE(hasLine(r.err, "Starting on-the-fly CD copy at speed 16..."));
        EXPECT_TRUE(hasLine(r.err, "Track   Mode    Flags  Start                Length"));
        int data = 0;
        int audio = 0;
        // These keep the values of the last progress line. Without such a line total stays at -1
        // and the check that it is above 0 fails.
        int written = -1, total = -1;
        for (const std::string& line : lines(r.err)) {
            int track = 0, flags = 0;
            // sscanf returns 2 only if the word DATA matches between the two numbers, so headers
            // and audio lines are passed over. Flags 4 is the control value of a data track.
            if (sscanf(line.c_str(), "%d DATA %d", &track, &flags) == 2) {
                EXPECT_EQ(track, 1);
                EXPECT_EQ(flags, 4);
                ++data;
            }
            if (sscanf(line.c_str(), "%d AUDIO %d", &track, &flags) == 2)
                ++audio;
            int w = 0, t = 0;
            if (sscanf(line.c_str(), "Wrote %d of %d MB", &w, &t) == 2) {
                // The expected line is rebuilt from the numbers just read, which checks the whole
                // text, buffer part included, without fixing the sizes in the test.
                EXPECT_EQ(line, format(c.progress, w, t));
                written = w;
                total = t;
            }
        }
        EXPECT_EQ(data, 1);
        EXPECT_EQ(audio, 2);
        EXPECT_GT(total, 0);
        EXPECT_EQ(written, total);
        EXPECT_TRUE(hasLine(r.err, "Writing track 02 (mode AUDIO/AUDIO )..."));
        EXPECT_TRUE(hasLine(r.err, "On-the-fly CD copying finished successfully."));

        std::string master = vdrive({"toc", "0,1,0"});
        std::string copy = vdrive({"toc", "0,0,0"});
        EXPECT_EQ(copy, master);
        std::string source = mediumPath("0,1,0");
        std::string target = mediumPath("0,0,0");
        // The copy also holds the data track's run-out blocks, as zeros.
        std::string copied = readAll(target);
        // The copy is longer by two blocks, 4096 bytes, so only the length of the original is
        // compared byte by byte.
        std::string original = readAll(source);
        EXPECT_EQ(copied.size(), original.size() + 2 * 2048);
        EXPECT_TRUE(copied.compare(0, original.size(), original) == 0);
        // Cutting four characters removes the medium file's extension, and the track suffix then
        // names its audio file. Comparing inside EXPECT_TRUE keeps a failure from printing the
        // binary contents.
        EXPECT_TRUE(readAll(target.substr(0, target.size() - 4) + ".t03.cdda") ==
                    readAll(source.substr(0, source.size() - 4) + ".t03.cdda"));
    }
}

TEST_F(VdriveTest, CdrdaoCopyFailsWithoutUsableMedia)
{
    struct Case {
        const char* name;
        std::vector<std::string> setup;
        const char* line;
    };
    // Each setup command runs after a complete, working arrangement has been made and spoils one
    // thing in it, so the expected error can be traced to that change.
    const Case cases[] = {
        {"empty master", {"insert", "0,1,0", "CD-R"}, "ERROR: Medium in source device is empty."},
        {"no recordable medium", {"remove", "0,0,0"}, "ERROR: Unit not ready, giving up."},
        {"closed target", {"insert", "0,0,0", "CD-R", "sessions=1", "closed"},
         "ERROR: Medium in recorder device is not empty and not appendable."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The reset and the two good media come first in every round, so the damage done by one
        // case does not carry over into the next.
        vdrive({"reset"});
        vdrive({"add-writer", "0,0,0"});
        vdrive({"add-reader", "0,1,0"});
        vdrive({"insert", "0,1,0", "CD-R", "sessions=1", "closed"});
        vdrive({"insert", "0,0,0", "CD-R"});
        vdrive(c.setup);
        RunResult r = run(copyArgs());
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(hasLine(r.err, c.line)) << r.err;
    }
}
