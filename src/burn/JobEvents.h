#pragma once

#include "lang/String.h"

// What the engine tells the front that started a job. Every event carries the
// writer-protocol line it stands for (tag and text, both may be empty); the
// protocol front sends exactly that line, other fronts may use the kind and the
// numbers instead. The tag "OK" marks the final reply of a job that succeeded
// (finished) and the early one of a job that goes on offline (burningOffline);
// a job that fails throws its Exception out of the engine call instead.
enum class JobEventKind {
    line,          // any other tagged line ("INFO", "CDRECORD", "MKISOFS", ...)
    queued,        // rank is set: connections that must finish first
    writerReserved,
    insertDisc,    // the reservation message (or the request for a master) asks for a medium
    discDetected,
    progress,      // percent, bytesDone and bytesTotal are set as far as known
    fixating,
    verifying,
    burningOffline,  // the client asked to be left alone; nothing more is sent to it
    finished,        // the job succeeded; the text is its final reply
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

// The engine's shorthands for its events.
inline void sendEvent(JobEvents& events, JobEventKind kind, const char* tag, const String& text)
{
    JobEvent event;
    event.kind = kind;
    event.tag = tag;
    event.text = text;
    events.event(event);
}
inline void sendHint(JobEvents& events, const String& text, JobEventKind kind = JobEventKind::line)
{
    sendEvent(events, kind, "HINT", text);
}
inline void sendInfo(JobEvents& events, const String& text, JobEventKind kind = JobEventKind::line)
{
    sendEvent(events, kind, "INFO", text);
}
