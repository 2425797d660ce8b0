#pragma once

#include "lang/String.h"

struct BurnJob;
class JobEvents;

// Burning the job's spool session to one or more discs: a data session (its first
// track a directory, written as an ISO 9660 file system) or a track session (audio or
// data track files). The burn runs in the caller's thread.
namespace BurnSession {

    // The burn job: takes a writer through the queue, writes every copy (each after
    // a reservation that waits for a medium; a DVD+RW through growisofs), verifies
    // when asked, records each copy in the activity logs and finishes with "cdrecord
    // success". The writer is free again and the queue entry gone on every way out.
    // The job's session must be set. Throws "empty session", "medium is not empty",
    // and every failure of the queue, the reservation, mkisofs, cdrecord, growisofs
    // and the verification.
    void burnSession(BurnJob& job, JobEvents& events);

    // Whether a track is a data directory (a path that cannot be examined is not).
    bool isDirectory(const String& path);

    // With removeSessions on and images not made on the fly, the writer's image file
    // is cut to length 0, so that the spool gets its space back. Never throws.
    void releaseImageFile(int writer);

}  // namespace BurnSession
