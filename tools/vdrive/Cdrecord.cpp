// cdrecord-dummy: answers and writes as wodim does on a real drive.
#include "Cdrecord.h"
#include "CdrecordText.h"
#include "Device.h"
#include "Faults.h"
#include "MediumFile.h"
#include "Pacer.h"
#include "ScsiTrace.h"
#include "State.h"
#include "Text.h"
#include "Tools.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

namespace {

// Printed on its own after a bad option. When the command line names no operation at all, run()
// joins usageMore to it.
const char* const usageLines =
    "Usage: wodim [options] track1...trackn\n"
    "\n"
    "Use\twodim -help\n"
    "to get a list of valid options.\n";

const char* const usageMore =
    "\n"
    "Use\twodim blank=help\n"
    "to get a list of valid blanking options.\n"
    "\n"
    "Use\twodim dev=b,t,l driveropts=help -checkdrive\n"
    "to get a list of drive specific options.\n"
    "\n"
    "Use\twodim dev=help\n"
    "to get a list of possible SCSI transport specifiers.\n";

}  // namespace

// Shared by openDevice() and by the two listing commands when the state holds no drive, so all
// three report a missing drive with the same text and status 255.
const char* const cdrecordCannotOpen =
    "wodim: No such file or directory. \n"
    "Cannot open SCSI driver!\n"
    "For possible targets try 'wodim --devices' or 'wodim -scanbus'.\n"
    "For possible transport specifiers try 'wodim dev=help'.\n"
    "For IDE/ATAPI devices configuration, see the file README.ATAPI.setup from\n"
    "the wodim documentation.\n";

const char* const cdrecordInvisibleTrack =
    "wodim: Cannot get next writable address for 'invisible' track.\n"
    "wodim: This means that we are checking recorded media.\n"
    "wodim: This media cannot be written in streaming mode anymore.\n"
    "wodim: If you like to write to 'preformatted' RW media, try to blank the media first.\n";

namespace {

// One accepted spelling of a blank= value. Several spellings may share a code, and the later logic
// looks at the code and not at the name.
struct BlankType {
    const char* name;
    // Goes into the second byte of the blanking command. doBlank() also uses it to choose the
    // duration and the change made to the medium: 0 and 1 empty it, 5 reopens it, 6 drops the last
    // session.
    int code;
    const char* text;
};

const BlankType blankTypes[] = {
    {"all", 0, "entire disk"},      {"disc", 0, "entire disk"},      {"disk", 0, "entire disk"},
    {"fast", 1, "PMA, TOC, pregap"}, {"minimal", 1, "PMA, TOC, pregap"}, {"track", 2, "a track"},
    {"unreserve", 3, "reserved track"}, {"trtail", 4, "tail of track"}, {"unclose", 5, "closing of last session"},
    {"session", 6, "last session"},
};

// Matches the whole name with case respected and returns null for an unknown one. run() relies on
// that null to refuse a bad blank= value before a device is opened.
const BlankType* findBlankType(const std::string& name)
{
    for (const BlankType& type : blankTypes)
        if (name == type.name)
            return &type;
    return nullptr;
}

}  // namespace

// Reads a count with an optional one-letter unit in either case. With sectorBytes 2048, "10s"
// gives 20480, "3b" gives 1536 and plain "700" stays 700 bytes. Empty, negative or non-numeric
// text returns false and leaves bytes untouched.
bool parseSize(const std::string& text, long long sectorBytes, long long& bytes)
{
    if (text.empty())
        return false;
    std::string digits = text;
    long long unit = 1;
    switch (tolower(static_cast<unsigned char>(text.back()))) {
    case 's': unit = sectorBytes; break;
    case 'b': unit = 512; break;
    case 'k': unit = 1024; break;
    case 'm': unit = mib; break;
    case 'g': unit = mib * 1024; break;
    case 'f': unit = sectorBytes; break;
    // Zero marks "no unit letter": the last character then belongs to the number and must not be
    // popped. The unit becomes 1 afterwards, so the value counts as bytes.
    default: unit = 0;
    }
    if (unit != 0)
        digits.pop_back();
    else
        unit = 1;
    long value = 0;
    if (!parseLong(digits, value) || value < 0)
        return false;
    bytes = static_cast<long long>(value) * unit;
    return true;
}

// Returns exactly width bytes, cutting longer text and filling shorter text with spaces. The
// inquiry data depends on this, since its fields are found by position.
std::string paddedField(const std::string& text, size_t width)
{
    std::string field = text.substr(0, width);
    field.resize(width, ' ');
    return field;
}

std::string msfText(long lba)
{
    int m = 0, s = 0, f = 0;
    lbaToMsf(lba, m, s, f);
    return format("%02d:%02d/%02d", m, s, f);
}

