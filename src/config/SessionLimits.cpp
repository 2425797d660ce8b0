/*
 * Shrinks the per-session size to what the spool can hold, then derives the session count from the
 * shrunk size.
 */
#include "config/SessionLimits.h"

#include "lang/Exception.h"

SessionLimits SessionLimits::compute(int totalMBytes, int perSessionMBytes, bool imageOnTheFly) {
    // In 64 bits the doubling below cannot overflow.
    long long total = totalMBytes;
    long long per = perSessionMBytes;
    if (imageOnTheFly) {
        if (total < per) {
            per = total;
        }
    } else if (total < 2 * per) {
        // Half for the session, half for the image: total 5000 and per 4000 give 2500 and one
        // session.
        per = total / 2;
    }
    // A size of 0 would divide by zero; no session fits then.
    if (per <= 0) {
        throw Exception("No room for a session: maxMBytesInSpoolDir = %d, maxMBytesPerSession = %d", totalMBytes,
                        perSessionMBytes);
    }
    SessionLimits limits;
    limits.maxMBytesPerSession = static_cast<int>(per);
    limits.maxOpenSessions = static_cast<int>(imageOnTheFly ? total / per : (total - per) / per);
    return limits;
}
