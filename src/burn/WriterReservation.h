#pragma once

#include <functional>

#include "lang/String.h"

class Server;
struct DeviceStatus;

// How a connection gets a writer (or a reader): it joins the device's queue, waits
// until it is among the first N entries (N devices), takes the first free device,
// and for a writer reserves it for waitForCD minutes while it waits for a medium.
// Its queue entry stays while it holds the device, so the first N entries are the
// holders.
//
// A command holds its devices through the guards below, which give everything back
// on every way out: the device's state returns to 0 and the queue entry is gone,
// whatever failed.

// Waits in the writer queue (rank hints, client input cancels) and takes the first
// free writer as server.writerNo, state 1. The connection must be in the queue.
// Throws "waiting for writer cancelled".
void waitForWriter(Server& server);
// The same for readers: server.readerNo. Throws "waiting for reader cancelled".
void waitForReader(Server& server);

// One line of the reservation message with its placeholders filled, each only at
// its first occurrence and in this order: "%d" and "$reservedMinutes" by
// reservedMinutes, "$writerNo" by the writer number + 1, "$writerType" by the
// writer's description. The result is cut to 1023 characters.
String fillReservationLine(const String& line, int reservedMinutes, int writerNo, const String& writerType);
// The reservation message file as "INFO" lines; "Please insert a CD-R(W)!" when it
// cannot be opened.
void sendReservationMessage(Server& server);

// Reserves the connection's writer and waits until a medium is in it: ejects the
// tray when the configuration asks for it, sends the reservation message, then
// "writer reserved" (or the reply "OK burning offline", after which the client is
// neither answered nor watched), and asks for a medium every few seconds until the
// deadline. Client input cancels. Ends with the hint "CD detected" and a fresh
// MediumInfo. Throws "reservation cancelled" or "reservation timeout".
void reserveWriter(Server& server);

// A connection's place in the writer queue and the writer it takes.
class WriterReservation {
public:
    // What a failed command does with a medium left in the writer.
    enum class FailureEject {
        ifEjectOnDone,  // eject it when ejectOnDone is on
        always,
    };

    // Joins the writer queue. Throws "too many users at the same time".
    explicit WriterReservation(Server& server, FailureEject failureEject = FailureEject::ifEjectOnDone);
    // Releases what is still held. Unless release() ran, the command failed: a medium
    // left in the writer is first ejected as failureEject says. Never throws.
    ~WriterReservation();
    WriterReservation(const WriterReservation&) = delete;
    WriterReservation& operator=(const WriterReservation&) = delete;

    // waitForWriter for this connection.
    void waitForWriter();
    // reserveWriter for this connection (for each medium to write).
    void reserve();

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

    Server& server_;
    FailureEject failureEject_;
    bool taken_ = false;
    bool released_ = false;
    std::function<void()> releaseAction_;
};

// A connection's place in the reader queue and the reader it takes (the master's
// drive of a copy).
class ReaderReservation {
public:
    // Joins the reader queue. Throws "too many users at the same time".
    explicit ReaderReservation(Server& server);
    // Releases what is still held. Unless release() ran, the tray of a reader taken
    // is opened first, so that the user gets the master back. Never throws.
    ~ReaderReservation();
    ReaderReservation(const ReaderReservation&) = delete;
    ReaderReservation& operator=(const ReaderReservation&) = delete;

    // waitForReader for this connection.
    void waitForReader();
    // The command ended well: the reader's state 0 and the queue entry gone.
    void release();

    bool holdsReader() const { return taken_; }
    DeviceStatus& status() const;

private:
    Server& server_;
    bool taken_ = false;
    bool released_ = false;
};
