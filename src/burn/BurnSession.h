#pragma once

#include "lang/String.h"

class Server;

// Burning the connection's open spool session to one or more discs: a data session
// (its first track a directory, written as an ISO 9660 file system) or a track session
// (audio or data track files). The burn runs in the connection's thread.
class BurnSession {
public:
    BurnSession() = delete;

    // The command body: takes a writer through the queue, writes every copy (each
    // after a reservation that waits for a medium; a DVD+RW through growisofs),
    // verifies when asked, records each copy in the activity logs and answers "OK
    // cdrecord success". The writer is free again and the queue entry gone on every
    // way out. The session must be open. Throws "empty session", "medium is not
    // empty", and every failure of the queue, the reservation, mkisofs, cdrecord,
    // growisofs and the verification.
    static void burnSession(Server& server);

    // Whether a track is a data directory (a path that cannot be examined is not).
    static bool isDirectory(const String& path);

    // With removeSessions on and images not made on the fly, the writer's image file
    // is cut to length 0, so that the spool gets its space back. Never throws.
    static void releaseImageFile(int writer);
};
