/*
 * Answers for the simulated drives kept in the shared state. Two lookup tables turn sense codes
 * and operation codes into the texts and command blocks the tools print. The tray and medium
 * functions look a drive up by its bus inside withState, change it there and return whether the
 * state needs writing back. testUnitReady ties them together: it may close an open tray through
 * closeTrayIn, which takes a new medium from newMedium, and then reports the first obstacle it
 * finds. recordTracks and emptyMedium run later and act only if the medium still has the
 * generation number the caller saw earlier.
 */
#include "Device.h"

#include "Faults.h"
#include "MediumFile.h"
#include "Text.h"

#include <ctime>
#include <unistd.h>

namespace {

struct SenseEntry {
    int asc;
    int ascq;
    const char* text;
};

// Searched front to back by senseText, which needs both codes to match. A pair that is not listed
// gives an empty text, and the tools then print the bare codes.
const SenseEntry senseTable[] = {
    {0x00, 0x00, "no additional sense information"},
    {0x04, 0x00, "logical unit not ready, cause not reportable"},
    {0x04, 0x01, "logical unit is in process of becoming ready"},
    {0x04, 0x04, "logical unit not ready, format in progress"},
    {0x04, 0x08, "logical unit not ready, long write in progress"},
    {0x0C, 0x00, "write error"},
    {0x11, 0x00, "unrecovered read error"},
    {0x20, 0x00, "invalid command operation code"},
    {0x21, 0x00, "lba out of range"},
    {0x24, 0x00, "invalid field in cdb"},
    {0x28, 0x00, "not ready to ready change, medium may have changed"},
    {0x29, 0x00, "power on, reset, or bus device reset occurred"},
    {0x2C, 0x00, "command sequence error"},
    {0x30, 0x00, "incompatible medium installed"},
    {0x30, 0x05, "cannot write medium - incompatible format"},
    {0x3A, 0x00, "medium not present"},
    {0x3A, 0x01, "medium not present - tray closed"},
    {0x3A, 0x02, "medium not present - tray open"},
    {0x64, 0x00, "illegal mode for this track"},
    {0x72, 0x00, "session fixation error"},
    {0x73, 0x03, "power calibration area error"},
};

// Indexed directly by the low four bits of the key, so the order and the full sixteen entries have
// to stay.
const char* const senseKeys[16] = {
    "No Additional Sense", "Recovered Error", "Not Ready",      "Medium Error",
    "Hardware Error",      "Illegal Request", "Unit Attention", "Data Protect",
    "Blank Check",         "Vendor Unique",   "Copy Aborted",   "Aborted Command",
    "Equal",               "Volume Overflow", "Miscompare",     "Reserved",
};

// name and upper are the spellings printed in traces and messages; cli and name are what
// opcodeByName compares with a lower-cased word, so both must be lower case.
struct CommandEntry {
    int opcode;
    const char* name;
    const char* upper;
    const char* cli;
    int timeout;
    const char* cdb;
};

// The first byte of each cdb repeats the opcode, and the number of bytes follows the command's
// length: six, ten or twelve.
const CommandEntry commandTable[] = {
    {0x00, "test unit ready", "TEST UNIT READY", "test-unit-ready", 40, "00 00 00 00 00 00"},
    {0x04, "format unit", "FORMAT UNIT", "format", 9600, "04 11 00 00 00 00"},
    {0x12, "inquiry", "INQUIRY", "inquiry", 40, "12 00 00 00 24 00"},
    {0x1B, "start/stop unit", "START/STOP UNIT", "start-stop", 40, "1B 00 00 00 03 00"},
    {0x25, "read capacity", "READ CAPACITY", "read-capacity", 40, "25 00 00 00 00 00 00 00 00 00"},
    {0x28, "read_g1", "READ", "read", 40, "28 00 00 00 00 00 00 00 01 00"},
    {0x2A, "write_g1", "WRITE", "write", 200, "2A 00 00 00 00 00 00 00 1F 00"},
    {0x35, "flush cache", "SYNCHRONIZE CACHE", "flush-cache", 240, "35 00 00 00 00 00 00 00 00 00"},
    {0x43, "read toc", "READ TOC", "read-toc", 40, "43 00 00 00 00 00 00 00 04 00"},
    {0x46, "get configuration", "GET CONFIGURATION", "get-configuration", 40, "46 02 00 00 00 00 00 00 08 00"},
    {0x51, "read disk info", "READ DISC INFORMATION", "read-disc-info", 40, "51 00 00 00 00 00 00 00 20 00"},
    {0x52, "read track info", "READ TRACK INFORMATION", "read-track-info", 240, "52 01 00 00 00 FF 00 00 1C 00"},
    {0x53, "reserve track", "RESERVE TRACK", "reserve-track", 40, "53 00 00 00 00 00 00 00 00 00"},
    {0x5A, "mode sense g1", "MODE SENSE", "mode-sense", 40, "5A 00 2A 00 00 00 00 00 FF 00"},
    {0x5B, "close track/session", "CLOSE SESSION", "close-session", 480, "5B 00 02 00 00 00 00 00 00 00"},
    {0x5D, "send cue sheet", "SEND CUE SHEET", "send-cue-sheet", 40, "5D 00 00 00 00 00 00 00 00 00"},
    {0xA1, "blank unit", "BLANK", "blank", 9600, "A1 01 00 00 00 00 00 00 00 00 00 00"},
    {0xBB, "set cd speed", "SET CD SPEED", "set-speed", 40, "BB 00 FF FF 00 00 00 00 00 00 00 00"},
    {0xBE, "read cd", "READ CD", "read-cd", 40, "BE 00 00 00 00 00 00 00 01 10 00 00"},
};

long now() { return static_cast<long>(time(nullptr)); }

// Works on a state that is already open for change, so callers run it inside withState. With
// userSwapsMedium the old medium goes first, which lets the loading step below see an empty tray.
void closeTrayIn(State& state, Drive& drive, bool userSwapsMedium)
{
    if (userSwapsMedium && drive.medium) {
        // The files are found through the medium, so they have to go before it is reset.
        discardMediumFiles(*drive.medium);
        drive.medium.reset();
    }
    drive.trayOpen = false;
    if (!drive.medium && !drive.autoloadType.empty()) {
        drive.medium = newMedium(state, drive.autoloadType, drive.autoloadCapacity);
        // testUnitReady counts this down: a value of 2 gives two "becoming ready" answers before
        // the drive is ready.
        drive.becomingReady = drive.autoloadReady;
    }
}

}  // namespace

