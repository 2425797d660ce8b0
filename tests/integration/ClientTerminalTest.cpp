// zorvel-burn on a real terminal (a tmux pane): the progress line is redrawn in
// place, the job ends with its result line, and Ctrl-C cancels a wait.
#include <gtest/gtest.h>

#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "../../tools/client/tests/ClientHarness.h"

namespace {

using namespace clienttest;

// A tmux server of its own running one command in a detached pane of fixed size.
class Pane {
public:
    Pane(const TempDir& dir, const std::string& command, const std::map<std::string, std::string>& env)
        : dir_(dir), socket_("zorvel-burn-test-" + std::to_string(::getpid()) + "-" + std::to_string(++counter()))
    {
        std::vector<std::string> args = {"tmux", "-L", socket_, "-f", "/dev/null", "new-session", "-d", "-s", "t",
                                         "-x", "100", "-y", "30"};
        for (const auto& e : env) {
            args.push_back("-e");
            args.push_back(e.first + "=" + e.second);
        }
        // The pane stays after the client has ended, so that its last screen can be read.
        args.push_back(command + "; echo EXIT=$?; sleep 600");
        Result started = runProgram(args, dir_);
        EXPECT_EQ(started.status, 0) << started.all();
    }
    ~Pane() { runProgram({"tmux", "-L", socket_, "kill-server"}, dir_); }
    Pane(const Pane&) = delete;
    Pane& operator=(const Pane&) = delete;

    std::vector<std::string> screen() const
    {
        std::vector<std::string> rows = lines(runProgram({"tmux", "-L", socket_, "capture-pane", "-p", "-t", "t"}, dir_).out);
        while (!rows.empty() && trimmed(rows.back()).empty())
            rows.pop_back();
        return rows;
    }
    void keys(const std::string& key) const { runProgram({"tmux", "-L", socket_, "send-keys", "-t", "t", key}, dir_); }

private:
    static int& counter()
    {
        static int n = 0;
        return n;
    }
    const TempDir& dir_;
    std::string socket_;
};

bool shows(const std::vector<std::string>& screen, const std::string& text)
{
    for (const std::string& row : screen)
        if (contains(row, text))
            return true;
    return false;
}

std::string quoted(const std::string& word)
{
    return "'" + word + "'";
}

TEST(ClientTerminal, ProgressIsRedrawnInPlaceAndEndsWithTheResult)
{
    TempDir dir("zorvel-client");
    // Slow enough to watch several redraws of the writing line.
    DaemonProcess daemon(daemonWith({}, {{"insert", "/dev/sr0", "CD-R"}, {"set", "speed", "2"}}));
    dir.write("tree/big.bin", patterned(8 * 1024 * 1024, 4));
    Pane pane(dir, quoted(clientBinary()) + " data " + quoted(dir.file("tree")), Client(daemon, dir).env());

    std::set<std::string> writingTexts;
    std::set<size_t> writingRows;
    std::vector<std::string> last;
    bool ended = waitFor(
        [&] {
            last = pane.screen();
            size_t progressRows = 0;
            for (size_t row = 0; row < last.size(); ++row) {
                if (last[row].rfind("Writing ", 0) == 0 && contains(last[row], "%")) {
                    writingTexts.insert(trimmed(last[row]));
                    writingRows.insert(row);
                    ++progressRows;
                }
            }
            // Never a stack of progress lines: one row is redrawn.
            EXPECT_LE(progressRows, 1u) << joined(last);
            return shows(last, "EXIT=");
        },
        jobTimeout, milliseconds(100));
    std::string screenText = joined(last);
    ASSERT_TRUE(ended) << screenText;
    EXPECT_GE(writingTexts.size(), 3u) << screenText;
    EXPECT_EQ(writingRows.size(), 1u) << screenText;
    // The finished steps stay on their rows, the result line follows them, and the
    // client exits with 0.
    ASSERT_GE(last.size(), 5u);
    size_t n = last.size();
    EXPECT_TRUE(last[n - 5].rfind("Writing ", 0) == 0 && contains(last[n - 5], "[####################] 100%")) << screenText;
    EXPECT_EQ(trimmed(last[n - 4]), "Fixating...") << screenText;
    EXPECT_EQ(trimmed(last[n - 3]), "Disc closed.") << screenText;
    EXPECT_EQ(trimmed(last[n - 2]), "Burn finished: the files are on the CD, closed.") << screenText;
    EXPECT_EQ(trimmed(last[n - 1]), "EXIT=0") << screenText;
}

TEST(ClientTerminal, CtrlCCancelsTheWaitForADisc)
{
    TempDir dir("zorvel-client");
    DaemonProcess daemon(daemonWith());
    dir.write("tree/a.txt", "a\n");
    Pane pane(dir, quoted(clientBinary()) + " data " + quoted(dir.file("tree")), Client(daemon, dir).env());
    std::vector<std::string> waiting;
    ASSERT_TRUE(waitFor(
        [&] {
            waiting = pane.screen();
            return shows(waiting, "Writer reserved: insert a CD-R or CD-RW (Ctrl-C cancels).") || shows(waiting, "EXIT=");
        },
        jobTimeout, milliseconds(100)));
    ASSERT_FALSE(shows(waiting, "EXIT=")) << joined(waiting);
    pane.keys("C-c");
    std::vector<std::string> last;
    ASSERT_TRUE(waitFor(
        [&] {
            last = pane.screen();
            return shows(last, "EXIT=");
        },
        milliseconds(30000), milliseconds(100)));
    EXPECT_TRUE(shows(last, "Cancelling the wait...")) << joined(last);
    EXPECT_TRUE(shows(last, "zorvel-burn: cancelled: reservation cancelled")) << joined(last);
    EXPECT_TRUE(shows(last, "EXIT=130")) << joined(last);
}

}  // namespace
