#pragma once

#include "lang/String.h"

// Receives one row for every finished burn or copy: the status page keeps its burn
// statistics through this. ActivityLog calls it with its sessions lock held, so rows
// never arrive concurrently.
class ActivityStatistics {
public:
    virtual ~ActivityStatistics() = default;
    // date "YYYYMMDD", time "hh:mm:ss", user "<clientTag>@<peerAddress>", the size in
    // bytes and the result ("OK" or the error message, blanks kept).
    virtual void addSessionRow(const String& date, const String& time, const String& user, long long sizeBytes,
                               const String& result) = 0;
};