Sense makeSense(int key, int asc, int ascq, const std::string& text)
{
    Sense sense{key, asc, ascq, text};
    // A text given by the caller wins; the table is asked only when there is none, and the result
    // may still be empty.
    if (sense.text.empty())
        sense.text = senseText(asc, ascq);
    return sense;
}

std::string senseText(int asc, int ascq)
{
    for (const SenseEntry& entry : senseTable)
        if (entry.asc == asc && entry.ascq == ascq)
            return entry.text;
    return "";
}

// The mask keeps the index inside the table: 0x12 gives entry 2, "Not Ready".
std::string senseKeyName(int key) { return senseKeys[key & 0x0F]; }

ScsiCommand scsiCommand(int opcode)
{
    for (const CommandEntry& entry : commandTable)
        if (entry.opcode == opcode)
            return ScsiCommand{entry.opcode, entry.name, entry.upper, entry.timeout, entry.cdb};
    // An opcode outside the table still gets usable names and a ten-byte command: 0xAA becomes
    // "command 0xAA", "COMMAND AAh" and a cdb starting with AA.
    return ScsiCommand{opcode, format("command 0x%02X", opcode), format("COMMAND %02Xh", opcode), 40,
                       format("%02X 00 00 00 00 00 00 00 00 00", opcode)};
}

