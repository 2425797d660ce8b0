#pragma once

#include "burn/MkisofsCommand.h"
#include "lang/String.h"

class Process;
struct BurnJob;
class JobEvents;

// The ISO 9660 image of a data session: how mkisofs is called for it, and the run
// that builds the image file or measures the image that is streamed.
namespace BurnSessionImage {

    // What mkisofs is started for.
    enum class Use {
        measure,    // "-print-size" only: the size cdrecord needs before a stream
        file,       // "-o" with the writer's image file
        stream,     // the image on standard output, piped into cdrecord
        growisofs,  // growisofs runs mkisofs itself with these arguments
    };

    // The image as the job's options, the configuration and the medium describe it.
    // directory is the session's data directory.
    MkisofsImage describe(const BurnJob& job, const String& directory, Use use);

    // For a CD whose multi-session numbers are unknown, asks the medium first; then
    // adds the image arguments (after "-print-size" for measure), logs them and starts
    // the process in directory. For measure and stream mkisofs's messages are read
    // from its standard error and its standard output stays free for the size or the
    // image. Throws the medium inquiry's messages and what Process::start throws.
    void startMkisofs(BurnJob& job, JobEvents& events, Process& process, const String& directory, Use use);

    // Builds the writer's image file, or with image on the fly only measures the
    // image (imageExtents). Writer state 3. Throws "mkisofs timeout" when mkisofs is
    // silent for 120 seconds (it is terminated) and "can't make CD-image" when it fails.
    void build(BurnJob& job, JobEvents& events, const String& directory);

    // The longest silence of mkisofs, growisofs or dvd+rw-format before a run counts as hung.
    inline constexpr int silenceSeconds = 120;

    // The tool's next line, nullptr at the end of its output. After silenceSeconds
    // without a line the tool is terminated and timeoutText thrown; the process
    // runner's other errors pass through.
    const char* readToolLine(Process& process, const char* timeoutText);

}  // namespace BurnSessionImage