// Handles one option with its dashes already removed. Drive-wide settings go into opt_, while
// track settings go into next, which parse() copies into the tracks that follow. Returns false for
// an unknown key or a malformed number, which parse() reports as a bad option.
bool Cdrecord::applyOption(const std::string& key, const std::string& value, bool hasValue, TrackArgs& next)
{
    struct Flag {
        const char* name;
        bool Options::*field;
    };
    static const Flag flags[] = {
        {"dummy", &Options::dummy}, {"multi", &Options::multi},   {"force", &Options::force},
        {"overburn", &Options::overburn}, {"eject", &Options::eject}, {"load", &Options::load},
        {"lock", &Options::load},   {"inq", &Options::inq},       {"atip", &Options::atip},
        {"toc", &Options::toc},     {"msinfo", &Options::msinfo}, {"scanbus", &Options::scanbus},
        {"devices", &Options::devices}, {"version", &Options::version}, {"help", &Options::help},
        {"fix", &Options::fix},     {"silent", &Options::silent}, {"s", &Options::silent},
    };
    // Unlike Flag, this carries the value to store, because pairs such as -pad and -nopad write
    // opposite values to one field. The later of the two on the command line wins.
    struct TrackFlag {
        const char* name;
        bool TrackArgs::*field;
        bool value;
    };
    static const TrackFlag trackFlags[] = {
        {"audio", &TrackArgs::audio, true},   {"data", &TrackArgs::audio, false},   {"pad", &TrackArgs::pad, true},
        {"nopad", &TrackArgs::pad, false},    {"swab", &TrackArgs::swab, true},     {"isosize", &TrackArgs::isosize, true},
        {"preemp", &TrackArgs::preemp, true}, {"nopreemp", &TrackArgs::preemp, false}, {"copy", &TrackArgs::copy, true},
        {"nocopy", &TrackArgs::copy, false},  {"scms", &TrackArgs::scms, true},     {"shorttrack", &TrackArgs::shorttrack, true},
        {"noshorttrack", &TrackArgs::shorttrack, false}, {"xa", &TrackArgs::xa, true}, {"xa1", &TrackArgs::xa, true},
        {"mode2", &TrackArgs::xa, true},      {"xa2", &TrackArgs::xa, true},        {"xamix", &TrackArgs::xa, true},
    };
    // Options that exist and change nothing the virtual drive models.
    static const char* const ignoredFlags[] = {"checkdrive", "prcap", "reset", "abort", "ignsize", "useinfo",
                                              "setdropts", "nofix", "waiti", "immed", "text", "noclose",
                                              "format", "packet", "cdi", "clone"};
    static const char* const ignoredValues[] = {"driver", "driveropts", "timeout", "debug", "kdebug", "kd", "ts",
                                               "pregap", "defpregap", "minbuf", "msifile", "mcn", "isrc", "index",
                                               "cuefile", "textfile", "formattype", "pktsize", "xd"};
    // A key without "=" is looked up among the flags alone and a key with "=" among the valued
    // options alone. So "-dummy=1" and a bare "-speed" are both refused.
    if (!hasValue) {
        for (const Flag& flag : flags)
            if (key == flag.name) {
                opt_.*flag.field = true;
                return true;
            }
        for (const TrackFlag& flag : trackFlags)
            if (key == flag.name) {
                next.*flag.field = flag.value;
                return true;
            }
        if (key == "tao" || key == "dao" || key == "sao" || key == "raw" || key == "raw96r" || key == "raw96p" ||
            key == "raw16") {
            // The stored name is the one used for the write mode from here on, so -dao and -sao
            // become the same mode. If several mode options are given, the last one stays.
            static const std::pair<const char*, const char*> modes[] = {
                {"tao", "TAO"}, {"dao", "SAO"}, {"sao", "SAO"}, {"raw", "RAW/R96R"},
                {"raw96r", "RAW/R96R"}, {"raw96p", "RAW/R96P"}, {"raw16", "RAW/R16"}};
            for (const auto& [name, mode] : modes)
                if (key == name)
                    opt_.mode = mode;
            return true;
        }
        // A run of the letter v adds its length, so "-vvv" raises the level by 3 and "-v -v" by 2.
        // An argument of nothing but dashes, such as "--", leaves an empty key, which is accepted
        // here and adds 0.
        if (key.find_first_not_of('v') == std::string::npos || key == "verbose") {
            opt_.verbose += key == "verbose" ? 1 : static_cast<int>(key.size());
            return true;
        }
        // Capital V counts separately: it raises the level handed to ScsiTrace, while small v
        // controls the informational text of the commands.
        if (key.find_first_not_of('V') == std::string::npos || key == "Verbose") {
            opt_.scsiVerbose += key == "Verbose" ? 1 : static_cast<int>(key.size());
            return true;
        }
        if (key == "d" || key == "x")
            return true;
        for (const char* name : ignoredFlags)
            if (key == name)
                return true;
        return false;
    }
    long number = 0;
    if (key == "dev") {
        opt_.dev = value;
        return true;
    }
    // The comma expression stores the number and yields true in one step. Zero and negative speeds
    // are accepted, and effectiveSpeed() then takes them as "use the drive's maximum".
    if (key == "speed")
        return parseLong(value, number) ? (opt_.speed = static_cast<int>(number), true) : false;
    // Negative values are refused because countdown() reads a negative gracetime as "not given"
    // and falls back to 4 seconds.
    if (key == "gracetime")
        return parseLong(value, number) && number >= 0 ? (opt_.gracetime = static_cast<int>(number), true) : false;
    if (key == "blank") {
        opt_.blank = value;
        return true;
    }
    if (key == "fs")
        return parseSize(value, dataBlockBytes, opt_.fifo);
    // The sector unit depends on the track type known at this moment, so -audio has to come before
    // tsize= for an "s" suffix to count audio sectors. An .wav ending comes too late to matter, as
    // parse() looks at it only when it reaches the path.
    if (key == "tsize")
        return parseSize(value, next.audio ? cdSectorBytes : dataBlockBytes, next.tsize);
    if (key == "padsize")
        return parseSize(value, dataBlockBytes, next.padsize);
    for (const char* name : ignoredValues)
        if (key == name)
            return true;
    return false;
}

