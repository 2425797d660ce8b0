#pragma once

#include <time.h>

#include <chrono>

// A monotonic clock that is cheaper to read than steady_clock, to a few milliseconds:
// for intervals of a second and more that are measured on every request.
struct CoarseClock {
    using duration = std::chrono::nanoseconds;
    using rep = duration::rep;
    using period = duration::period;
    using time_point = std::chrono::time_point<CoarseClock>;
    static constexpr bool is_steady = true;

    static time_point now()
    {
        struct timespec t {};
        ::clock_gettime(CLOCK_MONOTONIC_COARSE, &t);
        return time_point(std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec));
    }
};
