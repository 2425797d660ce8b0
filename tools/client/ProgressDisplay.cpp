/*
 * Shows events as text for a person. Passing states such as progress share one status line, which
 * a terminal redraws in place and other output receives as a new line per ten percent. Lasting
 * messages go through one routine that wipes the status, prints, and draws it again. The
 * remembered status text, its drawn length and the last decile must therefore change together, and
 * a finished phase is committed before the next one begins. Event types without a branch in the
 * main dispatcher go on to the listing part, which prints tables and details.
 */
#include "ProgressDisplay.h"

#include <cmath>
#include <cstdio>
#include <ctime>

// A width below 20, such as 0 when it is unknown, is taken as 80, which also keeps the room for
// the status line positive.
ProgressDisplay::ProgressDisplay(std::FILE* out, std::FILE* err, bool terminal, int width, bool verbose)
    : out_(out), err_(err), terminal_(terminal), width_(width < 20 ? 80 : width), verbose_(verbose)
{
}

ProgressDisplay::~ProgressDisplay()
{
    // Ends an open status line, so that what the shell prints next starts on its own line.
    commitStatus();
}

namespace {

std::string count(long long n, const char* thing)
{
    // Gives "1 file", but "0 files" and "3 files".
    return std::to_string(n) + " " + thing + (n == 1 ? "" : "s");
}

// " (copy 1 of 2)" for a job of several copies, else "".
std::string copyOf(const Event& e)
{
    if (!e.has("copies"))
        return "";
    return " (copy " + std::to_string(e.number("copy", 0)) + " of " + std::to_string(e.number("copies", 0)) + ")";
}

}  // namespace

std::string ProgressDisplay::duration(long seconds)
{
    // A negative time means unknown and gives no text. 65 gives "1:05" and 3725 gives "1:02:05".
    if (seconds < 0)
        return "";
    char buffer[32];
    if (seconds >= 3600)
        std::snprintf(buffer, sizeof buffer, "%ld:%02ld:%02ld", seconds / 3600, seconds / 60 % 60, seconds % 60);
    else
        std::snprintf(buffer, sizeof buffer, "%ld:%02ld", seconds / 60, seconds % 60);
    return buffer;
}

std::string ProgressDisplay::bytes(long long count)
{
    static const char* const units[] = {"KB", "MB", "GB", "TB"};
    if (count < 1024)
        return std::to_string(count) + " B";
    // Values start in KB, so 1536 gives "1.5 KB". The unit stops at TB, and larger counts just get
    // a larger number.
    double value = static_cast<double>(count) / 1024;
    int unit = 0;
    while (value >= 1024 && unit < 3) {
        value /= 1024;
        ++unit;
    }
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.1f %s", value, units[unit]);
    return buffer;
}

std::string ProgressDisplay::bar(double percent, int width)
{
    // At 42 percent and width 20 this is 8.4, rounded to 8 marks and 12 dots. The limits below
    // matter because a negative count, cast to size_t, would ask for a huge string.
    int filled = static_cast<int>(std::lround(percent * width / 100));
    if (filled < 0)
        filled = 0;
    if (filled > width)
        filled = width;
    return "[" + std::string(static_cast<size_t>(filled), '#') + std::string(static_cast<size_t>(width - filled), '.') + "]";
}

std::string ProgressDisplay::stepName(const std::string& phase) const
{
    struct Name {
        const char* phase;
        const char* text;
    };
    static const Name names[] = {
        {"blanking", "Blanking"},   {"image", "Making the image"}, {"writing", "Writing"},
        {"fixating", "Fixating"},   {"verifying", "Verifying"},    {"formatting", "Formatting"},
        {"working", "Working"},
    };
    for (const Name& n : names)
        if (phase == n.phase)
            return n.text;
    // A phase missing from the table is shown under its own name.
    return phase;
}

void ProgressDisplay::eraseStatus()
{
    if (terminal_ && statusShown_) {
        // The empty string padded to the drawn length writes that many blanks, and the second
        // return puts the cursor back at the left. The status text itself is kept for redrawing.
        std::fprintf(out_, "\r%*s\r", static_cast<int>(drawnLength_), "");
        statusShown_ = false;
    }
}

