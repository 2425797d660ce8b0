#pragma once

#include <ctime>

#include "lang/String.h"

// The daemon's text forms of a local time, used in file names and logs, and of a
// duration. All are thread-safe.
namespace ActivityTime {

    // "%4d%02d%02d%02d%02d%02d": 14 digits, for instance 20240131145502.
    String compact(time_t time);
    // "%4d%02d%02d_%02d%02d": date, "_", hour and minute, for instance 20240131_1455.
    String minute(time_t time);
    // "%4d%02d%02d %02d:%02d:%02d": for instance 20240131 14:55:02.
    String readable(time_t time);
    // "%02d:%02d:%02d" hours, minutes and seconds; a day or more wraps.
    String duration(long long seconds);
}  // namespace ActivityTime
