#pragma once

// How many spool sessions may be open at once when the configuration leaves it to
// the daemon, and the per-session size that goes with it.
struct SessionLimits {
    int maxOpenSessions = 0;
    int maxMBytesPerSession = 0;

    // From the spool's size and the wanted size of one session, both in MBytes.
    // Without images on the fly one session's worth of space stays reserved for the
    // image file. The per-session size shrinks to what the spool can hold. Throws
    // "No room for a session: maxMBytesInSpoolDir = <total>, maxMBytesPerSession = <per>"
    // when that leaves less than one MByte per session.
    static SessionLimits compute(int totalMBytes, int perSessionMBytes, bool imageOnTheFly);
};