void ProgressDisplay::drawStatus()
{
    if (!terminal_ || status_.empty())
        return;
    std::string text = status_;
    // The last column stays free: a line that wrapped could not be overwritten by returning to its
    // start.
    size_t room = static_cast<size_t>(width_ - 1);
    if (text.size() > room)
        text.resize(room);
    // Blanks over what is left of a longer previous text.
    size_t pad = drawnLength_ > text.size() ? drawnLength_ - text.size() : 0;
    // If the previous text had 50 characters and this one has 42, 8 blanks follow it.
    std::fprintf(out_, "\r%s%*s", text.c_str(), static_cast<int>(pad), "");
    // Written once more so that the cursor ends up right after the text and not after the blanks.
    if (pad > 0)
        std::fprintf(out_, "\r%s", text.c_str());
    drawnLength_ = text.size();
    statusShown_ = true;
    std::fflush(out_);
}

void ProgressDisplay::status(const std::string& text, int decile)
{
    status_ = text;
    if (terminal_) {
        drawStatus();
        return;
    }
    // Without a terminal a line appears only when the decile changes, so 31 and 39 percent give
    // one line between them.
    if (decile != lastDecile_) {
        lastDecile_ = decile;
        std::fprintf(out_, "%s\n", text.c_str());
        std::fflush(out_);
    }
}

void ProgressDisplay::commitStatus()
{
    if (terminal_ && statusShown_) {
        // Moves past the status without erasing it, so the last state of the phase stays on the
        // screen.
        std::fprintf(out_, "\n");
        std::fflush(out_);
    }
    statusShown_ = false;
    drawnLength_ = 0;
    status_.clear();
    // No real decile is -1, so the next status is printed even if its decile equals the last one.
    lastDecile_ = -1;
}

void ProgressDisplay::line(const std::string& text, bool toErr)
{
    eraseStatus();
    std::FILE* f = toErr ? err_ : out_;
    // Both streams may lead to the same place, so earlier normal output must be out before the
    // error text.
    if (toErr)
        std::fflush(out_);
    std::fprintf(f, "%s\n", text.c_str());
    std::fflush(f);
    // The cursor now stands on a fresh line, so the redraw has nothing old to cover.
    drawnLength_ = 0;
    drawStatus();
}

