// Turns the intermediate lines of a burn, blank or copy into events: queue rank,
// reservation, the steps (image, writing, fixating, verifying, ...) and their
// progress with an estimate of the time left.
#pragma once

#include <chrono>
#include <string>
#include <utility>
#include <string>
#include <vector>

#include "Event.h"

// What the client knows of a job, for events in the user's terms.
struct JobFacts {
    std::string medium = "CD-R";  // CD-R, DVD+R or DVD+RW
    int copies = 1;
    int tracks = 1;               // tracks on the disc (audio CDs have several)
    long long bytes = 0;          // what is written, as far as the client knows; 0: unknown
    bool simulate = false;
};

class BurnProgress {
public:
    using Clock = std::chrono::steady_clock;
    enum class Operation { Burn, Blank, Copy };
    using Job = JobFacts;

    BurnProgress(Operation operation, bool verbose, Job job = Job())
        : operation_(operation), verbose_(verbose), job_(std::move(job))
    {
    }

    // The events for one line that is not a final reply.
    std::vector<Event> feed(const std::string& line, Clock::time_point now);

    // True once the server works on a disc: from then on the protocol offers no way
    // to stop it.
    bool started() const { return started_; }
    const std::string& phase() const { return phase_; }

    // Seconds left when a step reached percent, having been at firstPercent
    // elapsedSeconds earlier; -1 when that says nothing yet.
    static long remainingSeconds(double firstPercent, double percent, double elapsedSeconds);

private:
    std::vector<Event> hint(const std::string& text, Clock::time_point now);
    Event step(const std::string& phase, Clock::time_point now);
    Event progress(double percent, Clock::time_point now);
    std::vector<Event> trackProgress(long long done, long long total, Clock::time_point now);
    // Learns the tracks' exact sizes and the track being written from cdrecord's own lines.
    void examineTool(const std::string& text);
    // Adds the copy's number when the job writes several.
    Event& numbered(Event& e) const;

    Operation operation_;
    bool verbose_;
    Job job_;
    int copy_ = 0;                // the copy being written, from 1 once its disc is there
    // cdrecord's "Track NN: audio X MB (mm:ss.cc)" and "Track NN: D of T MB written":
    // the server's progress sums whole megabytes, which can reach its total before
    // the last track; the lengths give each track's exact size.
    std::vector<double> trackMB_;  // by track number - 1; 0 where unknown
    int toolTrack_ = 0;            // the track cdrecord writes now; 0 before the first
    long long toolDone_ = 0;       // its megabytes written
    bool started_ = false;
    std::string phase_;
    bool sampled_ = false;
    double firstPercent_ = 0;
    Clock::time_point firstSample_{};
};
