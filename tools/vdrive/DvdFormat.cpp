// dvd+rw-format-dummy: formats a DVD+RW as dvd+rw-format does. Like the real
// tool it always ends with status 0; only its messages tell what happened.
#include "Device.h"
#include "Faults.h"
#include "Pacer.h"
#include "State.h"
#include "Text.h"
#include "Tools.h"

#include <cstdlib>

namespace {

// The real banner prints the plus-minus sign in the locale's character set.
std::string plusMinus()
{
    // The first variable that is set and not empty decides, in the order the locale rules give
    // them. LC_ALL=C with LANG=en_US.UTF-8 therefore gives the single Latin-1 byte.
    for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char* value = getenv(name);
        if (value && *value)
            return lower(value).find("utf-8") != std::string::npos || lower(value).find("utf8") != std::string::npos
                       ? "\xc2\xb1"
                       : "\xb1";
    }
    return "\xb1";
}

}  // namespace

// finish does not return, so each early stop below ends the process, and the code after it can
// rely on what was checked.
int dvdFormatMain(int argc, char** argv)
{
    // Set before anything can look for a fault, because faults are matched against the tool and
    // operation named here.
    invocation().tool = "dvd+rw-format";
    invocation().op = "format";
    std::string pm = plusMinus();
    err("* BD/DVD" + pm + "RW/-RAM format utility by <appro@fy.chalmers.se>, version 7.1.\n");
    bool force = false;
    bool blank = false;
    bool leadOut = false;
    bool gui = false;
    std::string device;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // Matching the prefix also accepts forms such as "-force=full".
        if (startsWith(arg, "-force"))
            force = true;
        else if (startsWith(arg, "-blank"))
            blank = true;
        else if (arg == "-lead-out")
            leadOut = true;
        else if (arg == "-gui")
            gui = true;
        else if (startsWith(arg, "-ssa") || startsWith(arg, "-format"))
            ;
        else if (!arg.empty() && arg[0] != '-')
            device = arg;
    }
    if (device.empty()) {
        err("- usage: " + baseName(argv[0]) + " [-force[=full]] [-lead-out|-blank[=full]]\n"
            "         [-ssa[=none|default|max|XXXm]] /dev/dvd\n");
        finish(0);
    }
    State state = readState();
    Drive* found = state.find(device);
    // The bus has to be known before faultPoint, or a fault meant for this one drive would not
    // match.
    if (found)
        invocation().bus = found->bus;
    faultPoint("start");
    // deviceUnavailable is asked only for a drive that was found, so an unknown name does not use
    // up a fault.
    if (!found || deviceUnavailable()) {
        err(format(":-( unable to open(\"%s\"): No such file or directory\n", device.c_str()));
        finish(0);
    }
    std::string bus = found->bus;
    loadTray(bus);
    std::optional<Sense> notReady;
    for (int attempt = 0; attempt < 60; ++attempt) {
        notReady = testUnitReady(bus);
        // Only the "not ready" code 0x04 is worth waiting for; an open tray or a missing medium
        // ends the loop at once.
        if (!notReady || notReady->asc != 0x04)
            break;
        Pacer::get().wait(1);
    }
    // Read afresh, because the state above was read before the tray closed and may lack a medium
    // loaded since.
    std::optional<Drive> drive = currentDrive(bus);
    if (notReady || !drive || !drive->medium || drive->medium->type != "DVD+RW" || !drive->dvd) {
        err(":-( mounted media doesn't appear to be DVD" + pm + "RW, DVD-RAM or Blu-ray\n");
        finish(0);
    }
    // This copy keeps the generation number, which ties the later changes to this very medium.
    Medium medium = *drive->medium;
    // The default 2295104 blocks of 2048 bytes are about 4.70e9 bytes, shown as 4.7GB.
    err(format("* %.1fGB DVD+RW media detected.\n", static_cast<double>(medium.capacity) * 2048 / 1e9));
    if (medium.formatted && !force && !blank && !leadOut) {
        err(format("- media is already formatted, lead-out is currently at\n"
                   "  %ld KiB which is %.1f%% of total capacity.\n",
                   medium.capacity * 2, 100.0));
        err("- you have the option to re-run " + baseName(argv[0]) +
            " with:\n"
            "  -lead-out  to elicit lead-out relocation for better\n"
            "             DVD-ROM compatibility, data is not affected;\n"
            "  -force     to enforce new format (not recommended)\n"
            "             and wipe the data.\n");
        finish(0);
    }
    std::string word = blank ? "blanking" : leadOut ? "relocating lead-out" : "formatting";
    std::string progress = gui ? "" : "* " + word + " .";
    // Holds what the next reading must erase: first the dot, later the percentage printed before.
    std::string shown = gui ? "" : ".";
    err(progress);
    // Comes before any change, so a failed format leaves the medium as it was.
    if (auto failure = senseFault(0x04)) {
        std::string reason = failure->text.empty() ? format("ASC=%02Xh/ACQ=%02Xh", failure->asc, failure->ascq) : upper(failure->text);
        err(format("\n:-[ FORMAT UNIT failed with SK=%Xh/%s]: Input/output error\n", failure->key, reason.c_str()));
        finish(0);
    }
    Pacer& pacer = Pacer::get();
    const int steps = 12;
    const double seconds = leadOut ? 10 : 60;
    faultPoint("write");
    static const char spinner[] = "|/-\\";
    // The drive finishes before the last reading reaches 100%, as real ones do.
    for (int step = 0; step < steps; ++step) {
        // The last of the twelve steps prints 100 * 11 / 12, which is 91.7%.
        std::string text = format("%.1f%%", 100.0 * step / steps);
        // One backspace for each character shown, so a longer text such as "10.0%" replaces a
        // shorter one cleanly.
        err(std::string(shown.size(), '\b') + text);
        shown = text;
        for (int second = 0; second < static_cast<int>(seconds / steps); ++second) {
            pacer.wait(1);
            // The spinner replaces the last character and adds none, so the length of shown still
            // fits the next erase.
            if (pacer.waits())
                err(std::string("\b") + spinner[second % 4]);
        }
    }
    err("\n");
    // Relocating the lead-out keeps the data, so the medium is emptied only in the other case.
    if (!leadOut)
        emptyMedium(bus, medium.gen);
    // With no tracks to add, this call just marks the medium as formatted.
    recordTracks(bus, medium.gen, {}, false, false);
    finish(0);
}
