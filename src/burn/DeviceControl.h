#pragma once

#include <atomic>

#include "lang/String.h"

class Cdrecord;
struct BurnJob;

// Tray movements of the job's devices, and the pauses of the medium polling.
// Each tray movement runs cdrecord once and ignores its result: a tray that does not
// move is noticed by the next medium inquiry. They throw only when cdrecord cannot be
// named (the configuration's item messages, "internal error: no writer %d").

// Opens the tray of the job's writer.
void eject(const BurnJob& job);
// Closes it again.
void loadTray(const BurnJob& job);
// Opens the tray of the job's reader, the source drive of a copy.
void ejectReader(const BurnJob& job);

// Throws what explains a failed writing or blanking run of cdrecord: the parser's
// errorText, else the signal that ended it or cdrecord's own error line, else
// "unknown cdrecord error" (Cdrecord::failure).
[[noreturn]] void throwCdrecordFailure(Cdrecord& cdrecord);

// The file the next external program of this job copies its output to.
String subProcessLog(BurnJob& job);

// How long the medium polling pauses. The daemon keeps the defaults; tests shorten them.
struct MediumWaits {
    // The inquiry asks an empty, closed tray once more after this pause.
    std::atomic<int> absentMs{1000};
    // A drive still loading its medium is asked again after this pause.
    std::atomic<int> loadingMs{2000};
    // A reservation looks for a medium again after this pause (or client input).
    std::atomic<int> reservationPollMs{5000};

    static MediumWaits& get();
};

// Sleeps the calling thread for the given milliseconds.
void pauseMs(int milliseconds);
