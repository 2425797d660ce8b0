/*
 * Runs real child processes and checks how Process moves data between them and the test: one
 * child's output feeding another, waits on several children, and direct reads and writes that do
 * not block. The wait calls tell which child or stream can go on, and the loops then take what is
 * ready, so that no child is held up by another. The arguments after the program are a small
 * script of actions such as out, sleep and hang, which the test child carries out in order.
 */
#include <string>
#include <vector>

#include "io/Process.h"
#include "lang/Exception.h"
#include "unit/io/ProcessTestSupport.h"

namespace {

class ProcessPipelineTest : public ProcessLogTest {};

// Reads every line that is ready without waiting; false once the output ended.
bool drain(Process& p, std::vector<std::string>& lines)
{
    // The end of the output counts as ready too: readLine then gives nullptr, and the caller
    // learns that this process needs no further draining.
    while (p.hasBufferedLine()) {
        const char* line = p.readLine(0);
        if (line == nullptr)
            return false;
        lines.push_back(line);
    }
    return true;
}

TEST_F(ProcessPipelineTest, TwoProcessesWithLargeOutputOnEveryPipe)
{
    // The image maker writes a lot to its standard output (read by the writer) and to
    // its standard error (read here); the writer echoes everything. Neither may stall
    // on a full pipe while the other is waited for.
    const int lines = 20000;
    Process maker(testChild());
    maker.addArg("flood");
    maker.addArg("%d", lines);
    // With true, standard error stays separate: readLine delivers the error lines, and standard
    // output is free to be handed to another process.
    maker.start(emptyString, true);

    Process writer(testChild());
    writer.addArg("cat");
    // The descriptor moves from maker to writer, which leaves maker without one, so stdoutFd is
    // negative afterwards.
    writer.setStdin(maker.takeStdout());
    writer.start();
    EXPECT_LT(maker.stdoutFd(), 0);

    std::vector<std::string> makerLines, writerLines;
    bool makerOpen = true, writerOpen = true;
    while (makerOpen || writerOpen) {
        // The result has one bit for each process in list order: 1 for writer, 2 for maker, and 3
        // when both have something. Both bits are therefore tested, not just the first one found.
        unsigned ready = Process::waitLines({&writer, &maker}, 60);
        ASSERT_NE(ready, 0u);
        if (ready & 1)
            writerOpen = drain(writer, writerLines);
        if (ready & 2)
            makerOpen = drain(maker, makerLines);
    }
    // With both outputs ended there is nothing left to wait for, and the answer is 0 and not a
    // "timeout" exception.
    EXPECT_EQ(Process::waitLines({&writer, &maker}, 1), 0u);
    ASSERT_EQ(makerLines.size(), static_cast<size_t>(lines));
    ASSERT_EQ(writerLines.size(), static_cast<size_t>(lines));
    // Numbering starts at 0, so the last of 20000 lines is 19999. The 15 characters include the
    // blank after the number, which rules out a longer number.
    EXPECT_EQ(makerLines.back().substr(0, 15), "err line 19999 ");
    EXPECT_EQ(writerLines.back().substr(0, 15), "out line 19999 ");
    EXPECT_EQ(maker.getResult(), 0);
    EXPECT_EQ(writer.getResult(), 0);
}

TEST_F(ProcessPipelineTest, APartialLineDoesNotHoldUpTheOtherProcess)
{
    Process slow(testChild());
    // raw writes "par" without a line end and out adds "tial" 1500 ms later, so slow has half a
    // line pending when "quick" arrives after about 300 ms.
    for (const char* a : {"raw", "par", "sleep", "1500", "out", "tial"})
        slow.addArg("%s", a);
    slow.start();
    Process fast(testChild());
    for (const char* a : {"sleep", "300", "out", "quick", "hang"})
        fast.addArg("%s", a);
    fast.start();

    std::vector<std::string> slowLines, fastLines;
    while (slowLines.empty()) {
        unsigned ready = Process::waitLines({&slow, &fast}, 30);
        if (ready & 2)
            drain(fast, fastLines);
        if (ready & 1)
            drain(slow, slowLines);
        // The quick line must come while the other process is in the middle of a line.
        if (slowLines.empty()) {
            ASSERT_EQ(fastLines, (std::vector<std::string>{"quick"}));
        }
    }
    EXPECT_EQ(slowLines, (std::vector<std::string>{"partial"}));
    EXPECT_EQ(fastLines, (std::vector<std::string>{"quick"}));
    try {
        // fast hangs after its line and keeps its output open, so this wait has to run into its
        // limit.
        Process::waitLines({&fast}, 1);
        FAIL() << "no timeout";
    } catch (const Exception& e) {
        EXPECT_STREQ(e.message().c_str(), "timeout");
    }
}

TEST_F(ProcessPipelineTest, LinesTakenInByTheWaitAreCopiedToTheLogWhenRead)
{
    settings.logLevel = 9;
    const std::string copy = dir.file("copy");
    Process p(testChild());
    // "a" and "bc" are written 200 ms apart but form one line, and the copy must hold it as "abc",
    // not in two pieces.
    for (const char* a : {"raw", "a", "sleep", "200", "out", "bc", "out", "d"})
        p.addArg("%s", a);
    p.setOutputLog(copy);
    p.start();
    std::vector<std::string> lines;
    while (Process::waitLines({&p}, 30) != 0) {
        if (!drain(p, lines))
            break;
    }
    EXPECT_EQ(lines, (std::vector<std::string>{"abc", "d"}));
    EXPECT_EQ(readFile(copy), "abc\nd\n");
}

TEST_F(ProcessPipelineTest, DirectStreamsPumpThroughAProgramWithoutBlocking)
{
    // More than any pipe holds in both directions at once.
    std::string input;
    for (int i = 0; input.size() < 3 * 1024 * 1024; ++i)
        input += "block " + std::to_string(i) + "\n";
    Process cat(testChild());
    cat.addArg("cat");
    cat.start(emptyString, true);

    std::string output;
    size_t written = 0;
    char buffer[4096];
    for (;;) {
        // Each round reads before it writes. A loop that only wrote would stall: cat would block
        // on its full output, stop reading its input, and both sides would wait for each other.
        ASSERT_GT(cat.waitIo(30000), 0);
        // 0 is the end of the output. A negative result only means that nothing is there yet,
        // which is normal here because the wait also returns for a writable input.
        ssize_t n = cat.readStdout(buffer, sizeof buffer);
        if (n == 0)
            break;
        if (n > 0)
            output.append(buffer, static_cast<size_t>(n));
        if (written < input.size()) {
            // A partial write moves written on by w, and a refused one leaves it as it is, so the
            // same bytes are offered again in the next round.
            ssize_t w = cat.writeStdin(input.data() + written, input.size() - written);
            if (w > 0)
                written += static_cast<size_t>(w);
            // cat ends when its input ends, so this close after the last byte is what leads to n
            // == 0 above.
            if (written == input.size())
                cat.closeStdin();
        }
    }
    EXPECT_EQ(output.size(), input.size());
    EXPECT_TRUE(output == input);
    EXPECT_EQ(cat.writeStdin("x", 1), -1);  // closed
    EXPECT_EQ(cat.getResult(), 0);
}

TEST_F(ProcessPipelineTest, ReadStdoutReportsNothingAvailableWithoutWaiting)
{
    Process p(testChild());
    p.addArg("hang");
    p.start(emptyString, true);
    char buffer[16];
    // The child is alive but prints nothing: -1 tells this state from the end of the output, which
    // would be 0.
    EXPECT_EQ(p.readStdout(buffer, sizeof buffer), -1);
    EXPECT_EQ(p.waitIo(100), 1);  // its input is writable
    p.closeStdin();
    // With the input closed only the silent output is left to wait for, so the 100 ms pass and the
    // count is 0.
    EXPECT_EQ(p.waitIo(100), 0);
}

}  // namespace
