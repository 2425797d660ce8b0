// cdrdao-dummy: copies the medium of a reader onto the medium of a writer as
// cdrdao does ("copy"), and answers "scanbus", "disk-info" and "msinfo".
// Everything goes to standard error, as with the real tool.
#include "Device.h"
#include "Faults.h"
#include "MediumFile.h"
#include "Pacer.h"
#include "State.h"
#include "Text.h"
#include "Tools.h"

#include <algorithm>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Printed before the arguments are looked at, so it also precedes usage and option errors.
const char* const banner = "Cdrdao version 1.2.4 - (C) Andreas Mueller <andreas@daneb.de>\n";

// Shown when there is no command or an unknown one. The list is longer than what cdrdaoMain
// carries out: "show-toc", for example, ends as an illegal command.
const char* const usage =
    "\n"
    "Usage: cdrdao <command> [options] [toc-file]\n"
    "command:\n"
    "  show-toc   - prints out toc and exits\n"
    "  toc-info   - prints out short toc-file summary\n"
    "  toc-size   - prints total number of blocks for toc\n"
    "  read-toc   - create toc file from audio CD\n"
    "  read-cd    - create toc and rip audio data from CD\n"
    "  read-cddb  - contact CDDB server and add data as CD-TEXT to toc-file\n"
    "  show-data  - prints out audio data and exits\n"
    "  read-test  - reads all audio files and exits\n"
    "  disk-info  - shows information about inserted medium\n"
    "  discid     - prints out CDDB information\n"
    "  msinfo     - shows multi session info, output is suited for scripts\n"
    "  drive-info - shows drive information\n"
    "  unlock     - unlock drive after failed writing\n"
    "  blank      - blank a CD-RW\n"
    "  scanbus    - scan for devices\n"
    "  simulate   - shortcut for 'write --simulate'\n"
    "  write      - writes CD\n"
    "  copy       - copies CD\n"
    "\n"
    "\n"
    " Try 'cdrdao <command> -h' to get a list of available options\n"
    "\n";

// Filled by cdrdaoMain and read by the commands. An empty source makes copy stop with an error;
// speed 0 means that no speed was asked for, and the writer's own is used.
struct Options {
    std::string command;
    std::string device = "/dev/cdrecorder";
    std::string source;
    std::string driver = "generic-mmc";
    std::string sourceDriver = "generic-mmc";
    // When empty, copy uses "cddata.bin". The name appears in messages; no image is written under
    // it.
    std::string datafile;
    int speed = 0;
    bool simulate = false;
    bool noPause = false;
    bool onTheFly = false;
    bool multi = false;
    bool eject = false;
    bool overburn = false;
};

// Every name other than "generic-mmc-raw" gets the plain text, so an unknown driver is not
// refused.
std::string driverName(const std::string& driver)
{
    return driver == "generic-mmc-raw" ? "Generic SCSI-3/MMC (raw writing) - Version 2.0"
                                       : "Generic SCSI-3/MMC - Version 2.0";
}

// Opens a drive as cdrdao does: the banner line for it, then waiting for it
// to become ready. Returns the drive, or nothing after printing the errors.
std::optional<Drive> setupDevice(const std::string& name, const std::string& driver, bool source)
{
    State state = readState();
    Drive* found = state.find(name);
    // A name that is not in the state and a drive that deviceUnavailable() reports as gone give
    // the same messages.
    if (!found || deviceUnavailable()) {
        err(format("ERROR: Unable to open SCSI device %s: No such file or directory.\n", name.c_str()));
        err(format(source ? "ERROR: Cannot setup source device %s.\n" : "ERROR: Cannot setup device %s.\n", name.c_str()));
        return std::nullopt;
    }
    // The bus is the key for the calls below. The drive returned is fetched anew through
    // currentDrive, because found points into a state read before the tray was loaded.
    std::string bus = found->bus;
    err(format("%s: %s %s\tRev: %s\n", name.c_str(), trim(found->vendor).c_str(), trim(found->model).c_str(),
               trim(found->revision).c_str()));
    err(format("Using driver: %s (options 0x0000)\n\n", driverName(driver).c_str()));
    loadTray(bus);
    // Eleven tests with ten waits of one second between them; the break spares a useless wait
    // after the last test.
    for (int attempt = 0; attempt <= 10; ++attempt) {
        std::optional<Sense> sense = testUnitReady(bus);
        // No sense data means that the unit is ready.
        if (!sense)
            return currentDrive(bus);
        if (attempt == 10)
            break;
        err("WARNING: Unit not ready, still trying...\n");
        Pacer::get().wait(1);
    }
    err("ERROR: Unit not ready, giving up.\n");
    err(format(source ? "ERROR: Cannot setup source device %s.\n" : "ERROR: Cannot setup device %s.\n", name.c_str()));
    return std::nullopt;
}

