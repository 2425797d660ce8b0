#pragma once

#include <ctime>

#include "lang/String.h"

// The daemon's text forms of a local time, used in file names and logs, and of a
// duration. All are thread-safe.
class ActivityTime {
public:
    ActivityTime() = delete;

    // "%4d%02d%02d%02d%02d%02d": 14 digits, for instance 20240131145502.
    static String compact(time_t time);
    // "%4d%02d%02d_%02d%02d": date, "_", hour and minute, for instance 20240131_1455.
    static String minute(time_t time);
    // "%4d%02d%02d %02d:%02d:%02d": for instance 20240131 14:55:02.
    static String readable(time_t time);
    // "%02d:%02d:%02d" hours, minutes and seconds; a day or more wraps.
    static String duration(long long seconds);
};