void ProgressDisplay::report(const Event& e)
{
    const std::string& t = e.type;
    if (t == "upload") {
        long long done = e.number("bytes", 0), total = e.number("total", 0);
        // An upload with nothing to send counts as complete, which also avoids dividing by zero.
        double percent = total > 0 ? static_cast<double>(done) * 100 / static_cast<double>(total) : 100;
        char buffer[64];
        // Rounding down keeps 99.7 percent from showing as 100% before the end.
        std::snprintf(buffer, sizeof buffer, "%3.0f%%", std::floor(percent));
        std::string text = "Uploading " + bar(percent) + " " + buffer + "  " + bytes(done) + " of " + bytes(total);
        if (e.real("rate", 0) > 0)
            text += "  " + bytes(static_cast<long long>(e.real("rate", 0))) + "/s";
        // The name gives way first when the line is too long: its end is the telling part.
        std::string name = e.text("name");
        // With width 80 and 50 characters of text this leaves 80 - 1 - 50 - 2 = 27, the 2 being
        // the blanks before the name.
        long room = static_cast<long>(width_) - 1 - static_cast<long>(text.size()) - 2;
        // Below 8 columns the name is dropped, since three of them would go to the dots.
        if (!name.empty() && room >= 8) {
            if (static_cast<long>(name.size()) > room)
                name = "..." + name.substr(name.size() - static_cast<size_t>(room - 3));
            text += "  " + name;
        }
        status(text, static_cast<int>(percent / 10));
    } else if (t == "upload-done") {
        // The summary takes the place of the finished upload line.
        eraseStatus();
        status_.clear();
        drawnLength_ = 0;
        lastDecile_ = -1;
        std::string text = "Uploaded " + bytes(e.number("bytes", 0)) + " in " + count(e.number("files", 0), "file");
        if (e.real("rate", 0) > 0)
            text += " (" + bytes(static_cast<long long>(e.real("rate", 0))) + "/s)";
        line(text + ".");
    } else if (t == "step") {
        commitStatus();
        // Remembered so that progress events of this phase continue on the line begun here.
        phase_ = e.text("phase");
        // Decile 0 also means that a log gets no second line until the progress reaches 10
        // percent.
        status(stepName(phase_) + copyOf(e) + "...", 0);
    } else if (t == "progress") {
        std::string phase = e.text("phase");
        // Progress may name a phase that no step announced; the line of the earlier phase is then
        // finished first.
        if (phase != phase_) {
            commitStatus();
            phase_ = phase;
        }
        double percent = e.real("percent", 0);
        char buffer[32];
        std::snprintf(buffer, sizeof buffer, "%3.0f%%", std::floor(percent));
        std::string text = stepName(phase) + copyOf(e);
        if (e.has("tracks"))
            text += " track " + std::to_string(e.number("track", 0)) + " of " + std::to_string(e.number("tracks", 0)) + ":";
        // A track under a megabyte is all cdrecord can tell: "0 of 0 MB".
        const bool underOneMB = e.has("total_mb") && e.number("total_mb", 0) == 0;
        if (underOneMB)
            text += " less than 1 MB...";
        else if (e.has("total_mb"))
            text += " " + std::to_string(e.number("done_mb", 0)) + " of " + std::to_string(e.number("total_mb", 0)) + " MB";
        else if (e.has("total_bytes"))
            text += " " + bytes(e.number("done_bytes", 0)) + " of " + bytes(e.number("total_bytes", 0));
        // A job without track numbers and under 1 MB shows no bar, while one with track numbers
        // still does.
        if (!underOneMB || e.has("tracks"))
            text += " " + bar(percent) + " " + buffer;
        // A missing value reads as -1, and that or 0 leaves the time out.
        long left = static_cast<long>(e.number("remaining", -1));
        if (left > 0 && percent < 100)
            text += "  " + duration(left) + " left";
        status(text, static_cast<int>(percent / 10));
    } else if (t == "queued") {
        long long ahead = e.number("ahead", 0);
        if (e.text("for") == "session")
            line("Waiting for a session slot: every session the server allows is open; " + count(ahead, "client") +
                 " ahead of this one (Ctrl-C cancels).");
        else
            line("Queued: " + count(ahead, "job") + " ahead of this one (Ctrl-C cancels).");
    } else if (t == "reserved") {
        // An event that does not name the medium still gives a full sentence.
        std::string medium = e.text("medium").empty() ? std::string("a disc") : e.text("medium");
        std::string forCopy = e.has("copies") ? " for copy " + std::to_string(e.number("copy", 0)) + " of " +
                                                    std::to_string(e.number("copies", 0))
                                              : "";
        line("Writer reserved: insert " + medium + forCopy + " (Ctrl-C cancels).");
    } else if (t == "medium") {
        line("Disc detected" + copyOf(e) + ".");
    } else if (t == "disc-closed") {
        // Comes after the fixating step, which is over then.
        commitStatus();
        line(e.flag("simulated") ? "Fixating simulated: the disc is as it was." : "Disc closed" + copyOf(e) + ".");
    } else if (t == "capacity") {
        // The event counts in KB, while the formatter expects bytes.
        line("Disc: " + bytes(e.number("total_kb", 0) * 1024) + " in all, " + bytes(e.number("writable_kb", 0) * 1024) +
             " writable, " + bytes(e.number("left_kb", 0) * 1024) + " left after this job.");
    } else if (t == "message") {
        // The greeting is shown only with -v; messages from other sources are shown regardless.
        if (e.text("source") != "greeting" || verbose_)
            line("Server: " + e.text("text"));
    } else if (t == "tool") {
        line(e.text("tool") + ": " + e.text("line"));
    } else if (t == "hint" || t == "image-size" || t == "msinfo" || t == "image-ready" || t == "connected" ||
               t == "link" || t == "login" || t == "names") {
        // These types must be caught here even when they stay silent. A type added to the
        // condition also needs its own branch below, because the last branch takes whatever is
        // left as a login.
        if (!verbose_)
            return;
        if (t == "hint")
            line("Server hint: " + e.text("text"));
        else if (t == "image-size")
            line("Image: " + bytes(e.number("kbytes", 0) * 1024) + " written.");
        else if (t == "msinfo")
            line("Previous sessions: last one at " + std::to_string(e.number("last_session_kb", 0)) + " KB, next at " +
                 std::to_string(e.number("next_writable_kb", 0)) + " KB.");
        else if (t == "image-ready")
            line("Image ready.");
        else if (t == "connected")
            line("Connected to " + e.text("server") + " (" + e.text("version") + ").");
        else if (t == "names")
            line(std::string("Names: the server stores ") +
                 (e.text("mode") == "bytes" ? "escaped bytes as they are." : "escaped characters as UTF-8."));
        else if (t == "link")
            line("Linked the server's " + e.text("source") + (e.has("name") ? " as " + e.text("name") : "") + ".");
        else
            line("Logged in as " + e.text("user") + ".");
    } else if (t == "session-info") {
        line("Session " + e.text("id") + ": " + count(e.number("files", 0), "file") + ", " +
             count(e.number("tracks", 0), "track") + ".");
    } else if (t == "warning") {
        line("zorvel-burn: warning: " + e.text("text"), true);
    } else if (t == "offline") {
        // Keeps the last progress on the screen above the notice.
        commitStatus();
        line("The server goes on without this client (" + e.text("text") + ").");
    } else if (t == "cancelling") {
        line(e.text("text"));
    } else if (t == "result") {
        commitStatus();
        // A message is the finished sentence for the user; without one, the line is built from the
        // operation, its outcome and the server's text.
        if (e.has("message"))
        {
            // After -v a job's summary also shows the server's own words.
            const std::string op = e.text("operation");
            const bool job = op == "Burn" || op == "Blank" || op == "Copy";
            line(e.text("message") + (verbose_ && job ? " (server: " + e.text("text") + ")" : ""));
        }
        else
            line(e.text("operation") + (e.flag("ok") ? " finished: " : " failed: ") + e.text("text"));
    } else if (t == "error") {
        // The progress reached so far stays visible above the error, which goes to the error
        // stream together with its advice.
        commitStatus();
        line("zorvel-burn: " + e.text("text"), true);
        if (!e.text("advice").empty())
            line("zorvel-burn: " + e.text("advice"), true);
    } else {
        listing(e);
    }
}

