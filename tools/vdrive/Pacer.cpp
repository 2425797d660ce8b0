/*
 * Turns simulated drive time into real sleeping, scaled by one factor that is set up on the first
 * call to get(). The environment is consulted before the stored state, and a factor of 0 makes
 * wait() return at once. The two conversion functions supply durations in simulated seconds, with
 * 0 for a speed that is not positive.
 */
#include "Pacer.h"

#include "State.h"
#include "Text.h"

#include <cstdlib>
#include <ctime>

Pacer& Pacer::get()
{
    static Pacer pacer;
    static bool configured = false;
    if (!configured) {
        configured = true;
        const char* env = getenv("ZORVEL_VDRIVE_SPEED");
        pacer.configure(env && *env ? env : readState().speed);
    }
    return pacer;
}

void Pacer::configure(const std::string& setting)
{
    double factor = 0;
    if (setting == "realistic")
        factor = 1;
    else if (setting != "fast")
        factor = std::atof(setting.c_str());
    // Text that atof cannot parse yields 0, so an unknown word behaves like "fast"; negative
    // numbers do too.
    factor_ = factor > 0 ? factor : 0;
}

void Pacer::wait(double simulatedSeconds) const
{
    if (factor_ <= 0 || simulatedSeconds <= 0)
        return;
    double seconds = simulatedSeconds / factor_;
    struct timespec left;
    left.tv_sec = static_cast<time_t>(seconds);
    left.tv_nsec = static_cast<long>((seconds - static_cast<double>(left.tv_sec)) * 1e9);
    // An interrupted nanosleep writes the remaining time back into left, so repeating the call
    // completes the original wait.
    while (nanosleep(&left, &left) != 0) {
    }
}

void Pacer::calibrate() const
{
    if (factor_ > 0) {
        wait(1.5);
        return;
    }
    struct timespec left = {0, 300000000};
    while (nanosleep(&left, &left) != 0) {
    }
}

double cdSeconds(long sectors, double speed)
{
    return speed > 0 ? static_cast<double>(sectors) / (75.0 * speed) : 0;
}

double dvdSeconds(long blocks, double speed)
{
    return speed > 0 ? static_cast<double>(blocks) * 2048.0 / (1385000.0 * speed) : 0;
}