// Counts 2352 bytes a sector for data tracks as well. The result is rounded down: 445 sectors give
// 0, 446 give 1. The cast comes before the multiplication, so that the product is computed in long
// long.
long long mbOf(long sectors) { return static_cast<long long>(sectors) * 2352 / (1024 * 1024); }

// Checks the drives and discs, works out the sector range, prints the table, acts out the reading
// step and then copies track by track. The tracks are entered in the target's state at the very
// end, so an error return before that leaves its track list as it was, even if sectors have been
// written.
int copy(const Options& opt)
{
    if (opt.source.empty()) {
        err("ERROR: Please use option '--source-device x,y,z'.\n");
        return 1;
    }
    State state = readState();
    Drive* writerEntry = state.find(opt.device);
    Drive* readerEntry = state.find(opt.source);
    // Done before the first fault point, so that the invocation already names the writer's bus
    // there. An unknown device leaves the bus unset by this function; setupDevice reports it
    // below.
    if (writerEntry)
        invocation().bus = writerEntry->bus;
    faultPoint("start");
    // Buses are compared, not names, so two names for one drive are recognised. Without
    // --on-the-fly one drive may serve as both, with a change of discs in between.
    if (writerEntry && readerEntry && writerEntry->bus == readerEntry->bus && opt.onTheFly) {
        err("ERROR: Two different device are required for on-the-fly copying.\n");
        return 1;
    }
    std::optional<Drive> writer = setupDevice(opt.device, opt.driver, false);
    if (!writer)
        return 1;
    std::optional<Drive> reader = setupDevice(opt.source, opt.sourceDriver, true);
    if (!reader)
        return 1;
    // The code below takes the first and last track of the master, so a disc without tracks has to
    // be turned away here.
    if (!reader->medium || reader->medium->blank()) {
        err("ERROR: Medium in source device is empty.\n");
        return 1;
    }
    if (!writer->writer || !writer->medium || writer->medium->isDvd()) {
        err("ERROR: Cannot get disk information from recorder device.\n");
        return 1;
    }
    // Copies, so that the master's description outlives its disc being taken out of a shared
    // drive.
    Medium master = *reader->medium;
    Medium target = *writer->medium;
    if (writer->bus == reader->bus) {
        err("Please insert a recordable medium and hit enter.\n");
        char c = 0;
        // The end of the input counts like the enter key, so a run without a terminal does not
        // hang here.
        while (read(0, &c, 1) == 1 && c != '\n') {
        }
        std::optional<Drive> now = currentDrive(writer->bus);
        // An unchanged gen means that the master is still in the drive.
        if (!now || !now->medium || now->medium->gen == master.gen) {
            err("ERROR: Medium in recorder device is not empty and not appendable.\n");
            return 1;
        }
        // Until now target described the master itself, as both were read from the same drive.
        target = *now->medium;
    }
    // A disc with earlier sessions is accepted as long as it is not closed; the copy is then
    // appended.
    if (target.closed) {
        err("ERROR: Medium in recorder device is not empty and not appendable.\n");
        return 1;
    }

    // cdrdao copies the first session of the master.
    std::vector<Track> tracks;
    for (const Track& t : master.tracks)
        if (t.session == 1)
            tracks.push_back(t);
    // The range runs from the first track's start to the last one's end, gaps included. Tracks at
    // 0 to 1000 and 1150 to 2000 give a total of 2000, not 1850. base is where this range begins
    // on the target.
    long sourceEnd = tracks.back().end();
    long base = target.nextWritable();
    long total = sourceEnd - tracks.front().start;
    // The slowest of request, drive and disc wins, and it is at least 1: a request for 48 with a
    // drive of 24 and a disc of 16 gives 16.
    double speed = std::max(1, std::min({opt.speed > 0 ? opt.speed : writer->speed, writer->speed, target.speed}));

    err(format("Starting %sCD copy %sat speed %d...\n", opt.onTheFly ? "on-the-fly " : "", opt.simulate ? "simulation " : "",
               static_cast<int>(speed)));
    if (opt.multi)
        err("Using multi session mode.\n");
    std::string table = "\nTrack   Mode    Flags  Start                Length\n";
    table += "------------------------------------------------------------\n";
    for (size_t i = 0; i < tracks.size(); ++i) {
        const Track& t = tracks[i];
        // A track's length in the table reaches to the start of the next one, so the gap is
        // counted with the track before it: 1150 for the first track in the example above.
        long length = (i + 1 < tracks.size() ? tracks[i + 1].start : sourceEnd) - t.start;
        table += format("%2d      %s   %x      %s(%6ld)     %s(%6ld)\n", t.number, t.audio ? "AUDIO" : "DATA ",
                        t.audio ? 0 : 4, blocksToMsf(t.start).c_str(), t.start, blocksToMsf(length).c_str(), length);
    }
    const Track& last = tracks.back();
    table += format("Leadout %s   %x      %s(%6ld)\n\n", last.audio ? "AUDIO" : "DATA ", last.audio ? 0 : 4,
                    blocksToMsf(sourceEnd).c_str(), sourceEnd);
    err(table);

    // Sectors already used count too. With a capacity of 1000, base 300 and total 800, the end
    // would be 1100, and the warning sets 800 against the 700 that are left.
    if (base + total > target.capacity) {
        err(format("WARNING: Length of toc (%s, %ld blocks) exceeds capacity of CD-R (%s, %ld blocks).\n",
                   blocksToMsf(total).c_str(), total, blocksToMsf(target.capacity - base).c_str(), target.capacity - base));
        if (!opt.overburn) {
            err("ERROR: Please use option '--overburn' to startrecording anyway.\n");
            return 1;
        }
        err("WARNING: Ignored because of option '--overburn'.\nWARNING: Some drives may fail to record this toc.\n");
    }
    Pacer& pacer = Pacer::get();
    // This step consists of messages and a delay. The sectors themselves are read from the master
    // in the write loop, with or without --on-the-fly.
    if (!opt.onTheFly) {
        std::string file = opt.datafile.empty() ? "cddata.bin" : opt.datafile;
        const Track& first = tracks.front();
        if (!first.audio)
            err(format("Copying data track %d (MODE1_RAW): start 00:00:00, length %s to \"%s\"...\n", first.number,
                       blocksToMsf(first.length).c_str(), file.c_str()));
        auto audioTrack = std::find_if(tracks.begin(), tracks.end(), [](const Track& t) { return t.audio; });
        if (audioTrack != tracks.end()) {
            err(format("Copying audio tracks %d-%d: start %s, length %s to \"%s\"...\n", audioTrack->number, last.number,
                       blocksToMsf(audioTrack->start).c_str(), blocksToMsf(sourceEnd - audioTrack->start).c_str(), file.c_str()));
            // Lists everything from the first audio track to the end, matching the range printed
            // above.
            for (auto t = audioTrack; t != tracks.end(); ++t)
                err(format("Track %d...\n", t->number));
        }
        // A CD has 75 sectors a second at single speed, and reading is timed at 24 times that:
        // 108000 sectors take 60 seconds.
        pacer.wait(static_cast<double>(total) / 75.0 / 24.0);
    }
    if (!opt.noPause) {
        err("Pausing 10 seconds - hit CTRL-C to abort.\n");
        pacer.wait(10);
    }
    err("Turning BURN-Proof on\n");
    err(opt.simulate ? "Skipping optimum power calibration in simulation mode.\n"
                     : "Executing power calibration...\nPower calibration successful.\n");

    // 0x2A is the SCSI command WRITE(10). The fault is looked up once, so that the loop can
    // compare its "after" value before it asks senseFault for the error.
    std::optional<Fault> writeSense = peekFault("sense", [](const Fault& f) { return f.number("opcode", -1) == 0x2A; });
    MediumFile from(mediumPath(master), false);
    MediumFile to(mediumPath(target));
    // Collects the tracks for recordTracks; its size also moves the track numbers on.
    std::vector<Track> written;
    long doneSectors = 0;
    long long totalMB = mbOf(total);
    long long shownMB = -1;
    bool writePointSeen = false;
    // Starting at the first track's own start makes the gap before it zero.
    long previousEnd = tracks.front().start;
    for (const Track& t : tracks) {
        // The pregap before a track is written too, as silence or zeros.
        doneSectors += t.start - previousEnd;
        previousEnd = t.end();
        const char* mode = t.audio ? "AUDIO" : "MODE1_RAW";
        err(format("Writing track %02d (mode %s/%s )...\n", t.number, mode, mode));
        Track copyTrack = t;
        // Keeps the distance from the first track: with base 5000 and a first start of 0, a track
        // at 1150 lands at 6150. All copied tracks share one new session, and their numbers
        // continue those on the target.
        copyTrack.start = base + (t.start - tracks.front().start);
        copyTrack.session = target.sessionCount() + 1;
        copyTrack.number = target.nextTrackNumber() + static_cast<int>(written.size());
        const long chunk = 32;
        // Sized for audio sectors, the larger kind, so the 2048-byte data sectors fit as well.
        std::vector<char> buffer(static_cast<size_t>(chunk) * 2352);
        for (long done = 0; done < t.length; done += chunk) {
            // The last chunk may be shorter: 100 sectors go as 32, 32, 32 and 4.
            long n = std::min(chunk, t.length - done);
            long long nowMB = mbOf(doneSectors);
            // Checked before the chunk is written, against the megabytes done so far, so "after" 0
            // fails before the first sector.
            if (writeSense && writeSense->number("after", 0) <= nowMB) {
                if (auto sense = senseFault(0x2A, nowMB)) {
                    // The replacement for an empty text also gives the next line a first letter to
                    // capitalise.
                    std::string text = sense->text.empty() ? "Unknown" : sense->text;
                    text[0] = static_cast<char>(toupper(static_cast<unsigned char>(text[0])));
                    err(format("\n[valid=0] Info fld=0, Current \n"
                               "SCSI command failed: sense key: 0x%02x: %s\n"
                               "Additional sense indicates: %s\n"
                               "Raw sense data: 0x70 0x00 0x%02x 0x00 0x00 0x00 0x00 0x0a 0x00 0x00 \n"
                               "0x00 0x00 0x%02x 0x%02x 0x00 0x00 \n"
                               "ERROR: Write data failed.\nERROR: Writing failed.\n",
                               sense->key, senseKeyName(sense->key).c_str(), text.c_str(), sense->key, sense->asc,
                               sense->ascq));
                    return 1;
                }
            }
            // A simulation moves no data but keeps the same delays, progress lines and fault
            // points.
            if (!opt.simulate) {
                // Each audio track has its own file, addressed from the track's start in units of
                // 2352 bytes. Data tracks share the medium's file, addressed by absolute sector in
                // units of 2048 bytes, hence the added start.
                if (t.audio) {
                    MediumFile audioIn(audioPath(master, t.number), false);
                    MediumFile audioOut(audioPath(target, copyTrack.number));
                    audioIn.read(static_cast<long long>(done) * 2352, buffer.data(), static_cast<size_t>(n) * 2352);
                    audioOut.write(static_cast<long long>(done) * 2352, buffer.data(), static_cast<size_t>(n) * 2352);
                } else {
                    from.read(static_cast<long long>(t.start + done) * 2048, buffer.data(), static_cast<size_t>(n) * 2048);
                    to.write(static_cast<long long>(copyTrack.start + done) * 2048, buffer.data(), static_cast<size_t>(n) * 2048);
                }
            }
            pacer.wait(cdSeconds(n, speed));
            doneSectors += n;
            nowMB = mbOf(doneSectors);
            // The "write" fault point is passed once, as soon as the first whole megabyte is done.
            if (!writePointSeen && nowMB >= 1) {
                writePointSeen = true;
                faultPoint("write");
            }
            // One line for each new megabyte, none for 0. The carriage return lets it overwrite
            // the one before.
            if (nowMB != shownMB && nowMB > 0) {
                shownMB = nowMB;
                if (writer->reportsBuffer)
                    err(format("Wrote %lld of %lld MB (Buffers 100%%  99%%).\r", nowMB, totalMB));
                else
                    err(format("Wrote %lld of %lld MB (Buffer 100%%).\r", nowMB, totalMB));
            }
        }
        written.push_back(copyTrack);
    }
    // A copy of less than one megabyte has not met the fault point in the loop, so it passes it
    // here.
    if (!writePointSeen)
        faultPoint("write");
    err(format("\nWrote %ld blocks. Buffer fill min 100%%/max 100%%.\n", doneSectors));
    err("Flushing cache...\n");
    // 0x35 is SYNCHRONIZE CACHE. A failure here comes after all sectors are written but before the
    // tracks are recorded.
    if (auto flush = senseFault(0x35)) {
        err(format("ERROR: Cannot flush cache: sense key 0x%x.\nERROR: Writing failed.\n", flush->key));
        return 1;
    }
    pacer.wait(opt.multi ? 4 : 9);
    err(opt.simulate ? "Simulation finished successfully.\n" : "Writing finished successfully.\n");
    err(opt.onTheFly ? "On-the-fly CD copying finished successfully.\n" : "CD copying finished successfully.\n");
    if (!opt.simulate)
        recordTracks(writer->bus, target.gen, written, !opt.multi, false);
    // Reached on success alone, simulations included; after an error the tray is left as it is.
    if (opt.eject)
        openTray(writer->bus);
    return 0;
}

