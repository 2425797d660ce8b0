/*
 * Translates the server's intermediate lines into events, one line at a time. feed() sorts a line
 * by its kind; hints go to hint(), which starts steps, reports progress or passes numbers on,
 * while cdrecord's own lines go to examineTool(), which emits nothing but stores track sizes and
 * the current track. trackProgress() later combines these stored values with the server's coarser
 * counts. The current phase, the first sample of a step and the copy number live in the object
 * between calls, so lines must be fed in the order they arrive.
 */
#include "BurnProgress.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "JobText.h"
#include "ServerLine.h"

namespace {

bool startsWith(const std::string& text, const std::string& prefix)
{
    return text.compare(0, prefix.size(), prefix) == 0;
}

// Whole decimal numbers in text, in order (signs allowed).
std::vector<long long> numbersIn(const std::string& text)
{
    std::vector<long long> numbers;
    const char* p = text.c_str();
    while (*p != '\0') {
        // A minus counts only directly before a digit, so strtoll always consumes something and
        // the loop advances. Base 10 keeps a leading zero from meaning octal: "Track 01: 12 of
        // 345" gives 1, 12 and 345.
        if ((*p >= '0' && *p <= '9') || ((*p == '-') && p[1] >= '0' && p[1] <= '9')) {
            char* end = nullptr;
            numbers.push_back(std::strtoll(p, &end, 10));
            p = end;
        } else {
            ++p;
        }
    }
    return numbers;
}

}  // namespace

long BurnProgress::remainingSeconds(double firstPercent, double percent, double elapsedSeconds)
{
    // This comes first so that a finished step reports 0 even when its very first sample is
    // already 100.
    if (percent >= 100)
        return 0;
    // Without an advance the rate below would be zero or negative, and within the first second it
    // would be mostly noise.
    if (elapsedSeconds < 1 || percent <= firstPercent)
        return -1;
    // From 10 to 30 percent in 40 seconds is 0.5 percent a second, so the other 70 percent take
    // 140 seconds.
    double rate = (percent - firstPercent) / elapsedSeconds;
    return std::lround((100 - percent) / rate);
}

Event& BurnProgress::numbered(Event& e) const
{
    if (job_.copies > 1 && copy_ > 0)
        e.set("copy", copy_).set("copies", job_.copies);
    return e;
}

Event BurnProgress::step(const std::string& phase, Clock::time_point)
{
    phase_ = phase;
    // The next percent becomes the new baseline, so the estimate never mixes the speeds of two
    // steps. The track being written is forgotten too, but trackMB_ is kept, because the sizes may
    // have been announced before the step began.
    sampled_ = false;
    started_ = true;
    toolTrack_ = 0;
    toolDone_ = 0;
    Event e("step");
    e.set("phase", phase);
    return numbered(e);
}

Event BurnProgress::progress(double percent, Clock::time_point now)
{
    if (percent < 0)
        percent = 0;
    if (percent > 100)
        percent = 100;
    // The first sample has no elapsed time, so its remaining time is -1 unless it is already at
    // 100 percent.
    if (!sampled_) {
        sampled_ = true;
        firstPercent_ = percent;
        firstSample_ = now;
    }
    double elapsed = std::chrono::duration<double>(now - firstSample_).count();
    Event e("progress");
    e.set("phase", phase_.empty() ? std::string("working") : phase_)
        .set("percent", percent)
        .set("remaining", remainingSeconds(firstPercent_, percent, elapsed));
    return numbered(e);
}

