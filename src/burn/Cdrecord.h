#pragma once

#include <array>
#include <optional>

#include "burn/MediumInfo.h"
#include "burn/ToolMessage.h"
#include "io/Process.h"
#include "lang/Exception.h"
#include "lang/String.h"

// One cdrecord run on one device, whose output is examined line by line while the
// caller reads it: known lines update counters and flags, fill the MediumInfo, or
// stop the run with a clear message. The caller still gets every line and then
// looks at what was gathered. examine() takes one line at a time, so the parser also
// works on lines read elsewhere; readLine() reads through Process and examines.
//
// cdrecord's verbose SCSI trace ("-V", and the failing commands of any run) is kept
// per operation code: a "CDB:" line names the command, "cmd finished" ends it, and
// "Sense Key:" / "Sense Code:" lines report its failure with a readable reason.
class Cdrecord : public Process {
public:
    static constexpr int descriptionLength = 45;

    // lineKind values.
    static constexpr int otherLine = 0;
    static constexpr int capacityLine = 1;
    static constexpr int progressLine = 2;

    // The state of one SCSI operation code.
    struct Command {
        int senseKey = -1;
        int senseCode = 0;
        int qualifier = 0;
        std::optional<String> description;  // at most descriptionLength characters
        int completed = 0;  // commands of this code that finished without sense data
    };

    struct Progress {
        int doneMBytes = 0;
        int totalMBytes = 0;
    };

    // On the program of the item cdrecordPath for writer number writer (0-based),
    // filling info (may be null). Throws the configuration's item messages, or
    // "internal error: no writer %d" for a writer the configuration does not list.
    Cdrecord(int writer, MediumInfo* info);
    // On program for device; adds "dev=<device>" as the first argument.
    Cdrecord(const String& program, const String& device, MediumInfo* info);

    // The device of writer number writer in the configuration (CDwriters).
    static String writerDevice(int writer);

    // The next line, examined; nullptr at the end of the output. Throws what
    // Process::readLine throws and what examine throws.
    const char* readLine(int timeoutSeconds) override;

    // Examines one output line (without its line end). Throws Exception
    // "can't read first writable address", "may not fit", "restartWithoutMulti" (of
    // the kind ErrorKind::restartWithoutMulti),
    // "Hardware error. Try again!" or "Trying to use high speed medium on low speed
    // writer."; before "may not fit" and "restartWithoutMulti" the child is terminated,
    // so that nothing is written.
    void examine(const char* line);

    // Set before start when the run carries the overburn arguments.
    void setOverburnAllowed(bool allowed) { overburnAllowed_ = allowed; }

    // What explains a failed run: the reason of the first command that reported sense
    // data; else "may not fit"; else "perhaps a DVD+RW" when the medium has no
    // manufacturer index. Empty when nothing explains it.
    String errorText() const;
    // The failure of a run that ended with result (getResult) as thrown: errorText,
    // else "cdrecord ended by signal N" for a run a signal ended, else the first error
    // line cdrecord printed itself (ToolMessage::FirstError), else "unknown cdrecord
    // error"; a "perhaps a DVD+RW" is of the kind ErrorKind::perhapsDVDplusRW.
    Exception failure(int result) const;

    // MB written so far (tracks finished plus the track in progress) and the total MB
    // of the tracks cdrecord announced.
    Progress progressMBytes() const;

    // TEST UNIT READY (operation code 0) as the trace reported it.
    bool unitReady() const;
    bool becomingReady() const;
    bool mediumAbsent() const;
    bool trayClosedOrReady() const;

    // What the line just examined was (otherLine, capacityLine, progressLine).
    int lineKind() const { return lineKind_; }
    // Fill level of cdrecord's fifo in percent from the latest progress line.
    int fifo() const { return fifo_; }
    bool mayNotFit() const { return mayNotFit_; }
    int currentCode() const { return currentCode_; }
    int firstFailingCode() const { return firstFailingCode_; }
    const Command& command(int code) const { return commands_.at(static_cast<size_t>(code)); }

private:
    // Returns true when the line matched a rule (examination ends there).
    bool examineCapacity(const char* line);
    bool examineTrace(const char* line);
    bool examineSense(const char* line);
    bool examineWriteStart(const char* line);
    bool examineTracks(const char* line);
    void lastChance();
    static bool validCode(int code) { return code >= 0 && code < 256; }

    std::array<Command, 256> commands_;
    int currentCode_ = -1;
    int firstFailingCode_ = -1;
    int lastSenseKey_ = 0;
    int lastSenseCode_ = 0;
    int lastQualifier_ = 0;
    bool mayNotFit_ = false;
    bool overburnAllowed_ = false;
    int lineKind_ = otherLine;
    int finishedMBytes_ = 0;
    int currentTrackMBytes_ = 0;
    int totalMBytes_ = 0;
    // The track whose last MB were counted as finished; a repeated final progress line
    // of the same track is not counted twice.
    int completedTrack_ = -1;
    int fifo_ = 100;
    MediumInfo* info_;
    ToolMessage::FirstError ownError_;
};
