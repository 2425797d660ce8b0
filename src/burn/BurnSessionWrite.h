#pragma once

#include <vector>

#include "burn/CdrecordCommand.h"
#include "lang/String.h"

class Cdrecord;
struct BurnJob;
class JobEvents;

// Writing one copy of a session with cdrecord: a data session from the image file or
// streamed from mkisofs, or a track session (audio or data track files).
namespace BurnSessionWrite {

    // What is written.
    struct Tracks {
        bool data = false;               // a data session (its first track a directory)
        String directory;                // the data directory of a data session
        std::vector<String> trackPaths;  // the track files of a track session, in order
    };

    // Writes; when cdrecord was stopped because a session left open would not leave
    // room for another one, writes once more with the disc closed (job.options.closeCD
    // stays set). Throws "Invalid medium!" when the failure looks like a DVD+RW in a
    // CD path, and every other failure of writeOnce.
    void writeClosingIfNeeded(BurnJob& job, JobEvents& events, const Tracks& tracks);

    // One write. With image on the fly mkisofs streams the image into cdrecord; both
    // are read in one wait, so that neither pipe fills up unread. Writer state 4, 5
    // while fixating. Throws cdrecord's explanation of a failure (the parser's
    // messages; "restartWithoutMulti" of its own kind), else "unknown cdrecord error";
    // "can't make CD-image" when the streaming mkisofs failed although cdrecord did
    // not notice.
    void writeOnce(BurnJob& job, JobEvents& events, const Tracks& tracks);

    // The arguments after "dev=...": the writing options and the tracks.
    // dao: audio tracks in one pass (disc at once).
    ArgList arguments(const CdrecordSettings& settings, const CdrecordRun& run, bool dao, const Tracks& tracks,
                      bool imageOnTheFly, int imageExtents, const String& imageFile);

    // The job's choices for cdrecord.
    CdrecordRun runOptions(const BurnJob& job);

    // Forwards one cdrecord line of a write or a copy to the front and applies its
    // progress (capacity, track progress, fixating).
    void forwardLine(BurnJob& job, JobEvents& events, const Cdrecord& cdrecord, const char* line);

}  // namespace BurnSessionWrite