// Walks the arguments from left to right with one running set of track settings. Options change
// that set, and a path takes a copy of it, so an option affects the tracks after it and not those
// before. Stops at the first bad option.
bool Cdrecord::parse(int argc, char** argv)
{
    TrackArgs next;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // A track is a lone "-" or an argument with neither a leading dash nor an "=". That is how
        // "dev=0,0,0" is read as an option without a dash, and it also means a path containing "="
        // is taken for an option.
        if (arg == "-" || (!arg.empty() && arg[0] != '-' && arg.find('=') == std::string::npos)) {
            TrackArgs track = next;
            track.path = arg;
            if (!track.audio && arg != "-") {
                // Files named .wav or .au are audio unless -data says otherwise.
                std::string name = lower(arg);
                // An audio value of false may be the default or the result of -data, so the
                // earlier arguments are searched to tell the two apart.
                bool dataGiven = false;
                for (int j = 1; j < i; ++j)
                    if (std::string(argv[j]) == "-data")
                        dataGiven = true;
                if (!dataGiven && (endsWith(name, ".wav") || endsWith(name, ".au")))
                    track.audio = true;
            }
            opt_.tracks.push_back(track);
            // Sizes and -isosize belong to one track only.
            next.tsize = -1;
            next.padsize = 0;
            next.isosize = false;
            continue;
        }
        std::string body = arg;
        // Strips all leading dashes, so "dev=x", "-dev=x" and "--dev=x" give the same key.
        while (!body.empty() && body[0] == '-')
            body.erase(0, 1);
        size_t eq = body.find('=');
        std::string key = eq == std::string::npos ? body : body.substr(0, eq);
        std::string value = eq == std::string::npos ? "" : body.substr(eq + 1);
        if (!applyOption(key, value, eq != std::string::npos, next)) {
            err(format("wodim: Bad Option: %s.\n", arg.c_str()));
            err(usageLines);
            return false;
        }
    }
    return true;
}

// Chooses one operation when several were asked for; the order of the tests is the priority.
// Tracks come before load and eject, so -eject with tracks is a write, while blank= comes before
// tracks and leads run() to refuse the mix. An empty result means nothing was asked for.
std::string Cdrecord::operation() const
{
    if (opt_.inq)
        return "inq";
    if (opt_.msinfo)
        return "msinfo";
    if (opt_.toc)
        return "toc";
    if (opt_.atip)
        return "atip";
    if (!opt_.blank.empty())
        return "blank";
    if (!opt_.tracks.empty())
        return "write";
    if (opt_.load)
        return "load";
    if (opt_.eject)
        return "eject";
    if (opt_.fix)
        return "fix";
    return "";
}

// Finds the drive by dev=, or takes the first writer when none was named, and fills drive_, bus_
// and trace_. The operations use these members, so run() calls this before any of them and stops
// if it fails.
bool Cdrecord::openDevice()
{
    State state = readState();
    Drive* drive = nullptr;
    if (opt_.dev.empty()) {
        err("wodim: Device was not specified. Trying to find an appropriate drive...\n");
        for (Drive& candidate : state.drives)
            if (candidate.writer && !drive)
                drive = &candidate;
        deviceShown_ = drive ? state.deviceName(*drive) : "";
    } else {
        drive = state.find(opt_.dev);
        deviceShown_ = opt_.dev;
    }
    // Set before the fault point below, so the invocation already carries the drive's bus when
    // that point is reached.
    if (drive)
        invocation().bus = drive->bus;
    faultPoint("start");
    if (opt_.verbose > 0) {
        err(format("scsidev: '%s'\n", deviceShown_.c_str()));
        // A name that can be read as a bus address is shown with its three numbers. Any other
        // name, or a drive that was not found, is shown as a device name with -2 in each place.
        if (drive && !normaliseBus(deviceShown_).empty())
            err(format("scsibus: %d target: %d lun: %d\n", drive->busNumber(), drive->target(), drive->lun()));
        else
            err(format("devname: '%s'\nscsibus: -2 target: -2 lun: -2\n", deviceShown_.c_str()));
    }
    // Tested after the verbose lines, so those appear even when the drive cannot be opened.
    if (!drive || deviceUnavailable()) {
        err(cdrecordCannotOpen);
        return false;
    }
    // The pointer leads into the local state, which ends with this function, so the drive is
    // copied. drive_ is therefore a snapshot good for fixed facts such as model and speed; tray
    // and medium have to be read anew through bus_.
    drive_ = *drive;
    bus_ = drive->bus;
    trace_ = std::make_unique<ScsiTrace>(drive_, opt_.scsiVerbose, opt_.silent);
    if (opt_.verbose > 0)
        err("Linux sg driver version: 3.5.27\nWodim version: 1.1.11\nSCSI buffer size: 64512\n");
    return true;
}