void BurnProgress::examineTool(const std::string& text)
{
    // sscanf must fill all five fields for a size line to count; the whole megabytes in size are
    // read only to get past them. The limit of 99 also bounds how far a line can grow trackMB_.
    int track = 0, minutes = 0, seconds = 0, hundredths = 0, size = 0;
    long long done = 0, total = 0;
    if (std::sscanf(text.c_str(), " Track %d: audio %d MB (%d:%d.%d)", &track, &size, &minutes, &seconds, &hundredths) ==
            5 &&
        track >= 1 && track <= 99) {
        // Tracks that have not been announced yet keep 0.0, which trackProgress() takes as
        // unknown.
        if (trackMB_.size() < static_cast<std::size_t>(track))
            trackMB_.resize(static_cast<std::size_t>(track), 0.0);
        // CD audio: 44100 samples of 2 x 16 bits a second.
        const double length = minutes * 60 + seconds + hundredths / 100.0;
        // A track of 4:00.00 is 240 seconds, or 42336000 bytes, which gives about 40.37 MB.
        trackMB_[static_cast<std::size_t>(track - 1)] = length * 176400.0 / 1048576.0;
    } else if (std::sscanf(text.c_str(), " Track %d: %lld of %lld MB written", &track, &done, &total) == 3 && track >= 1) {
        // The number has no upper limit here, so trackProgress() compares it with the size of
        // trackMB_ before using it as an index.
        toolTrack_ = track;
        toolDone_ = done;
    }
}

// "Track 01: 12 of 345": the megabytes written of all tracks, as the server sums
// them. With the exact sizes of several tracks the percent is the disc's.
std::vector<Event> BurnProgress::trackProgress(long long done, long long total, Clock::time_point now)
{
    const std::string writeStep = operation_ == Operation::Blank ? "blanking" : "writing";
    std::vector<Event> events;
    // step() sets toolTrack_ back to 0, so a line that opens the step itself takes the simpler
    // branch below.
    if (phase_ != writeStep)
        events.push_back(step(writeStep, now));
    // One missing size would make the sum too small and the percent too high, so the disc's
    // percent is used only when no entry is 0.0.
    const bool known = trackMB_.size() > 1 && toolTrack_ >= 1 && static_cast<std::size_t>(toolTrack_) <= trackMB_.size() &&
                       std::find(trackMB_.begin(), trackMB_.end(), 0.0) == trackMB_.end();
    Event e;
    if (known) {
        // With tracks of 40, 50 and 10 MB and 25 MB of track 2 written, before is 40, current is
        // 25 and all is 100: 65 percent.
        double before = 0, all = 0;
        for (std::size_t i = 0; i < trackMB_.size(); ++i) {
            all += trackMB_[i];
            if (i + 1 < static_cast<std::size_t>(toolTrack_))
                before += trackMB_[i];
        }
        // cdrecord counts whole megabytes, so its figure can exceed the exact size; the cap keeps
        // a track from running into the next one's share.
        const double current = std::min(static_cast<double>(toolDone_), trackMB_[static_cast<std::size_t>(toolTrack_ - 1)]);
        e = progress((before + current) * 100.0 / all, now);
        e.set("track", toolTrack_).set("tracks", static_cast<int>(trackMB_.size()));
        // Rounding the written part down and the total up keeps the display from showing a full
        // disc too early.
        e.set("done_mb", static_cast<long long>(std::floor(before + current)));
        e.set("total_mb", static_cast<long long>(std::ceil(all)));
    } else {
        // Less than a megabyte says nothing about how far it is.
        e = progress(total > 0 ? static_cast<double>(done) * 100.0 / static_cast<double>(total) : 0.0, now);
        e.set("track", 1).set("done_mb", done).set("total_mb", total);
    }
    events.push_back(e);
    return events;
}

