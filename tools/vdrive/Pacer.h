// Simulated time. Fast by default: nothing waits. "realistic" waits as long as
// a real drive would take; a number N waits 1/N of that.
#pragma once

#include <string>

class Pacer {
public:
    // ZORVEL_VDRIVE_SPEED wins over the state's setting.
    static Pacer& get();
    void configure(const std::string& setting);
    bool waits() const { return factor_ > 0; }
    void wait(double simulatedSeconds) const;
    // The power calibration after the last chance to quit. It takes a moment
    // even when fast: a caller that stops the tool at that line must be able
    // to, as with a real drive.
    void calibrate() const;

private:
    double factor_ = 0;
};

// Writing speeds: CD 1x moves 75 sectors a second, DVD 1x 1385000 bytes.
double cdSeconds(long sectors, double speed);
double dvdSeconds(long blocks, double speed);