// Sends a readiness probe and then the inquiry, and prints the drive's identity. silentProbe goes
// to the trace with the probe, since a drive without a disc may answer it with a sense that does
// not stop the inquiry.
void Cdrecord::inquiry(bool silentProbe)
{
    trace_->command(scsiCommand(0x00), testUnitReady(bus_), silentProbe);
    std::string vendor = paddedField(drive_.vendor, 8);
    std::string model = paddedField(drive_.model, 16);
    std::string revision = paddedField(drive_.revision, 4);
    // The length 8 is needed because the header contains zero bytes; without it the string would
    // end at the first one. With the padded fields the data is always 8 + 8 + 16 + 4 = 36 bytes.
    std::string raw = std::string("\x05\x80\x00\x32\x5B\x00\x00\x00", 8) + vendor + model + revision;
    std::string hex;
    std::string printable;
    // The loop variable is unsigned so that a byte such as 0x80 prints as "80" and is not
    // sign-extended where char is signed.
    for (unsigned char c : raw) {
        hex += format(" %02X", c);
        printable += (c >= 32 && c < 127) ? static_cast<char>(c) : '.';
    }
    trace_->command(scsiCommand(0x12), std::nullopt, false, "Inquiry Data   :" + hex);
    std::string block;
    if (opt_.scsiVerbose > 0)
        block += "Inquiry Data   : " + printable + "\n";
    block += "Device type    : Removable CD-ROM\n";
    block += "Version        : 0\n";
    block += "Response Format: 2\n";
    block += "Capabilities   : \n";
    block += "Vendor_info    : '" + vendor + "'\n";
    block += "Identification : '" + model + "'\n";
    block += "Revision       : '" + revision + "'\n";
    const char* kind = drive_.writer ? (drive_.dvd ? "Generic mmc2 DVD-R/DVD-RW." : "Generic mmc CD-RW.")
                                     : (drive_.dvd ? "Generic mmc2 DVD-ROM." : "Generic mmc CD-ROM.");
    block += std::string("Device seems to be: ") + kind + "\n";
    out(block);
}

// Lists the profiles the drive supports and marks the one matching the medium's type. The medium
// is read from the current state, and an open or empty tray leaves the name empty, which matches
// no profile.
void Cdrecord::printProfiles() const
{
    struct Profile {
        int code;
        const char* name;
    };
    static const Profile dvdWriter[] = {{0x1B, "DVD+R"}, {0x1A, "DVD+RW"}, {0x10, "DVD-ROM"},
                                        {0x0A, "CD-RW"}, {0x09, "CD-R"},   {0x08, "CD-ROM"}};
    std::optional<Drive> drive = currentDrive(bus_);
    std::string current = drive && drive->medium && !drive->trayOpen ? drive->medium->type : "";
    std::string text;
    for (const Profile& p : dvdWriter) {
        // Codes from 0x10 up need a DVD drive, and the recordable types need a writer. A CD writer
        // thus keeps 0x0A, 0x09 and 0x08, while a DVD reader keeps 0x10 and 0x08.
        if ((!drive_.dvd && p.code >= 0x10) || (!drive_.writer && (p.code == 0x09 || p.code == 0x0A || p.code >= 0x1A)))
            continue;
        // Put in front of the text gathered so far, so the current profile heads the list wherever
        // its row stands in the table.
        if (current == p.name)
            text = format("Current: 0x%04X (%s)\n", p.code, p.name) + text;
        text += format("Profile: 0x%04X (%s) %s\n", p.code, p.name, current == p.name ? "(current)" : "");
    }
    out(text);
}

// The drive decides first and then the medium: a reader gets the CD-ROM driver whatever it holds.
// A writer with no medium is described with the CD driver.
void Cdrecord::printDriver(const std::optional<Medium>& medium) const
{
    if (!drive_.writer) {
        out("Using generic SCSI-3/mmc   CD-ROM driver (mmc_cd).\n");
        return;
    }
    if (medium && medium->isDvd())
        out("Using generic SCSI-3/mmc DVD-R(W) driver (mmc_mdvd).\n"
            "Driver flags   : SWABAUDIO BURNFREE \n"
            "Supported modes: PACKET SAO\n");
    else
        out("Using generic SCSI-3/mmc   CD-R/CD-RW driver (mmc_cdr).\n"
            "Driver flags   : MMC-3 SWABAUDIO BURNFREE \n"
            "Supported modes: TAO PACKET SAO SAO/R96P SAO/R96R RAW/R16 RAW/R96P RAW/R96R\n");
}