namespace {

std::string capabilityText(const std::vector<std::string>& capabilities)
{
    struct Name {
        const char* word;
        const char* text;
    };
    static const Name names[] = {
        {"anonymousUse", "anonymous use"}, {"audioCDSupport", "audio CDs"}, {"mp3", "MP3 tracks"},
        {"copySupport", "CD copies"},      {"DVDplusRWSupport", "DVD+R/RW"}, {"verify", "verification"},
        {"overburnSupport", "overburning"}, {"cdrdao", "copies with cdrdao"},
    };
    std::string text;
    // The table sets the order, whatever order the server used. Words it does not know are left
    // out, and the break keeps a repeated word from being named twice.
    for (const Name& n : names) {
        for (const std::string& c : capabilities) {
            if (c == n.word) {
                text += (text.empty() ? "" : ", ") + std::string(n.text);
                break;
            }
        }
    }
    return text.empty() ? "none announced" : text;
}

std::string padded(const std::string& text, size_t width)
{
    // A text that fills its column still gets one blank, so neighbouring columns cannot run
    // together.
    return text.size() >= width ? text + " " : text + std::string(width - text.size(), ' ');
}

// A time of the job history in the local time of this machine; "-" for none.
std::string localTime(const Event& e, const char* key)
{
    if (!e.has(key))
        return "-";
    time_t t = static_cast<time_t>(e.number(key, 0));
    struct tm local {};
    localtime_r(&t, &local);
    char buffer[32];
    std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S", &local);
    return buffer;
}

}  // namespace