// Lists the drives from the state without loading or testing them. With no drives it prints
// nothing and still succeeds.
int scanbus()
{
    faultPoint("start");
    State state = readState();
    for (const Drive& d : state.drives)
        err(format("%s : %s, %s, %s\n", d.bus.c_str(), trim(d.vendor).c_str(), trim(d.model).c_str(), trim(d.revision).c_str()));
    return 0;
}

int diskInfo(const Options& opt)
{
    State state = readState();
    Drive* found = state.find(opt.device);
    if (found)
        invocation().bus = found->bus;
    faultPoint("start");
    // Loads the tray and waits for the drive, so the medium is taken from this result and not from
    // the state read above.
    std::optional<Drive> drive = setupDevice(opt.device, opt.driver, false);
    if (!drive)
        return 1;
    if (!drive->medium) {
        err("ERROR: Cannot get disk information.\n");
        return 1;
    }
    const Medium& m = *drive->medium;
    std::string text =
        "That data below may not reflect the real status of the inserted medium\n"
        "if a simulation run was performed before. Reload the medium in this case.\n\n";
    text += format("CD-RW                : %s\n", m.type == "CD-RW" ? "yes" : "no");
    // The size appears in units of 1000000 and of 1048576 bytes: 359849 blocks of 2048 bytes give
    // 736/702 MB.
    text += format("Total Capacity       : %s (%ld blocks, %ld/%ld MB)\n", blocksToMsf(m.capacity).c_str(), m.capacity,
                   m.capacity * 2048 / 1000000, m.capacity * 2048 / 1048576);
    text += format("CD-R medium          : %s\n", m.erasable() ? "Virtual Media Rewritables Ltd." : "Virtual Media Recordables Ltd.");
    text += format("Recording Speed      : %dX - %dX\n", m.erasable() ? 4 : 16, m.speed);
    text += format("CD-R empty           : %s\n", m.blank() ? "yes" : "no");
    // A blank disc has no last track, so tracks.back() must stay behind this test.
    if (!m.blank()) {
        text += "Toc Type             : CD-DA or CD-ROM\n";
        text += format("Sessions             : %d\n", m.sessionCount());
        text += format("Last Track           : %d\n", m.tracks.back().number);
        text += format("Appendable           : %s\n", m.closed ? "no" : "yes");
    }
    // A closed disc takes no further session, so the lines on the next session and the space left
    // are omitted.
    if (!m.closed) {
        long next = m.nextWritable();
        if (!m.blank())
            text += format("Start of last session: %ld (%s)\n", m.lastSessionStart(), blocksToMsf(m.lastSessionStart() + 150).c_str());
        // Disc time runs 150 blocks, or two seconds, ahead of block addresses. Positions get this
        // offset; capacities are lengths and do not.
        text += format("Start of new session : %ld (%s)\n", next, blocksToMsf(next + 150).c_str());
        // An overburnt disc can end beyond its capacity; the remainder is then shown as 0.
        long left = std::max(0L, m.capacity - next);
        text += format("Remaining Capacity   : %s (%ld blocks, %ld/%ld MB)\n", blocksToMsf(left).c_str(), left,
                       left * 2048 / 1000000, left * 2048 / 1048576);
    }
    out(text);
    return 0;
}