// Only CDs get ATIP text; for a DVD there is at most a hint, and that needs -v. The lead-out shown
// is the medium's capacity, so it agrees with the space the virtual disc offers.
void Cdrecord::printAtip(const Medium& medium) const
{
    if (medium.isDvd()) {
        if (opt_.verbose > 0)
            out("HINT: use dvd+rw-mediainfo from dvd+rw-tools for information extraction.\n");
        return;
    }
    std::string text = "ATIP info from disk:\n";
    long leadIn = medium.erasable() ? -11076 : -11849;
    if (medium.erasable()) {
        // Above 4x a rewritable disc counts as high speed, which changes both its sub type and the
        // low end of its speed range: a 10x disc shows 4 to 10, a 4x disc 1 to 4.
        bool highSpeed = medium.speed > 4;
        text += "  Indicated writing power: 3\n";
        text += "  Reference speed: 2\n";
        text += "  Is unrestricted\n";
        text += "  Is erasable\n";
        text += highSpeed ? "  Disk sub type: High speed Rewritable (CAV) media (1)\n"
                          : "  Disk sub type: Normal Rewritable (CLV) media (0)\n";
        text += format("  ATIP start of lead in:  %ld (%s)\n", leadIn, msfText(leadIn).c_str());
        text += format("  ATIP start of lead out: %ld (%s)\n", medium.capacity, msfText(medium.capacity).c_str());
        text += format("  1T speed low:  %d 1T speed high: %d\n", highSpeed ? 4 : 1, medium.speed);
        text += "  power mult factor: 2 3\n";
        text += "  recommended erase/write power: 4\n";
        text += "  A1 values: 24 26 C0\n";
        text += "Disk type:    Phase change\n";
        text += "Manuf. index: 11\n";
        text += "Manufacturer: Virtual Media Rewritables Ltd.\n";
    } else {
        text += "  Indicated writing power: 5\n";
        text += "  Is unrestricted\n";
        text += "  Is not erasable\n";
        text += "  Disk sub type: Medium Type A, low Beta category (A-) (2)\n";
        text += format("  ATIP start of lead in:  %ld (%s)\n", leadIn, msfText(leadIn).c_str());
        text += format("  ATIP start of lead out: %ld (%s)\n", medium.capacity, msfText(medium.capacity).c_str());
        text += "Disk type:    Long strategy type (Cyanine, AZO or similar)\n";
        text += "Manuf. index: 25\n";
        text += "Manufacturer: Virtual Media Recordables Ltd.\n";
    }
    out(text);
}

// Reads the state afresh, so it sees a tray moved or a disc changed since openDevice(). An open
// tray counts as no medium, even if a disc lies in it.
std::optional<Medium> Cdrecord::mediumNow()
{
    std::optional<Drive> drive = currentDrive(bus_);
    if (!drive || drive->trayOpen || !drive->medium)
        return std::nullopt;
    return drive->medium;
}

// wodim closes an open tray first, then waits up to a minute for the drive
// to become ready; only the final failure is printed without -V.
bool Cdrecord::waitReady()
{
    std::optional<Drive> drive = currentDrive(bus_);
    if (drive && drive->trayOpen) {
        ScsiCommand load = scsiCommand(0x1B);
        // The answer to the load command is traced but does not decide anything; the tray is
        // closed either way and the polls below settle the outcome.
        trace_->command(load, senseFault(0x1B), true);
        loadTray(bus_);
    }
    for (int attempt = 0; attempt < 60; ++attempt) {
        std::optional<Sense> sense = testUnitReady(bus_);
        // This sense means the drive is still becoming ready and is the one case worth another
        // try. It is traced as silent, so a disc that needs three polls to spin up prints no
        // errors for them. Any other sense ends the wait at once.
        bool becoming = sense && sense->asc == 0x04 && sense->ascq == 0x01;
        trace_->command(scsiCommand(0x00), sense, becoming);
        if (!sense)
            return true;
        if (!becoming)
            break;
        Pacer::get().wait(1);
    }
    err("wodim: No disk / Wrong disk!\n");
    return false;
}

// Takes the lowest of the requested speed, the drive's limit and the medium's limit, but at least
// 1, since callers divide by it. With speed=52, a 48x drive and a 24x disc the result is 24. A
// medium speed of 0 sets no limit.
double Cdrecord::effectiveSpeed(const Medium& medium) const
{
    int driveMax = medium.isDvd() ? drive_.dvdSpeed : drive_.speed;
    int speed = opt_.speed > 0 ? opt_.speed : driveMax;
    speed = std::min({speed, driveMax, medium.speed > 0 ? medium.speed : driveMax});
    return std::max(speed, 1);
}

std::string Cdrecord::writeWord() const { return opt_.dummy ? "dummy" : "real"; }

// Waits the grace time one second at a time, rewriting the number in place. A grace of 0 prints
// the line and starts without waiting.
void Cdrecord::countdown(const std::string& word) const
{
    int grace = opt_.gracetime >= 0 ? opt_.gracetime : 4;
    out(format("Last chance to quit, starting %s write in %4d seconds.", word.c_str(), grace));
    for (int left = grace - 1; left >= 0; --left) {
        Pacer::get().wait(1);
        // "%4d seconds." is 4 + 9 = 13 characters, so 13 backspaces return to the start of the
        // number. Changing that text means changing this count.
        out(std::string(13, '\b') + format("%4d seconds.", left));
    }
    out(" Operation starts.\n");
}

