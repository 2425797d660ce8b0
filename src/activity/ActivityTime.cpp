/*
 * Turns times into the fixed text forms used in log lines and file names. Points in time are shown
 * in the local time zone, durations through UTC, so that no zone offset is added to them.
 */
#include "activity/ActivityTime.h"

#include <cstdio>

namespace {

struct tm localParts(time_t time)
{
    struct tm parts {};
    localtime_r(&time, &parts);
    return parts;
}

}  // namespace

String ActivityTime::compact(time_t time)
{
    struct tm t = localParts(time);
    char buffer[64];
    snprintf(buffer, sizeof buffer, "%4d%02d%02d%02d%02d%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
             t.tm_hour, t.tm_min, t.tm_sec);
    return String(buffer);
}

String ActivityTime::minute(time_t time)
{
    struct tm t = localParts(time);
    char buffer[64];
    snprintf(buffer, sizeof buffer, "%4d%02d%02d_%02d%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour,
             t.tm_min);
    return String(buffer);
}

// ActivityLog::logBurn cuts this text by position, so the widths and the single blank must stay.
String ActivityTime::readable(time_t time)
{
    struct tm t = localParts(time);
    char buffer[64];
    snprintf(buffer, sizeof buffer, "%4d%02d%02d %02d:%02d:%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
             t.tm_hour, t.tm_min, t.tm_sec);
    return String(buffer);
}

// 3661 gives "01:01:01", and so does 90061, a day more. A negative value counts back from
// midnight: -1 gives "23:59:59".
String ActivityTime::duration(long long seconds)
{
    // The seconds taken as a time after 1970 in UTC: hours wrap after a day.
    time_t asTime = static_cast<time_t>(seconds);
    struct tm t {};
    gmtime_r(&asTime, &t);
    char buffer[32];
    snprintf(buffer, sizeof buffer, "%02d:%02d:%02d", t.tm_hour, t.tm_min, t.tm_sec);
    return String(buffer);
}