int msinfo(const Options& opt)
{
    State state = readState();
    Drive* found = state.find(opt.device);
    if (found)
        invocation().bus = found->bus;
    faultPoint("start");
    std::optional<Drive> drive = setupDevice(opt.device, opt.driver, false);
    // A ready drive without a medium gives status 1 and no message of its own, unlike disk-info.
    if (!drive || !drive->medium)
        return 1;
    const Medium& m = *drive->medium;
    if (m.closed) {
        err("ERROR: msinfo: CD-R is not empty and not appendable\n");
        return 1;
    }
    // The start of the last session and the next writable block, in the form mkisofs takes for its
    // -C option. A blank disc has 0 as the first number.
    out(format("%ld,%ld\n", m.blank() ? 0 : m.lastSessionStart(), m.nextWritable()));
    return 0;
}

}  // namespace

// Reads the command and its options, runs the matching function and hands its status to finish,
// which is the way out on every path.
int cdrdaoMain(int argc, char** argv)
{
    invocation().tool = "cdrdao";
    err(banner);
    Options opt;
    if (argc < 2) {
        err(usage);
        // finish must not return: the next statement reads argv[1], which is null without a
        // command.
        finish(1);
    }
    opt.command = argv[1];
    invocation().op = opt.command;
    // Options that consume the argument after them. Six are stored below; the others are accepted
    // and their values dropped. A new option with a value has to be listed here, or it is refused
    // as illegal.
    static const char* const valueOptions[] = {"--device", "--source-device", "--driver", "--source-driver", "--speed",
                                              "--datafile", "-v", "--buffers", "--paranoia-mode", "--session",
                                              "--buffer-under-run-protection", "--write-speed-control", "--capacity",
                                              "--blank-mode", "--tmpdir", "--cddb-servers", "--cddb-directory",
                                              "--cddb-timeout", "--tao-source-adjust"};
    for (int i = 2; i < argc; ++i) {
        std::string arg = argv[i];
        bool takesValue = std::find_if(std::begin(valueOptions), std::end(valueOptions),
                                       [&](const char* name) { return arg == name; }) != std::end(valueOptions);
        if (takesValue) {
            if (i + 1 >= argc) {
                err(format("ERROR: Missing argument after: %s\n", arg.c_str()));
                finish(1);
            }
            // Stepping over the value keeps one that begins with a dash from being read as an
            // option.
            std::string value = argv[++i];
            if (arg == "--device")
                opt.device = value;
            else if (arg == "--source-device")
                opt.source = value;
            else if (arg == "--driver")
                opt.driver = value;
            else if (arg == "--source-driver")
                opt.sourceDriver = value;
            else if (arg == "--speed")
                opt.speed = std::atoi(value.c_str());
            else if (arg == "--datafile")
                opt.datafile = value;
        } else if (arg == "--simulate") {
            opt.simulate = true;
        } else if (arg == "-n") {
            opt.noPause = true;
        } else if (arg == "--on-the-fly") {
            opt.onTheFly = true;
        } else if (arg == "--multi") {
            opt.multi = true;
        } else if (arg == "--eject") {
            opt.eject = true;
        } else if (arg == "--overburn") {
            opt.overburn = true;
        } else if (arg == "--fast-toc" || arg == "--keepimage" || arg == "--read-raw" || arg == "--reload" ||
                   arg == "--force" || arg == "--with-cddb" || arg == "--keep" || arg == "--full-burn" ||
                   arg == "--swap" || arg == "--read-subchan" || arg == "--no-mode2-mixed") {
        } else if (!arg.empty() && arg[0] == '-') {
            // Words without a leading dash, such as a toc-file name, get past this test and are
            // ignored.
            err(format("ERROR: Illegal option: %s\n", arg.c_str()));
            finish(1);
        }
    }
    if (opt.command == "simulate") {
        opt.simulate = true;
    }
    // Stays 1 for an unknown command.
    int status = 1;
    if (opt.command == "copy") {
        status = copy(opt);
    } else if (opt.command == "scanbus") {
        status = scanbus();
    } else if (opt.command == "disk-info") {
        status = diskInfo(opt);
    } else if (opt.command == "msinfo") {
        status = msinfo(opt);
    } else if (opt.command == "unlock") {
        // There is no lock to release, so apart from the fault point the command just reports
        // success.
        faultPoint("start");
        status = 0;
    } else {
        err(format("ERROR: Illegal command: %s\n", opt.command.c_str()));
        err(usage);
    }
    finish(status);
}
