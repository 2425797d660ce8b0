#pragma once

#include "lang/String.h"

class Server;

// The DVD+RW operations of a connection: growisofs writes a session (running mkisofs
// itself) or an image, dvd+rw-format formats the medium, and growisofs blanks it by
// writing zeros or an empty file system. Only the medium option DVD+RW leads here;
// a DVD+R is written with cdrecord like a CD. These are what the connection class
// DVDplusRW puts in place of Server's checkDVDWriter, run_cdrecordBlank and burnDVD.
//
// Every operation runs in the connection's thread, sets the writer's state when its
// tool starts (2 blanking, 4 formatting or writing) and leaves the state to the
// command that called it. A tool silent for 120 seconds is terminated.
class DVDplusRWWriter {
public:
    DVDplusRWWriter() = delete;

    // The fixed capacity of a DVD+RW, in 2048-byte blocks.
    static constexpr int capacityBlocks = 2295104;
    // The empty folder that a quick blank writes as a file system.
    static constexpr const char* blankDirectory = "/tmp/Zorvel/blank";

    // Throws "<writer 0's type> does not seem to be a DVD+RW writer" when writer 0
    // never answered the writer inquiry.
    static void checkDVDWriter();

    // DVDplusRW::run_cdrecordBlank: for a DVD+RW, "all" overwrites the medium with
    // zeros and any other mode writes an empty file system; other media are blanked
    // with cdrecord. Throws "growisofs failed", "growisofs timeout", growisofs's
    // complaint for another failing result, and the cdrecord blank's failures.
    static void run_cdrecordBlank(Server& server, const String& mode);

    // burnDVD: one copy of the session: formats first when asked, writes with
    // growisofs; when growisofs could not open the device it is run once more, and
    // with blankTOC any other failure is followed by a format and one more write. A
    // medium that holds no file system yet (growisofs refuses to append to it) is
    // written anew with "-Z".
    static void burnDVD(Server& server);

    // Formats the medium. Throws "run_DVDplusRW_format timeout", and the tool's
    // complaint (dvd+rw-format always exits with 0).
    static void run_DVDplusRW_format(Server& server);

    // Writes the session's first track: a data directory through growisofs's mkisofs
    // ("-M" appends unless blankTOC, format or newDisc ask for "-Z"), an image track as it is.
    // Throws "DVDplusRW::growisofs: session == NULL", "empty session",
    // "unable to open <raw device>", a failed drive command's line, "growisofs
    // timeout", "growisofs failed", or growisofs's complaint for another failing result.
    static void growisofs(Server& server, bool newDisc = false);
};