// Tries the table, then two aliases, then a hexadecimal code; -1 means none of them fitted.
int opcodeByName(const std::string& name)
{
    std::string wanted = lower(name);
    for (const CommandEntry& entry : commandTable)
        if (wanted == entry.cli || wanted == entry.name)
            return entry.opcode;
    if (wanted == "synchronize-cache" || wanted == "close-track")
        return wanted == "close-track" ? 0x5B : 0x35;
    long code = 0;
    // The prefix is required, so a bare "42" is refused, while "0x2a" gives 42. Codes above 0xFF
    // are refused as well.
    if (startsWith(wanted, "0x") && parseLong(wanted, code) && code >= 0 && code <= 255)
        return static_cast<int>(code);
    return -1;
}

// Uses up the first sense fault for this opcode. A negative writtenMB ignores the fault's "after"
// threshold; otherwise a fault with after=100 stays waiting at 99 and strikes at 100. takeFault
// opens the state itself, so testUnitReady calls this after its own withState has ended.
std::optional<Sense> senseFault(int opcode, long writtenMB)
{
    auto fault = takeFault("sense", [&](const Fault& f) {
        return f.number("opcode", -1) == opcode && (writtenMB < 0 || f.number("after", 0) <= writtenMB);
    });
    if (!fault)
        return std::nullopt;
    // A fault that names no key counts as key 3, a medium error; a missing text is filled in by
    // makeSense.
    return makeSense(static_cast<int>(fault->number("key", 3)), static_cast<int>(fault->number("asc", 0)),
                     static_cast<int>(fault->number("ascq", 0)), fault->param("text"));
}

// Returns blocks. "80min" gives 80 * 4500 - 151 = 359849, the CD-R default in newMedium; a plain
// number is taken as blocks already. Minutes are refused for DVD types, and so is zero or less in
// either form.
long parseCapacity(const std::string& text, const std::string& type)
{
    long value = 0;
    if (endsWith(lower(text), "min")) {
        if (startsWith(type, "DVD") || !parseLong(text.substr(0, text.size() - 3), value) || value <= 0)
            return -1;
        // The common 74 minute disc carries its lead-out at 74:42:00.
        return value == 74 ? 336075 : value * 4500 - 151;
    }
    return parseLong(text, value) && value > 0 ? value : -1;
}

// Needs a state that will be written back, because it advances nextGen; otherwise the next medium
// would get the same number. An unknown type returns nothing and uses up no number.
std::optional<Medium> newMedium(State& state, const std::string& type, long capacity)
{
    struct Kind {
        const char* type;
        long capacity;
        int speed;
    };
    static const Kind kinds[] = {
        {"CD-R", 359849, 48}, {"CD-RW", 359849, 10}, {"DVD+R", 2295104, 16}, {"DVD+RW", 2295104, 8}};
    for (const Kind& kind : kinds) {
        if (upper(type) != kind.type)
            continue;
        Medium medium;
        medium.type = kind.type;
        medium.capacity = capacity > 0 ? capacity : kind.capacity;
        medium.speed = kind.speed;
        // A new DVD+RW is the one type that starts unformatted; recordTracks sets the flag later.
        medium.formatted = medium.type != "DVD+RW";
        // recordTracks and emptyMedium compare this number to tell a swapped medium from the one a
        // tool started with.
        medium.gen = state.nextGen++;
        discardMediumFiles(medium);  // a reset folder may still hold an old file of that number
        return medium;
    }
    return std::nullopt;
}

void loadTray(const std::string& bus)
{
    withState([&](State& state) {
        Drive* drive = state.find(bus);
        // Returning false for an unknown drive or a closed tray leaves the state untouched. A
        // medium lying in the open tray is kept, since nobody swaps it here.
        if (!drive || !drive->trayOpen)
            return false;
        closeTrayIn(state, *drive, false);
        return true;
    });
}

void openTray(const std::string& bus)
{
    withState([&](State& state) {
        Drive* drive = state.find(bus);
        if (!drive)
            return false;
        // The time is set only on the move from closed to open, so opening an open tray again does
        // not restart the wait for automatic loading.
        if (!drive->trayOpen)
            drive->trayOpenedAt = now();
        drive->trayOpen = true;
        drive->becomingReady = 0;
        return true;
    });
}