// Prints the events of the listing commands, one or more lines each. A type that matches no branch
// prints nothing.
void ProgressDisplay::listing(const Event& e)
{
    const std::string& t = e.type;
    if (t == "session") {
        std::string text = padded(e.text("id"), 24);
        // The counts are optional; without them the line holds just the ID.
        if (e.has("files"))
            text += count(e.number("files", 0), "file") + ", " + count(e.number("tracks", 0), "track");
        line(text);
    } else if (t == "export") {
        // Both words are padded to eight characters and the size to eleven, so names line up for
        // folders, which have no size, and for files with short sizes.
        std::string text = e.text("kind") == "dir" ? "folder  " : "file    ";
        text += padded(e.text("kind") == "dir" ? "" : bytes(e.number("size", 0)), 11) + e.text("name");
        if (e.has("audio"))
            text += "  (" + e.text("audio") + ", " + duration(static_cast<long>(e.number("seconds", 0))) + ")";
        line(text);
    } else if (t == "server") {
        line("Server:       " + e.text("server") + ", " + e.text("version"));
        line("Offers:       " + capabilityText(e.list("capabilities")));
        // A missing copy limit reads as 1, which also selects the singular word.
        line("Speed:        " + std::to_string(e.number("default_speed", 0)) + "x by default, at most " +
             std::to_string(e.number("max_speed", 0)) + "x; up to " + std::to_string(e.number("max_copies", 1)) +
             (e.number("max_copies", 1) == 1 ? " copy" : " copies"));
        for (const std::string& message : e.list("greeting"))
            line("Greeting:     " + message);
    } else if (t == "writer" || t == "reader") {
        std::string text = (t == "writer" ? "Writer " : "Reader ") + std::to_string(e.number("number", 0)) + ":     " +
                           e.text("type") + ": " + e.text("state");
        if (!e.text("detail").empty())
            text += " " + e.text("detail");
        line(text);
    } else if (t == "waiting") {
        line("Waiting:      " + e.text("client") + " for " + (e.text("for") == "session" ? "a session slot" : "a writer") +
             ", rank " + std::to_string(e.number("rank", 0)) + ", since " + e.text("since"));
    } else if (t == "connections") {
        line("Connections:  " + std::to_string(e.number("count", 0)) + " of " + std::to_string(e.number("max", 0)) +
             "; open projects " + std::to_string(e.number("projects", 0)) + " of " +
             std::to_string(e.number("max_projects", 0)));
    } else if (t == "spool") {
        line("Spool:        " + e.text("used") + " used of " + e.text("size") + "; " + e.text("projects") + ", " +
             e.text("per_project"));
    } else if (t == "job") {
        // The time is 19 characters long, so its column of 21 keeps two blanks; a missing time
        // leaves a dash in the same width.
        line(padded(std::to_string(e.number("id", 0)), 7) + padded(e.text("kind"), 7) + padded(e.text("state"), 11) +
             padded(localTime(e, "requested"), 21) + padded(ProgressDisplay::bytes(e.number("bytes", 0)), 11) +
             e.text("result"));
    } else if (t == "job-detail") {
        // Rows with an empty value are left out, so the calls below need no checks of their own.
        // The label with its colon fills 14 columns.
        auto field = [&](const char* label, const std::string& value) {
            if (!value.empty())
                line(padded(std::string(label) + ":", 14) + value);
        };
        field("Job", std::to_string(e.number("id", 0)) + " (" + e.text("kind") + ")");
        field("State", e.text("state"));
        field("Result", e.text("result"));
        // The three times show a dash when absent, so these rows are printed for every job.
        field("Requested", localTime(e, "requested"));
        field("Started", localTime(e, "started"));
        field("Ended", localTime(e, "ended"));
        field("Client", e.text("client") + (e.text("peer").empty() ? "" : " at " + e.text("peer")));
        field("Session", e.text("session"));
        field("Writer", e.text("writer"));
        field("Reader", e.text("reader"));
        // Joins whichever parts are known, with a comma only between two of them: a medium and a
        // capacity of 1000 give "CD-R, 1000 blocks".
        std::string medium = e.text("medium");
        if (!e.text("manufacturer").empty())
            medium += (medium.empty() ? "" : ", ") + e.text("manufacturer");
        if (e.has("capacity"))
            medium += (medium.empty() ? "" : ", ") + std::to_string(e.number("capacity", 0)) + " blocks";
        field("Medium", medium);
        field("Volume", e.text("volume"));
        field("Options", e.text("options"));
        // An absent size hides the row, while a known size of zero shows as "0 B".
        field("Bytes", e.has("bytes") ? ProgressDisplay::bytes(e.number("bytes", 0)) : "");
        // A single copy is the normal case and gets no row.
        if (e.has("copies") && e.number("copies", 1) != 1)
            field("Copies", std::to_string(e.number("copies", 1)));
        if (e.has("checked"))
            field("Checked job", std::to_string(e.number("checked", 0)));
        // The presence of the file count decides whether there is a manifest; an empty one still
        // shows "0 files".
        if (e.has("manifest_files"))
            field("Manifest", count(e.number("manifest_files", 0), "file") + ", " +
                                  ProgressDisplay::bytes(e.number("manifest_bytes", 0)) +
                                  (e.flag("manifest_on_disc") ? ", SHA256SUMS on the disc" : "") +
                                  "; SHA256SUMS " + e.text("manifest_sha256"));
        else
            field("Manifest", "none");
    } else if (t == "status-page") {
        line("Writers:      not available (" + e.text("reason") + ")");
    }
}