// Lists eight targets for each bus, with "*" for an empty one. It works from the state alone and
// needs no open device.
int Cdrecord::doScanbus()
{
    State state = readState();
    if (state.drives.empty()) {
        err(cdrecordCannotOpen);
        return 255;
    }
    std::string text;
    int lastBus = -1;
    for (size_t i = 0; i < state.drives.size(); ++i) {
        int bus = state.drives[i].busNumber();
        // Skips a bus just printed, which relies on the drives of one bus standing next to each
        // other in the state.
        if (bus == lastBus)
            continue;
        lastBus = bus;
        text += format("scsibus%d:\n", bus);
        for (int target = 0; target < 8; ++target) {
            bool listed = false;
            for (const Drive& d : state.drives) {
                if (d.busNumber() != bus || d.target() != target)
                    continue;
                listed = true;
                // The column number is bus * 100 + target, so target 2 on bus 1 shows as 102. An
                // address of 8 or more characters already fills its tab column and is followed by
                // a space, keeping the numbers aligned.
                text += format("\t%s%c%3d) '%s' '%s' '%s' Removable CD-ROM\n", d.bus.c_str(), d.bus.size() >= 8 ? ' ' : '\t',
                               bus * 100 + target, paddedField(d.vendor, 8).c_str(), paddedField(d.model, 16).c_str(),
                               paddedField(d.revision, 4).c_str());
            }
            if (!listed) {
                std::string id = format("%d,%d,0", bus, target);
                text += format("\t%s%c%3d) *\n", id.c_str(), id.size() >= 8 ? ' ' : '\t', bus * 100 + target);
            }
        }
    }
    out(text);
    return 0;
}

int Cdrecord::doDevices()
{
    State state = readState();
    if (state.drives.empty()) {
        err(cdrecordCannotOpen);
        return 255;
    }
    std::string dashes(73, '-');
    std::string text = format("wodim: Overview of accessible drives (%zu found) :\n", state.drives.size()) + dashes + "\n";
    for (size_t i = 0; i < state.drives.size(); ++i) {
        const Drive& d = state.drives[i];
        text += format("%2zu  dev='%s'\trwrw-- : '%s' '%s'\n", i, state.deviceName(d).c_str(), trim(d.vendor).c_str(),
                       trim(d.model).c_str());
    }
    out(text + dashes + "\n");
    // The number of drives found becomes the exit status, so a successful listing of two drives
    // ends with 2. Only the empty case returns 255.
    return static_cast<int>(state.drives.size());
}

int Cdrecord::doInquiry()
{
    inquiry(true);
    return 0;
}

// Serves both -load and -eject. When both are given, -load wins in the command bytes as well as in
// the tray movement.
int Cdrecord::doTray()
{
    inquiry(true);
    if (opt_.verbose > 0)
        printProfiles();
    ScsiCommand cmd = scsiCommand(0x1B);
    if (opt_.eject && !opt_.load)
        cmd.cdb = "1B 00 00 00 02 00";
    // The command is answered before the state changes, so a failure leaves the tray where it was.
    std::optional<Sense> failure = trace_->command(cmd, senseFault(0x1B));
    if (failure)
        return 255;
    if (opt_.load)
        loadTray(bus_);
    else
        openTray(bus_);
    return 0;
}

int Cdrecord::doAtip()
{
    inquiry(true);
    if (opt_.verbose > 0)
        printProfiles();
    // Closed before the driver is chosen, because mediumNow() reports nothing for an open tray and
    // a DVD would then be described with the CD driver.
    loadTray(bus_);
    printDriver(mediumNow());
    if (!waitReady())
        return 255;
    std::optional<Medium> medium = mediumNow();
    if (opt_.verbose > 0)
        out("Drive buf size : 2097152 = 2048 KB\nCurrent Secsize: 2048\n");
    if (medium)
        printAtip(*medium);
    return 0;
}

int Cdrecord::doToc()
{
    inquiry(true);
    if (opt_.verbose > 0)
        printProfiles();
    // An open tray is not closed until waitReady(), so in that case the driver text is the one for
    // a drive without a medium.
    printDriver(mediumNow());
    if (!waitReady())
        return 255;
    std::optional<Medium> medium = mediumNow();
    std::optional<Sense> failure = senseFault(0x43);
    // A missing or blank medium is turned into a sense here, so the early return comes before the
    // tracks are used. An injected fault takes precedence over it.
    if (!failure && (!medium || medium->blank()))
        failure = makeSense(5, 0x24, 0x00);
    ScsiCommand cmd = scsiCommand(0x43);
    if (trace_->command(cmd, failure)) {
        err("wodim: Cannot read TOC header\nwodim: Cannot read TOC/PMA\n");
        // An unreadable table of contents still gives status 0; the error text is what tells a
        // caller about it.
        return 0;
    }
    const std::vector<Track>& tracks = medium->tracks;
    std::string text = format("first: %d last %d\n", tracks.front().number, tracks.back().number);
    // Formats one row, for tracks and lead-out alike. The figure in parentheses is the address in
    // 512-byte blocks, four to a 2048-byte sector, so lba 100 shows 400. Control is 4 for data, 1
    // for audio with pre-emphasis and 0 for other audio; audio has mode -1.
    auto line = [](const std::string& label, long lba, const Track& t) {
        int m = 0, s = 0, f = 0;
        lbaToMsf(lba, m, s, f);
        return format("track:%s lba: %9ld (%9ld) %02d:%02d:%02d adr: 1 control: %X mode: %d\n", label.c_str(), lba,
                      lba * 4, m, s, f, t.audio ? (t.preemp ? 1 : 0) : 4, t.audio ? -1 : t.mode);
    };
    for (const Track& t : tracks)
        text += line(format(" %3d", t.number), t.start, t);
    // The lead-out has no track of its own and borrows control and mode from the last one.
    text += line("lout", medium->leadOut(), tracks.back());
    out(text);
    return 0;
}

