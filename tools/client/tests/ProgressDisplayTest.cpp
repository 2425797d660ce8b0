// The text a person sees, on a terminal and in a log.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "ProgressDisplay.h"

namespace {

// Runs the events through a display writing into memory; returns what it wrote.
std::string shown(bool terminal, const std::vector<Event>& events, int width = 60)
{
    // The stream owns these two variables while it is open; they can be relied on only after a
    // flush or the close.
    char* out = nullptr;
    size_t outSize = 0;
    std::FILE* f = open_memstream(&out, &outSize);
    {
        // The display gets the same stream for both of its outputs, so the text shows the order of
        // everything written. Its scope ends before the stream is closed, so what it writes on
        // destruction is captured too.
        ProgressDisplay display(f, f, terminal, width, false);
        for (const Event& e : events)
            display.report(e);
    }
    std::fclose(f);
    // Must come after fclose, which completes the buffer and its size. The buffer then belongs to
    // the caller and has to be freed.
    std::string text(out, outSize);
    std::free(out);
    return text;
}

// A remaining time of -1 means that it is not known, and the display then leaves it out.
Event writing(double percent, long remaining)
{
    return Event("progress").set("phase", "writing").set("percent", percent).set("remaining", remaining);
}

// One burn from reservation to result, with a server message in the middle of the writing so that
// the status line is interrupted.
const std::vector<Event> burn = {
    Event("reserved"),
    Event("medium"),
    Event("step").set("phase", "writing"),
    writing(5, -1),
    writing(12, 70),
    Event("message").set("text", "note from the server"),
    writing(55, 40),
    writing(100, 0),
    Event("step").set("phase", "fixating"),
    Event("result").set("operation", "Burn").set("ok", true).set("text", "cdrecord success"),
};

// Each state starts with a carriage return and covers the one before. For the message the line is
// blanked over its full 46 columns, and drawn again afterwards. At 100% the text is 11 columns
// shorter than before, the length of "  0:40 left", so it is padded with blanks and then drawn
// once more to bring the cursor back to its end.
TEST(ProgressDisplay, TerminalRedrawsTheStatusLineInPlace)
{
    std::string text = shown(true, burn);
    EXPECT_EQ(text,
              "Writer reserved: insert a disc (Ctrl-C cancels).\n"
              "Disc detected.\n"
              "\rWriting..."
              "\rWriting [#...................]   5%"
              "\rWriting [##..................]  12%  1:10 left"
              "\r                                              \r"
              "Server: note from the server\n"
              "\rWriting [##..................]  12%  1:10 left"
              "\rWriting [###########.........]  55%  0:40 left"
              "\rWriting [####################] 100%           \rWriting [####################] 100%"
              "\n"
              "\rFixating..."
              "\n"
              "Burn finished: cdrecord success\n");
}

// A hundred reports give ten lines of progress, since in a log each line stays. No carriage return
// may appear there.
TEST(ProgressDisplay, WithoutTerminalEveryTenthIsALine)
{
    std::vector<Event> events = {Event("step").set("phase", "writing")};
    for (int p = 1; p <= 100; ++p)
        events.push_back(writing(p, -1));
    events.push_back(Event("result").set("operation", "Burn").set("ok", false).set("text", "unknown cdrecord error"));
    std::string text = shown(false, events);
    EXPECT_EQ(text.find('\r'), std::string::npos);
    EXPECT_EQ(text,
              "Writing...\n"
              "Writing [##..................]  10%\n"
              "Writing [####................]  20%\n"
              "Writing [######..............]  30%\n"
              "Writing [########............]  40%\n"
              "Writing [##########..........]  50%\n"
              "Writing [############........]  60%\n"
              "Writing [##############......]  70%\n"
              "Writing [################....]  80%\n"
              "Writing [##################..]  90%\n"
              "Writing [####################] 100%\n"
              "Burn failed: unknown cdrecord error\n");
}

// Waits, copies, tracks, small and DVD sizes, summaries and advice, in words.
TEST(ProgressDisplay, SaysWhatHappens)
{
    // Every event goes to a fresh display, so no row depends on an earlier one. A total of 0 MB
    // gives "less than 1 MB" without a bar, a message in a result replaces the text built from
    // operation and raw text, and advice follows an error on a line of its own.
    const struct {
        Event event;
        const char* text;
    } cases[] = {
        {Event("queued").set("for", "session").set("ahead", 1),
         "Waiting for a session slot: every session the server allows is open; 1 client ahead of this one (Ctrl-C "
         "cancels).\n"},
        {Event("reserved").set("medium", "a DVD+RW").set("copy", 2).set("copies", 3),
         "Writer reserved: insert a DVD+RW for copy 2 of 3 (Ctrl-C cancels).\n"},
        {Event("medium").set("copy", 2).set("copies", 3), "Disc detected (copy 2 of 3).\n"},
        {Event("step").set("phase", "writing").set("copy", 2).set("copies", 3), "Writing (copy 2 of 3)...\n"},
        {writing(50, 30).set("track", 2).set("tracks", 3).set("done_mb", 1).set("total_mb", 2),
         "Writing track 2 of 3: 1 of 2 MB [##########..........]  50%  0:30 left\n"},
        {writing(0, -1).set("track", 1).set("done_mb", 0).set("total_mb", 0), "Writing less than 1 MB...\n"},
        {writing(25, 90).set("done_bytes", 1073741824LL).set("total_bytes", 4294967296LL),
         "Writing 1.0 GB of 4.0 GB [#####...............]  25%  1:30 left\n"},
        {Event("disc-closed").set("simulated", true), "Fixating simulated: the disc is as it was.\n"},
        {Event("result").set("operation", "Burn").set("ok", true).set("text", "cdrecord success").set(
             "message", "Burn finished: the files are on the DVD+RW."),
         "Burn finished: the files are on the DVD+RW.\n"},
        {Event("error").set("text", "Burn failed: can't read first writable address").set("advice", "Insert a blank disc."),
         "zorvel-burn: Burn failed: can't read first writable address\nzorvel-burn: Insert a blank disc.\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(shown(false, {c.event}), c.text) << c.event.type;
}

// The line stops one column short of the width: 99 of 100 columns in the first case, 59 of 60 in
// the second.
TEST(ProgressDisplay, StatusLineNeverWiderThanTheTerminal)
{
    Event upload("upload");
    // The name is 203 characters long and ends in END, which shows that its end is the part kept.
    upload.set("name", std::string(200, 'n') + "END").set("bytes", 1024LL * 1024).set("total", 4LL * 1024 * 1024);
    upload.set("rate", 2048.0);
    // This part takes 65 columns. At width 100 there is room for two blanks, three dots and the
    // last 29 characters of the name, 99 in all; at width 60 not even this part fits.
    const std::string base = "Uploading [#####...............]  25%  1.0 MB of 4.0 MB  2.0 KB/s";
    // The name is shortened from its start to fit 100 columns...
    EXPECT_EQ(shown(true, {upload}, 100), "\r" + base + "  ..." + std::string(26, 'n') + "END\n");
    // ...and left out, the rest cut, when even that does not fit.
    EXPECT_EQ(shown(true, {upload}, 60), "\r" + base.substr(0, 59) + "\n");
}

// Sizes count in steps of 1024 and are rounded to one decimal: 4700000000 bytes are about 4.38 GB
// and shown as 4.4. Hours appear only when needed, as in 3725 = 3600 + 2 * 60 + 5, and an unknown
// duration gives no text.
TEST(ProgressDisplay, Units)
{
    EXPECT_EQ(ProgressDisplay::bytes(512), "512 B");
    EXPECT_EQ(ProgressDisplay::bytes(1536), "1.5 KB");
    EXPECT_EQ(ProgressDisplay::bytes(734003200), "700.0 MB");
    EXPECT_EQ(ProgressDisplay::bytes(4700000000LL), "4.4 GB");
    EXPECT_EQ(ProgressDisplay::duration(5), "0:05");
    EXPECT_EQ(ProgressDisplay::duration(3725), "1:02:05");
    EXPECT_EQ(ProgressDisplay::duration(-1), "");
}

}  // namespace