// The order of the checks decides which answer wins: automatic loading, injected faults, the tray,
// the medium, the countdown, and last a sense fault for opcode 0x00.
std::optional<Sense> testUnitReady(const std::string& bus)
{
    std::optional<Sense> result;
    withState([&](State& state) {
        Drive* drive = state.find(bus);
        if (!drive) {
            // A drive that is gone is answered like a closed tray without a medium.
            result = makeSense(2, 0x3A, 0x01);
            return false;
        }
        // The state is written back only when the check changed it: most checks
        // only look.
        bool changed = false;
        // Runs before the checks below, so a tray closed here is judged by its new medium in the
        // same call.
        if (drive->trayOpen && !drive->autoloadType.empty() && now() - drive->trayOpenedAt >= drive->autoloadCloseAfter) {
            closeTrayIn(state, *drive, true);
            changed = true;
        }
        // A run that found the medium absent keeps finding it so.
        static bool absentThisRun = false;
        // Lasts for the life of the process, and is tested first so that later calls do not use up
        // further faults.
        if (absentThisRun) {
            result = makeSense(2, 0x3A, 0x01);
        } else if (takeFaultIn(state, "no-medium")) {
            absentThisRun = true;
            changed = true;
            result = makeSense(2, 0x3A, 0x01);
        } else if (takeFaultIn(state, "becoming-ready")) {
            changed = true;
            result = makeSense(2, 0x04, 0x01);
        } else if (drive->trayOpen) {
            result = makeSense(2, 0x3A, 0x02);
        } else if (!drive->medium) {
            result = makeSense(2, 0x3A, 0x01);
        } else if (drive->becomingReady > 0) {
            // One call takes one off the count, so the change has to be written back for the next
            // call to get further.
            --drive->becomingReady;
            changed = true;
            result = makeSense(2, 0x04, 0x01);
        }
        return changed;
    });
    if (!result)
        result = senseFault(0x00);
    return result;
}

// Asking has an effect: it uses up one count of a waiting "no-device" fault.
bool deviceUnavailable() { return takeFault("no-device").has_value(); }

std::optional<Drive> currentDrive(const std::string& bus)
{
    State state = readState();
    Drive* drive = state.find(bus);
    if (!drive)
        return std::nullopt;
    // Copied because the pointer leads into the local state, which ends with this function.
    return *drive;
}

// Does nothing if the medium was swapped since the caller read gen. An empty track list is useful
// too: it just marks the medium as formatted.
void recordTracks(const std::string& bus, long gen, const std::vector<Track>& tracks, bool close, bool replace)
{
    withState([&](State& state) {
        Drive* drive = state.find(bus);
        if (!drive || !drive->medium || drive->medium->gen != gen)
            return false;
        // Clearing comes before adding, or the new tracks would be lost with the old ones.
        if (replace)
            drive->medium->tracks.clear();
        for (const Track& track : tracks)
            drive->medium->tracks.push_back(track);
        // Can set closed but not take it back; emptyMedium does that.
        if (close)
            drive->medium->closed = true;
        drive->medium->formatted = true;
        return true;
    });
}

void emptyMedium(const std::string& bus, long gen)
{
    withState([&](State& state) {
        Drive* drive = state.find(bus);
        if (!drive || !drive->medium || drive->medium->gen != gen)
            return false;
        drive->medium->tracks.clear();
        drive->medium->closed = false;
        // The data file is kept at zero length, while the audio files are removed.
        MediumFile file(mediumPath(*drive->medium));
        file.truncate(0);
        // Covers the track numbers 1 to 99 a CD can have; a file that does not exist makes unlink
        // fail, which does no harm.
        for (int n = 1; n <= 99; ++n)
            unlink(audioPath(*drive->medium, n).c_str());
        return true;
    });
}