// Prints the start of the last session and the next writable address, the pair that mkisofs takes
// with -C. It skips the inquiry, so that output holds just those numbers.
int Cdrecord::doMsinfo()
{
    if (!waitReady())
        return 255;
    std::optional<Medium> medium = mediumNow();
    std::optional<Sense> tocFailure = senseFault(0x43);
    if (tocFailure) {
        trace_->command(scsiCommand(0x43), tocFailure);
        err("wodim: Cannot read session offset\n");
        return 0;
    }
    // Both faults are asked for before the condition; inside it, a closed disc would end the test
    // early and they would not be asked for at all.
    std::optional<Sense> trackFailure = senseFault(0x52);
    bool firstWritable = takeFault("first-writable").has_value();
    if (medium->closed || trackFailure || firstWritable) {
        // A closed disc or a "first-writable" fault brings no sense of its own, so a general
        // refusal is filled in for the trace.
        if (!trackFailure)
            trackFailure = makeSense(5, 0x24, 0x00);
        err(format("Speed set to %d KB/s\n", static_cast<int>(effectiveSpeed(*medium) * (medium->isDvd() ? 1385 : 176.4))));
        err("wodim: Drive needs to reload the media to return to proper status.\n");
        openTray(bus_);
        loadTray(bus_);
        trace_->command(scsiCommand(0x52), trackFailure);
        err(cdrecordInvisibleTrack);
        err("wodim: Cannot read first writable address\n");
        return 0;
    }
    // A blank disc has no earlier session to continue from, so both numbers are 0.
    if (medium->blank())
        out("0,0\n");
    else
        out(format("%ld,%ld\n", medium->lastSessionStart(), medium->nextWritable()));
    return 0;
}

// Runs through the same steps for a real and a dummy blanking, including the wait; -dummy leaves
// out just the change to the medium.
int Cdrecord::doBlank()
{
    // Not null here, because run() has already refused names that findBlankType() does not know.
    const BlankType* type = findBlankType(opt_.blank);
    inquiry(true);
    if (opt_.verbose > 0)
        printProfiles();
    loadTray(bus_);
    printDriver(mediumNow());
    if (!drive_.writer) {
        err("wodim: Sorry, no CD/DVD-Recorder or unsupported CD/DVD-Recorder found on this target.\n");
        return 255;
    }
    if (!waitReady())
        return 255;
    // A copy taken before the long wait. Its gen is used afterwards to recognise the same disc.
    Medium medium = *mediumNow();
    double speed = effectiveSpeed(medium);
    if (opt_.verbose > 0) {
        out("Current Secsize: 2048\n");
        printAtip(medium);
    }
    // Converts the speed factor to KB/s, with 1385 per step for DVD and 176.4 for CD. Speed 4 on a
    // CD gives 705 after the fraction is cut.
    err(format("Speed set to %d KB/s\n", static_cast<int>(speed * (medium.isDvd() ? 1385 : 176.4))));
    out(format("Starting to write CD/DVD at speed %5.1f in %s%s BLANK mode for single session.\n", speed,
               writeWord().c_str(), opt_.force ? " force" : ""));
    countdown(writeWord());
    if (opt_.verbose > 0)
        out("Performing OPC...\n");
    ScsiCommand cmd = scsiCommand(0xA1);
    cmd.cdb = format("A1 %02X 00 00 00 00 00 00 00 00 00 00", type->code);
    std::optional<Sense> failure = senseFault(0xA1);
    // Only CD-RW can be blanked. DVD+RW and the remaining types are refused with different senses,
    // and an injected fault is kept if there is one.
    if (!failure && medium.type != "CD-RW")
        failure = medium.type == "DVD+RW" ? makeSense(5, 0x20, 0x00) : makeSense(5, 0x30, 0x05);
    if (failure) {
        trace_->command(cmd, failure);
        err("wodim: Cannot blank disk, aborting.\n");
        if (type->code != 0)
            err("wodim: Some drives do not support all blank types.\nwodim: Try again with wodim blank=all.\n");
        return 255;
    }
    if (opt_.verbose > 0)
        out(format("Blanking %s\n", type->text));
    // Blanking the whole disc takes as long as covering its full capacity; the other types take a
    // fixed amount of work divided by the speed. At speed 4 that is 200 / 4 = 50 seconds.
    double seconds = type->code == 0 ? cdSeconds(medium.capacity, speed) : 200.0 / speed;
    Pacer::get().wait(seconds);
    // Traced after the wait, so the command is seen to complete when the blanking time has passed.
    trace_->command(cmd, std::nullopt);
    if (!opt_.dummy) {
        if (type->code <= 1) {
            emptyMedium(bus_, medium.gen);
        } else if (type->code == 5 || type->code == 6) {
            withState([&](State& state) {
                Drive* d = state.find(bus_);
                // The disc may have been removed or exchanged during the wait. A different gen
                // means it is another disc, and the function returns before touching it.
                if (!d || !d->medium || d->medium->gen != medium.gen)
                    return false;
                Medium& m = *d->medium;
                // Taken before tracks are erased, since the count is needed to pick out the last
                // session. With two sessions, tracks marked 2 go and those marked 1 stay.
                int last = m.sessionCount();
                if (type->code == 6)
                    m.tracks.erase(std::remove_if(m.tracks.begin(), m.tracks.end(),
                                                  [last](const Track& t) { return t.session == last; }),
                                   m.tracks.end());
                // Applies to both types: "unclose" keeps all tracks and only makes the disc
                // appendable again, while "session" has removed the last ones first.
                m.closed = false;
                return true;
            });
        }
    }
    if (opt_.verbose > 0) {
        long ms = static_cast<long>(seconds * 1000);
        out(format("Blanking time: %4ld.%03lds\n", ms / 1000, ms % 1000));
    }
    if (opt_.eject)
        openTray(bus_);
    return 0;
}

