#pragma once

#include <vector>

#include "burn/CdrecordCommand.h"
#include "lang/String.h"

class Cdrecord;
class Server;

// Writing one copy of a session with cdrecord: a data session from the image file or
// streamed from mkisofs, or a track session (audio or data track files).
class BurnSessionWrite {
public:
    BurnSessionWrite() = delete;

    // What is written.
    struct Tracks {
        bool data = false;               // a data session (its first track a directory)
        String directory;                // the data directory of a data session
        std::vector<String> trackPaths;  // the track files of a track session, in order
    };

    // burnWithRestart: writes; when cdrecord was stopped because a session left open
    // would not leave room for another one, writes once more with the disc closed.
    // Throws "Invalid medium!" when the failure looks like a DVD+RW in a CD path, and
    // every other failure of run_cdrecord2.
    static void burnWithRestart(Server& server, const Tracks& tracks);

    // run_cdrecord2: one write. With image on the fly mkisofs streams the image into
    // cdrecord; both are read in one wait, so that neither pipe fills up unread.
    // Writer state 4, 5 while fixating. Throws cdrecord's explanation of a failure
    // (the parser's messages, "restartWithoutMulti" among them), else "unknown cdrecord
    // error"; "can't make CD-image" when the streaming mkisofs failed although
    // cdrecord did not notice.
    static void run_cdrecord2(Server& server, const Tracks& tracks);

    // The arguments after "dev=...": the writing options and the tracks.
    // dao: audio tracks in one pass (disc at once).
    static ArgList arguments(const CdrecordSettings& settings, const CdrecordRun& run, bool dao, const Tracks& tracks,
                             bool imageOnTheFly, int imageExtents, const String& imageFile);

    // The connection's choices for cdrecord.
    static CdrecordRun runOptions(const Server& server);

    // Forwards one cdrecord line of a write or a copy to the client and applies its
    // progress (capacity, track progress, fixating).
    static void forwardLine(Server& server, const Cdrecord& cdrecord, const char* line);
};
