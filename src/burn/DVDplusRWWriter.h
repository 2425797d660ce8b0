#pragma once

#include "lang/String.h"

struct BurnJob;
class JobEvents;

// The DVD+RW operations of the engine: growisofs writes a session (running mkisofs
// itself) or an image, dvd+rw-format formats the medium, and growisofs blanks it by
// writing zeros or an empty file system. Only the medium option DVD+RW leads here;
// a DVD+R is written with cdrecord like a CD.
//
// Every operation runs in the job's thread, sets the writer's state when its tool
// starts (2 blanking, 4 formatting or writing) and leaves the state to the job that
// called it. A tool silent for 120 seconds is terminated.
namespace DVDplusRWWriter {

    // The fixed capacity of a DVD+RW, in 2048-byte blocks.
    inline constexpr int capacityBlocks = 2295104;
    // The empty folder that a quick blank writes as a file system.
    inline constexpr const char* blankDirectory = "/tmp/Zorvel/blank";

    // Throws "<writer 0's type> does not seem to be a DVD+RW writer" when writer 0
    // never answered the writer inquiry.
    void checkDVDWriter();

    // Blanks a DVD+RW: "all" overwrites the medium with zeros and any other mode
    // writes an empty file system. Throws "growisofs failed", "growisofs timeout", and
    // growisofs's complaint for another failing result.
    void blank(BurnJob& job, JobEvents& events, const String& mode);

    // One copy of the session: formats first when asked, writes with growisofs; when
    // growisofs could not open the device it is run once more, and with blankTOC any
    // other failure is followed by a format and one more write. A medium that holds
    // no file system yet (growisofs refuses to append to it) is written anew with "-Z".
    void burn(BurnJob& job, JobEvents& events);

    // Formats the medium. Throws "run_DVDplusRW_format timeout", and the tool's
    // complaint (dvd+rw-format always exits with 0).
    void format(BurnJob& job, JobEvents& events);

    // Writes the session's first track: a data directory through growisofs's mkisofs
    // ("-M" appends unless blankTOC, format or newDisc ask for "-Z"), an image track as it is.
    // Throws "DVDplusRW::growisofs: session == NULL", "empty session",
    // "unable to open <raw device>" (of the kind ErrorKind::deviceNotOpened), a failed
    // drive command's line, "growisofs timeout", "growisofs failed", or growisofs's
    // complaint for another failing result.
    void writeSession(BurnJob& job, JobEvents& events, bool newDisc = false);

}  // namespace DVDplusRWWriter
