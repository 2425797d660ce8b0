#pragma once

#include "lang/String.h"

// What the engine tells the front that started a job. Every event carries the
// writer-protocol line it stands for (tag and text, both may be empty); the
// protocol front sends exactly that line, other fronts may use the kind and the
// numbers instead.
enum class JobEventKind {
    line,          // any other tagged line ("INFO", "CDRECORD", "MKISOFS", ...)
    queued,        // rank is set: connections that must finish first
    writerReserved,
    insertDisc,    // the reservation message asks for a medium
    discDetected,
    progress,      // percent, bytesDone and bytesTotal are set as far as known
    fixating,
    verifying,
    burningOffline,  // the client asked to be left alone; nothing more is sent to it
};

struct JobEvent {
    JobEventKind kind = JobEventKind::line;
    String tag;   // "HINT", "INFO", ... ; empty: nothing for the protocol to send
    String text;
    int rank = -1;
    int percent = -1;
    long long bytesDone = -1;
    long long bytesTotal = -1;
};

// The sink a front gives a job. Called on the thread that runs the job.
class JobEvents {
public:
    virtual ~JobEvents() = default;
    virtual void event(const JobEvent& event) = 0;
    // Waits up to timeoutMs for the front to cancel the job (the protocol front:
    // any client input); true when cancelled. Must not consume what it sees.
    virtual bool cancelRequested(int timeoutMs) = 0;
};