std::vector<Event> BurnProgress::hint(const std::string& text, Clock::time_point now)
{
    const std::string writeStep = operation_ == Operation::Blank ? "blanking" : "writing";
    struct Fixed {
        const char* text;
        const char* phase;  // a step that starts, or nullptr
        const char* event;  // else an event of its own
    };
    // The whole text must match an entry. An empty phase stands for writeStep, so "cdrecord
    // started" means "blanking" in a blank and "writing" otherwise.
    const Fixed fixed[] = {
        {"blanking TOC", "blanking", nullptr},   {"making image", "image", nullptr},
        {"cdrecord started", "", nullptr},       {"growisofs started", "", nullptr},
        {"dvd-format started", "formatting", nullptr}, {"fixating", "fixating", nullptr},
        {"verifying", "verifying", nullptr},     {"image ready", nullptr, "image-ready"},
        {"CD was closed", nullptr, "disc-closed"}, {"writer reserved", nullptr, "reserved"},
        {"CD detected", nullptr, "medium"},
    };
    for (const Fixed& f : fixed) {
        if (text != f.text)
            continue;
        if (f.phase != nullptr) {
            const std::string phase = *f.phase != '\0' ? f.phase : writeStep;
            // A blank announces its step twice ("blanking TOC", then the tool).
            if (phase == phase_)
                return {};
            return {step(phase, now)};
        }
        // Each copy waits for a disc of its own, and that wait can be cancelled again.
        std::string event = f.event;
        Event e(event);
        if (event == "medium") {
            started_ = true;
            ++copy_;
            // With no phase left, the new disc's first step is announced even if it has the same
            // name as the last one.
            phase_.clear();
        } else if (event == "reserved") {
            started_ = false;
            e.set("medium", JobText::mediumWanted(job_.medium));
        } else if (event == "disc-closed") {
            e.set("simulated", job_.simulate);
        }
        // The disc for the next copy is not there yet, so copy_ still counts the previous one:
        // after copy 1 of 3 the wait is reported for copy 2.
        if (event == "reserved" && job_.copies > 1)
            e.set("copy", copy_ + 1).set("copies", job_.copies);
        else if (event != "reserved")
            numbered(e);
        return {e};
    }

    std::vector<long long> n = numbersIn(text);
    if (startsWith(text, "rank ") && n.size() == 1)
        return {Event("queued").set("for", "writer").set("ahead", n[0])};
    if (startsWith(text, "percentDone ")) {
        char* end = nullptr;
        // 12 is the length of "percentDone ". When no number follows, the line falls through and
        // ends as a plain hint.
        double percent = std::strtod(text.c_str() + 12, &end);
        if (end != text.c_str() + 12) {
            Event e = progress(percent, now);
            // A DVD's tool tells only the percent: the size comes from the job.
            if (job_.bytes > 0 && phase_ == "writing" && job_.medium.rfind("DVD", 0) == 0) {
                // Reading the percent back from the event takes the value limited to 0..100, so
                // done_bytes cannot pass the job's size. At 25 percent of 4000000000 bytes it is
                // 1000000000.
                double shown = e.real("percent", 0);
                e.set("done_bytes", static_cast<long long>(shown * static_cast<double>(job_.bytes) / 100.0))
                    .set("total_bytes", job_.bytes);
            }
            return {e};
        }
    }
    // "Track 01: 12 of 345" (megabytes written of the track's total)
    if (startsWith(text, "Track ") && text.find(':') != std::string::npos && n.size() == 3)
        return trackProgress(n[1], n[2], now);
    if (startsWith(text, "capacity ") && n.size() == 3)
        return {Event("capacity").set("total_kb", n[0]).set("writable_kb", n[1]).set("left_kb", n[2])};
    if (startsWith(text, "KByte ") && n.size() == 1)
        return {Event("image-size").set("kbytes", n[0])};
    if (startsWith(text, "msinfo ") && n.size() == 2)
        return {Event("msinfo").set("last_session_kb", n[0]).set("next_writable_kb", n[1])};
    // Unknown hints, and known ones with an unexpected count of numbers, are still shown as text.
    return {Event("hint").set("text", text)};
}

std::vector<Event> BurnProgress::feed(const std::string& line, Clock::time_point now)
{
    ServerLine parsed = ServerLine::parse(line);
    switch (parsed.kind) {
    case ServerLine::Kind::Info:
        return {Event("message").set("text", JobText::reservationMessage(parsed.text, job_.medium))};
    case ServerLine::Kind::Hint:
        return hint(parsed.text, now);
    case ServerLine::Kind::Tool:
        // This runs before the verbose_ test, so the percent of an audio disc does not depend on
        // whether tool lines are shown.
        if (parsed.tool == "cdrecord")
            examineTool(parsed.text);
        if (!verbose_)
            return {};
        return {Event("tool").set("tool", parsed.tool).set("line", parsed.text)};
    case ServerLine::Kind::Other:
        return {Event("hint").set("text", parsed.text)};
    default:
        return {};
    }
}
