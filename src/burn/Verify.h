#pragma once

#include "burn/BurnSessionProgress.h"
#include "burn/MediumInfo.h"
#include "lang/String.h"

struct BurnJob;
class JobEvents;

// Checks a written disc against its source with the verification program
// (verifyPath): a session's data directory or image file after a session burn, the
// master in the job's reader after a copy.
namespace Verify {

    // The entry for every burn and copy, once per written disc (the callers decide on
    // the verify option). Without a real write (laserOff, laser off) and for an audio
    // session it returns at once (an audio session with the INFO "audio tracks are not
    // verified"). With a session the source is its first track,
    // without one the reader's raw device. Returns when the disc is good; throws
    // "<n> verify errors" for differences in a data session, otherwise the program's
    // last line that is not a progress count when it exits with a result other than 0;
    // "maxVerifySpeed does not exist" / "invalid item in getActiveInt" from the
    // configuration.
    void run(BurnJob& job, JobEvents& events);

    // The program's arguments after its path: ["maxSpeed=N"] when maxVerifySpeed was
    // set, ["defaultFiles=DIR"] for a data directory when defaultFilesDir exists and
    // holds something (mkisofs put those files on the disc), the source, the writer's
    // raw device.
    std::vector<String> arguments(const String& source, bool sourceIsDirectory, const String& writerRawDevice);
    // The same with another folder of default files than the configured one.
    std::vector<String> arguments(const String& source, bool sourceIsDirectory, const String& writerRawDevice,
                                  const String& defaultFilesDir);

}  // namespace Verify

// The rules for the verification program's output.
class VerifyLines {
public:
    explicit VerifyLines(const MediumInfo& info) : info_(info) {}

    // A progress count "<n> ..." (MB checked) gives the percentage; an "error:" line
    // counts as a difference; any other line becomes the error text.
    ProgressUpdate examine(const char* line);

    int errorCount() const { return errors_; }
    // The last line that was no progress count.
    const String& errorText() const { return errorText_; }

    // n MB of the written size in percent: the size is (sectorSize / 512) *
    // (blocksCurrent - blocksRemaining) / 2 KB, 102400 KB when unknown.
    static int percent(const MediumInfo& info, int megabytes);

private:
    const MediumInfo& info_;
    int errors_ = 0;
    String errorText_;
};
