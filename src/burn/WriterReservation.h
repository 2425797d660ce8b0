#pragma once

#include <functional>

#include "lang/String.h"

struct BurnJob;
class JobEvents;
struct DeviceStatus;

// How a job gets a writer (or a reader): it joins the device's queue, waits
// until it is among the first N entries (N devices), takes the first free device,
// and for a writer reserves it for waitForCD minutes while it waits for a medium.
// Its queue entry stays while it holds the device, so the first N entries are the
// holders.
//
// A command holds its devices through the guards below, which give everything back
// on every way out: the device's state returns to 0 and the queue entry is gone,
// whatever failed.

// Waits in the writer queue (queued events with the rank; a cancellation of the
// front ends the wait) and takes the first free writer as job.writerNo, state 1.
// The job must be in the queue. Throws "waiting for writer cancelled".
void waitForWriter(BurnJob& job, JobEvents& events);
// The same for readers: job.readerNo. Throws "waiting for reader cancelled".
void waitForReader(BurnJob& job, JobEvents& events);

// One line of the reservation message with its placeholders filled, each only at
// its first occurrence and in this order: "%d" and "$reservedMinutes" by
// reservedMinutes, "$writerNo" by the writer number + 1, "$writerType" by the
// writer's description. The result is cut to 1023 characters.
String fillReservationLine(const String& line, int reservedMinutes, int writerNo, const String& writerType);
// The reservation message file as "INFO" lines (insertDisc events); "Please insert
// a CD-R(W)!" when it cannot be opened.
void sendReservationMessage(const BurnJob& job, JobEvents& events);

// What a reservation that is to eject the tray does with a medium already in it.
enum class FoundMedium {
    eject,       // the tray opens whatever it holds
    keepBlankCD, // a blank CD, ready in the closed tray, stays and is used
};

// Reserves the job's writer and waits until a medium is in it: ejects the tray when
// the configuration asks for it (with keepBlankCD not when the writer holds a
// blank CD: it is asked first, and its "-msinfo" answer is kept for the image), sends the reservation message, then "writer
// reserved" (or, with burnOffline, the reply "OK burning offline", after which the
// job is quiet: the front is told nothing more and not asked about cancelling),
// notes the job as the writer's holder, and asks for a medium every few seconds until
// the deadline. A cancellation of the front ends the wait. Ends with the hint "CD
// detected" and a fresh MediumInfo. Throws "reservation cancelled" or "reservation
// timeout".
void reserveWriter(BurnJob& job, JobEvents& events, FoundMedium found = FoundMedium::eject);

// A job's place in the writer queue and the writer it takes.
class WriterReservation {
public:
    // What a failed command does with a medium left in the writer.
    enum class FailureEject {
        ifEjectOnDone,  // eject it when ejectOnDone is on
        always,
    };

    // Joins the writer queue. Throws "too many users at the same time".
    WriterReservation(BurnJob& job, JobEvents& events, FailureEject failureEject = FailureEject::ifEjectOnDone);
    // Releases what is still held. Unless release() ran, the command failed: a medium
    // left in the writer is first ejected as failureEject says. Never throws.
    ~WriterReservation();
    WriterReservation(const WriterReservation&) = delete;
    WriterReservation& operator=(const WriterReservation&) = delete;

    // waitForWriter for this job.
    void waitForWriter();
    // reserveWriter for this job (for each medium to write).
    void reserve(FoundMedium found = FoundMedium::eject);

    // Runs whenever the writer is given back, after its state is 0: on success and
    // on failure alike. Only once; a failure of it is logged and dropped.
    void onRelease(std::function<void()> action) { releaseAction_ = std::move(action); }

    // The command ended well: the writer's state 0, the release action, the queue
    // entry gone. Later calls and the destruction do nothing more.
    void release();

    bool holdsWriter() const { return taken_; }
    // The table entry of the writer held; only while holdsWriter().
    DeviceStatus& status() const;

private:
    void giveBack();

    BurnJob& job_;
    JobEvents& events_;
    FailureEject failureEject_;
    bool taken_ = false;
    bool released_ = false;
    std::function<void()> releaseAction_;
};

// A job's place in the reader queue and the reader it takes (the master's drive of
// a copy).
class ReaderReservation {
public:
    // Joins the reader queue. Throws "too many users at the same time".
    ReaderReservation(BurnJob& job, JobEvents& events);
    // Releases what is still held. Unless release() ran, the tray of a reader taken
    // is opened first, so that the user gets the master back. Never throws.
    ~ReaderReservation();
    ReaderReservation(const ReaderReservation&) = delete;
    ReaderReservation& operator=(const ReaderReservation&) = delete;

    // waitForReader for this job.
    void waitForReader();
    // The command ended well: the reader's state 0 and the queue entry gone.
    void release();

    bool holdsReader() const { return taken_; }
    DeviceStatus& status() const;

private:
    BurnJob& job_;
    JobEvents& events_;
    bool taken_ = false;
    bool released_ = false;
};
