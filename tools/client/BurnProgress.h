// Turns the intermediate lines of a burn, blank or copy into events: queue rank,
// reservation, the steps (image, writing, fixating, verifying, ...) and their
// progress with an estimate of the time left.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "Event.h"

class BurnProgress {
public:
    using Clock = std::chrono::steady_clock;
    enum class Operation { Burn, Blank, Copy };

    BurnProgress(Operation operation, bool verbose) : operation_(operation), verbose_(verbose) {}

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

    Operation operation_;
    bool verbose_;
    bool started_ = false;
    std::string phase_;
    bool sampled_ = false;
    double firstPercent_ = 0;
    Clock::time_point firstSample_{};
};