// What one track of the command line will put on the disc.
int Cdrecord::run(int argc, char** argv)
{
    // Settles the requests that need no drive first, then opens the device and hands over to one
    // operation. The tool name is set before parsing, so it is on record even if the options are
    // bad.
    invocation().tool = "cdrecord";
    if (!parse(argc, argv))
        return 255;
    if (opt_.version) {
        // These early answers return before openDevice(), where the start fault point normally
        // lies, so each sets its op and passes that point itself.
        invocation().op = "version";
        faultPoint("start");
        err("Cdrecord-yelling-line-to-tell-frontends-to-use-it-like-version 2.01.01a03-dvd \n"
            "Wodim 1.1.11\n"
            "Copyright (C) 2006 Cdrkit suite contributors\n"
            "Based on works from Joerg Schilling, Copyright (C) 1995-2006, J. Schilling\n");
        return 0;
    }
    if (opt_.help) {
        invocation().op = "help";
        faultPoint("start");
        err(cdrecordHelpText);
        return 0;
    }
    // Has to come before the check of the blanking type, which would refuse "help" as an unknown
    // name.
    if (opt_.blank == "help") {
        invocation().op = "blank";
        faultPoint("start");
        err(cdrecordBlankHelpText);
        return 0;
    }
    if (!opt_.blank.empty() && !findBlankType(opt_.blank)) {
        err(format("Illegal blanking type '%s'.\n", opt_.blank.c_str()));
        err(cdrecordBlankHelpText);
        return 255;
    }
    if (opt_.scanbus || opt_.devices) {
        invocation().op = opt_.scanbus ? "scanbus" : "devices";
        faultPoint("start");
        if (opt_.verbose > 0)
            err("Linux sg driver version: 3.5.27\nWodim version: 1.1.11\nSCSI buffer size: 64512\n");
        // With both options given, -scanbus wins, in the recorded op as well as here.
        return opt_.scanbus ? doScanbus() : doDevices();
    }
    std::string op = operation();
    invocation().op = op;
    if (op.empty()) {
        err("wodim: No tracks specified. Need at least one.\n");
        err(std::string(usageLines) + usageMore);
        return 255;
    }
    // Tracks make sense only for a write. Since operation() prefers blank= and the query options
    // to tracks, mixing them is caught here before the drive is touched.
    if (op != "write" && op != "eject" && !opt_.tracks.empty()) {
        err("wodim: No tracks allowed with -load, -lock, -setdropts, -msinfo, -toc, -atip, -fix,\n"
            "wodim: -version, -checkdrive, -prcap, -inq, -scanbus, --devices, -reset and -abort options.\n");
        return 255;
    }
    // Left out for msinfo, whose output should be just the two numbers even with -v.
    if (opt_.verbose > 0 && op != "msinfo")
        out("TOC Type: 1 = CD-ROM\n");
    if (!openDevice())
        return 255;
    if (op == "inq")
        return doInquiry();
    if (op == "msinfo")
        return doMsinfo();
    if (op == "load" || op == "eject")
        return doTray();
    if (op == "atip")
        return doAtip();
    if (op == "toc")
        return doToc();
    if (op == "blank")
        return doBlank();
    // Fixing changes nothing on the medium: it identifies the drive and succeeds if a disc becomes
    // ready.
    if (op == "fix") {
        inquiry(true);
        return waitReady() ? 0 : 255;
    }
    return doWrite();
}

int cdrecordMain(int argc, char** argv)
{
    Cdrecord cdrecord;
    // The status from run() leaves through finish() and not through a return, so it should stay
    // the last step here.
    finish(cdrecord.run(argc, argv));
}

