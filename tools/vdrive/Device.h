// What a drive answers, shared by every tool: readiness, tray movements,
// sense data, and the media a tray can take.
#pragma once

#include "State.h"

#include <optional>
#include <string>

struct Sense {
    int key = 0;
    int asc = 0;
    int ascq = 0;
    std::string text;  // lower case, as wodim prints it in parentheses
};

Sense makeSense(int key, int asc, int ascq, const std::string& text = "");
std::string senseText(int asc, int ascq);  // empty when unknown
std::string senseKeyName(int key);

// One SCSI command a tool issues, by operation code.
struct ScsiCommand {
    int opcode = 0;
    std::string name;      // wodim's name in its trace
    std::string upper;     // the name growisofs prints
    int timeout = 40;
    std::string cdb;       // hex bytes
};
ScsiCommand scsiCommand(int opcode);
// "write", "test-unit-ready", "0x2a" ... as the control command accepts them.
int opcodeByName(const std::string& name);

// A sense fault injected for this command, if one is waiting.
std::optional<Sense> senseFault(int opcode, long writtenMB = -1);

// A new medium; capacity 0 takes the type's usual size.
std::optional<Medium> newMedium(State& state, const std::string& type, long capacity);
long parseCapacity(const std::string& text, const std::string& type);  // "359849", "80min"; -1 if bad

// The tray movements a tool makes. Closing an empty tray of a drive with
// automatic loading puts a blank medium in.
void loadTray(const std::string& bus);
void openTray(const std::string& bus);
// TEST UNIT READY; nothing when the drive is ready. The simulated user of a
// drive with automatic loading closes a tray left open long enough.
std::optional<Sense> testUnitReady(const std::string& bus);

// Whether a fault makes the device impossible to open.
bool deviceUnavailable();

// The drive as it is now (a copy), or nothing when it is gone.
std::optional<Drive> currentDrive(const std::string& bus);

// Adds tracks written to the drive's medium when it is still the medium
// the write began on (gen); replace overwrites what the medium held.
void recordTracks(const std::string& bus, long gen, const std::vector<Track>& tracks, bool close, bool replace);
// Empties the medium (gen) in the drive; a new DVD+RW stays unformatted.
void emptyMedium(const std::string& bus, long gen);
