// cdrecord-dummy writing: data from standard input or files, audio, copies
// of a reader's ISO track; the capacity checks and the failures of a drive.
#include "Cdrecord.h"
#include "Device.h"
#include "Faults.h"
#include "MediumFile.h"
#include "Pacer.h"
#include "Text.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

// Prints the message and hands back 255, so a caller can refuse a run in one return statement. In
// the write path 255 means the run was turned down before data moved; 254 stands for a closed
// medium or a run that failed while writing or fixating.
int Cdrecord::writeFailure(const std::string& why)
{
    err(why);
    return 255;
}

// Resolves one command line track into a source, an offset and a size. The path is tried as
// standard input, then as a known drive, then as a plain file. Zero means the plan is usable; any
// other result is the exit status.
int Cdrecord::planTrack(const TrackArgs& args, size_t index, PlannedTrack& p)
{
    p.args = args;
    p.secsize = args.audio ? cdSectorBytes : dataBlockBytes;
    State state = readState();
    Drive* reader = args.path == "-" ? nullptr : state.find(args.path);
    if (reader && reader->trayOpen) {
        // Opening the device of a drive with an open tray closes it, as on Linux.
        loadTray(reader->bus);
        // The reader pointer came from the state read before the tray moved, so both the state and
        // the pointer are fetched again.
        state = readState();
        reader = state.find(args.path);
    }
    if (args.path == "-") {
        // Without tsize this stays -1, which the later steps take as "length unknown, read until
        // the input ends".
        p.bytes = args.tsize;
    } else if (reader) {
        if (!reader->medium || reader->trayOpen)
            return writeFailure(format("wodim: No medium found. Cannot open '%s'.\n", args.path.c_str()));
        p.source = mediumPath(*reader->medium);
        long firstTrack = reader->medium->tracks.empty() ? 0 : reader->medium->tracks.front().start;
        // The medium file is addressed by block, 2048 bytes each, so a first track starting at
        // block 100 is read from byte 204800.
        p.offset = static_cast<long long>(firstTrack) * dataBlockBytes;
        p.bytes = args.tsize >= 0 ? args.tsize
                                  : static_cast<long long>(reader->medium->tracks.empty() ? 0 : reader->medium->tracks.front().length) *
                                        dataBlockBytes;
        // For a reader the ISO volume size has the last word, even over tsize. In the plain file
        // branch below tsize is applied last and wins.
        if (args.isosize) {
            long blocks = isoVolumeBlocks(p.source, firstTrack);
            if (blocks < 0)
                return writeFailure(format("wodim: Cannot get isosize of '%s'.\n", args.path.c_str()));
            p.bytes = static_cast<long long>(blocks) * dataBlockBytes;
        }
    } else {
        long long size = fileSize(args.path);
        if (size < 0)
            return writeFailure(format("wodim: No such file or directory. Cannot open '%s'.\n", args.path.c_str()));
        p.source = args.path;
        p.bytes = size;
        // The file's own size is replaced by what the WAV reader reports, so that the header is
        // neither counted nor copied as sound.
        if (args.audio) {
            WavInfo wav = readWav(args.path);
            p.offset = wav.dataOffset;
            p.bytes = wav.dataBytes;
        }
        if (args.isosize) {
            long blocks = isoVolumeBlocks(args.path, 0);
            if (blocks < 0)
                return writeFailure(format("wodim: Cannot get isosize of '%s'.\n", args.path.c_str()));
            p.bytes = static_cast<long long>(blocks) * dataBlockBytes;
        }
        if (args.tsize >= 0)
            p.bytes = args.tsize;
    }
    // The size checks need a known length. With -1 they are skipped and sectors stays 0, so such a
    // track adds only its padding and run-out to the layout.
    if (p.bytes >= 0) {
        // The minimum is 300 sectors of 2352 bytes, which is 705600 bytes or four seconds of
        // sound.
        if (args.audio && !args.shorttrack && p.bytes < 300LL * cdSectorBytes)
            return writeFailure(format("wodim: Bad audio track size %lld for track %02zu.\n"
                                       "wodim: Audio tracks must be at least %ld bytes and a multiple of %d.\n"
                                       "wodim: See -shorttrack option.\n",
                                       p.bytes, index + 1, 300L * cdSectorBytes, cdSectorBytes));
        if (args.audio && !args.pad && p.bytes % cdSectorBytes != 0)
            return writeFailure(format("wodim: Bad audio track size %lld for track %02zu.\n"
                                       "wodim: Audio tracks must be at least %ld bytes and a multiple of %d.\n"
                                       "wodim: See -pad option.\n",
                                       p.bytes, index + 1, 300L * cdSectorBytes, cdSectorBytes));
        // Rounds up, because a partly filled sector still takes a whole one: 5000 data bytes give
        // (5000 + 2047) / 2048 = 3 sectors.
        p.sectors = static_cast<long>((p.bytes + p.secsize - 1) / p.secsize);
    }
    // The padsize division drops a remainder, and pad adds 15 sectors for data tracks only. A data
    // track with pad and a padsize of 40960 gets 20 + 15 = 35 sectors.
    p.padSectors = static_cast<long>(args.padsize / dataBlockBytes) + (args.pad && !args.audio ? 15 : 0);
    return 0;
}

// Fills in each track's length on the disc and returns the sum that the capacity check uses. Start
// positions are not set here; doWrite assigns them as the tracks are written.
long Cdrecord::layOut(std::vector<PlannedTrack>& plan, bool tao, bool dvd) const
{
    long totalSectors = 0;
    for (size_t i = 0; i < plan.size(); ++i) {
        PlannedTrack& p = plan[i];
        // In TAO mode on a CD a data track carries two run-out sectors. writeTrack adds the same
        // two to the finished track, so both places must change together.
        p.length = p.sectors + p.padSectors + (tao && !dvd && !p.args.audio ? 2 : 0);
        // The gap of 150 sectors lies between TAO tracks on a CD, so the first track has none. Two
        // data tracks of 1000 sectors come to 1002 + 1002 + 150 = 2154. doWrite moves its position
        // by the same gap.
        totalSectors += p.length + (tao && !dvd && i > 0 ? 150 : 0);
    }
    return totalSectors;
}

void Cdrecord::printTrackList(const std::vector<PlannedTrack>& plan, long totalSectors, bool dvd) const
{
    std::string text = "Drive buf size : 2097152 = 2048 KB\n";
    if (opt_.fifo > 0)
        text += format("FIFO size      : %lld = %lld KB\n", opt_.fifo, opt_.fifo / 1024);
    for (size_t i = 0; i < plan.size(); ++i) {
        const PlannedTrack& p = plan[i];
        if (p.args.audio) {
            // A CD plays 75 sectors a second, so this is the length in hundredths of a second. For
            // 10000 sectors it is 13333, shown as 02:13.33.
            long long cs = p.sectors * 100 / 75;
            std::string flags = std::string(p.args.pad ? " pad" : "") + (p.args.copy ? " copy" : "") + (p.args.scms ? " scms" : "");
            if (p.bytes < 0)
                text += format("Track %02zu: audio unknown length    %spreemp%s     \n", i + 1, p.args.preemp ? "" : "no ", flags.c_str());
            else
                text += format("Track %02zu: audio %4lld MB (%02lld:%02lld.%02lld) %spreemp%s     \n", i + 1,
                               p.bytes / mib, cs / 6000, cs / 100 % 60, cs % 100, p.args.preemp ? "" : "no ", flags.c_str());
        } else if (p.bytes < 0) {
            text += format("Track %02zu: data  unknown length\n", i + 1);
        } else {
            text += format("Track %02zu: data  %4lld MB        \n", i + 1, p.bytes / mib);
        }
    }
    // The total includes gaps, padding and run-out, so it can exceed the sum of the track lines
    // above it. Tracks of unknown length put no data sectors into it.
    long long cs = static_cast<long long>(totalSectors) * 100 / 75;
    if (dvd) {
        text += format("Total size:     %4lld MB = %ld sectors\n", static_cast<long long>(totalSectors) * dataBlockBytes / mib, totalSectors);
    } else {
        // CD megabytes are counted with 2352 bytes a sector, even for data tracks, while the track
        // lines use the plain data bytes.
        text += format("Total size:     %4lld MB (%02lld:%02lld.%02lld) = %ld sectors\n",
                       static_cast<long long>(totalSectors) * cdSectorBytes / mib, cs / 6000, cs / 100 % 60, cs % 100, totalSectors);
        int m = 0, s = 0, f = 0;
        lbaToMsf(totalSectors, m, s, f);
        text += format("Lout start:     %4lld MB (%02d:%02d/%02d) = %ld sectors\n",
                       static_cast<long long>(totalSectors + 150) * cdSectorBytes / mib, m, s, f, totalSectors);
    }
    out(text);
}

// Plays out the whole dialogue of a drive that cannot append to a closed disc, countdown included,
// then returns 254. No data is read or written on this path, and the start line is passed in
// because doWrite has not printed it yet.
int Cdrecord::refuseClosedMedium(const std::string& startLine)
{
    err("wodim: Drive needs to reload the media to return to proper status.\n");
    out("Trying to clear drive status.\n");
    trace_->command(scsiCommand(0x52), makeSense(5, 0x24, 0x00));
    err(cdrecordInvisibleTrack);
    out(startLine);
    countdown(writeWord());
    trace_->command(scsiCommand(0x52), makeSense(5, 0x24, 0x00));
    err(cdrecordInvisibleTrack);
    err("wodim: Cannot get next writable address.\n");
    if (opt_.verbose > 0)
        out("Writing  time:    0.001s\nAverage write speed 999.0x.\nFixating...\n");
    return 254;
}

// "Re-load disk and hit <CR>": true when a line came and a disc is in.
bool Cdrecord::reloadAnswered(const std::vector<PlannedTrack>& plan)
{
    out("Trying to clear drive status.\nRe-load disk and hit <CR>\n");
    // When a track comes from standard input, reading the answer there would swallow track data,
    // so the terminal is opened instead.
    bool fromStdin = std::any_of(plan.begin(), plan.end(), [](const PlannedTrack& p) { return p.args.path == "-"; });
    int fd = fromStdin ? open("/dev/tty", O_RDONLY | O_CLOEXEC) : 0;
    bool gotLine = false;
    char c = 0;
    // Characters are dropped until a newline. End of input, a read error or a terminal that cannot
    // be opened leaves gotLine false, which counts as no answer.
    while (fd >= 0 && read(fd, &c, 1) == 1)
        if (c == '\n') {
            gotLine = true;
            break;
        }
    // Only the descriptor opened here is closed; descriptor 0 belongs to the process.
    if (fromStdin && fd >= 0)
        close(fd);
    return gotLine && mediumNow();
}

// The capacity check before writing; sets limit, the first block that may not be written.
std::optional<int> Cdrecord::checkRoom(const Medium& medium, long totalSectors, bool sizeKnown, bool dvd, long& limit)
{
    // A DVD+RW is written again from block 0, so its whole capacity counts as free. Other media
    // continue at the next writable block.
    long nwa = medium.type == "DVD+RW" ? 0 : medium.nextWritable();
    long current = medium.capacity - nwa;
    long remaining = current - totalSectors;
    if (opt_.verbose > 0 && sizeKnown)
        out(format("Blocks total: %ld Blocks current: %ld Blocks remaining: %ld\n", medium.capacity, current, remaining));
    // With an unknown size only the injected fault can stop the run here; writeTrack then enforces
    // the limit chunk by chunk. With capacity 360000, next block 100000 and 270000 sectors to
    // write, remaining is -10000 and the data does not fit.
    bool mayNotFit = takeFault("may-not-fit").has_value() || (sizeKnown && remaining < 0);
    limit = medium.capacity;
    // An empty result tells doWrite to go on, while a number ends the run with that status.
    if (!mayNotFit)
        return std::nullopt;
    // A DVD is refused before overburn is looked at, so that option affects CDs only.
    if (dvd) {
        err("wodim: Data does not fit on current disk.\n");
        return 255;
    }
    err("wodim: WARNING: Data may not fit on current disk.\n");
    if (!opt_.overburn) {
        err("wodim: Notice: Most recorders cannot write CD's >= 90 minutes.\n"
            "wodim: Notice: Use -ignsize option to allow >= 90 minutes.\n"
            "wodim: Notice: Use -overburn option to write more than the official disk capacity.\n"
            "wodim: Notice: Most CD-writers do overburning only on SAO or RAW mode.\n");
        return 255;
    }
    err("wodim: Notice: Overburning active. Trying to write more than the official disk capacity.\n");
    // The raised limit is what makes overburning end in a write error: a capacity of 360000 gives
    // 364500, and a chunk reaching past that fails in writeTrack.
    limit += 4500;  // about a minute beyond the official end
    return std::nullopt;
}

// Writes one track from p.start on; a failure sets run.failed and run.failureText.
// Returns the track as it now stands on the disc, none when nothing of it was written.
std::optional<Track> Cdrecord::writeTrack(PlannedTrack& p, int number, int session, MediumFile& disc, WriteRun& run)
{
    Track track;
    track.number = number;
    track.session = session;
    track.start = p.start;
    track.audio = p.args.audio;
    track.mode = p.args.audio ? -1 : (opt_.multi || p.args.xa ? 2 : 1);
    track.preemp = p.args.preemp;
    // The length stays 0 until the end of the method, when it is known how many sectors really
    // went out.
    track.length = 0;
    if (opt_.verbose > 0)
        out(format("Starting new track at sector: %ld\n", p.start));
    int inFd = 0;
    if (p.args.path != "-") {
        inFd = open(p.source.c_str(), O_RDONLY | O_CLOEXEC);
        if (inFd < 0) {
            run.failed = true;
            run.failureText = format("wodim: Cannot open '%s'.\n", p.source.c_str());
            return std::nullopt;
        }
        // Skips a WAV header, or the blocks ahead of the reader's first track. Standard input is
        // read from where it stands.
        lseek(inFd, static_cast<off_t>(p.offset), SEEK_SET);
    }
    std::unique_ptr<MediumFile> audioFile;
    if (p.args.audio && !opt_.dummy) {
        Medium m = run.medium;
        // Sound goes to a file of its own for each track number, not into the medium file.
        // Truncating it first keeps the tail of an earlier, longer recording from surviving. A
        // dummy run leaves it alone.
        audioFile = std::make_unique<MediumFile>(audioPath(m, number));
        audioFile->truncate(0);
    }
    long long trackMB = p.bytes >= 0 ? static_cast<long long>(p.sectors) * p.secsize / mib : -1;
    bool progress = opt_.verbose > 0;
    if (progress)
        out(trackMB >= 0 ? format("\rTrack %02d:    0 of %4lld MB written.", number, trackMB)
                         : format("\rTrack %02d:    0 MB written.", number));
    Pacer& pacer = Pacer::get();
    const size_t chunkSectors = 32;
    // One buffer is one write command: 32 sectors, which is 65536 bytes for data and 75264 for
    // audio.
    std::vector<char> buffer(chunkSectors * static_cast<size_t>(p.secsize));
    long long bytesIn = 0;
    long sectorsDone = 0;
    long long shownMB = 0;
    bool inputEnded = false;
    while (!inputEnded) {
        size_t want = buffer.size();
        // A known size caps the read, so a longer source is cut at the planned length. Once all
        // planned bytes are in, want becomes 0 and the loop ends.
        if (p.bytes >= 0)
            want = static_cast<size_t>(std::min<long long>(want, p.bytes - bytesIn));
        if (want == 0)
            break;
        size_t got = 0;
        // A pipe may deliver less than asked for. Reading on until the chunk is full keeps the
        // zero filling below at the end of the input; otherwise zeros would land in the middle of
        // the track.
        while (got < want) {
            ssize_t n = read(inFd, buffer.data() + got, want - got);
            if (n < 0 && errno == EINTR)
                continue;
            // A read error is handled like the end of the input. If the size was known, the
            // comparison after the loop turns the missing bytes into a failure.
            if (n <= 0) {
                inputEnded = true;
                break;
            }
            got += static_cast<size_t>(n);
        }
        if (got == 0)
            break;
        bytesIn += static_cast<long long>(got);
        long chunk = static_cast<long>((got + static_cast<size_t>(p.secsize) - 1) / static_cast<size_t>(p.secsize));
        // Clears the rest of the last sector, which would otherwise carry bytes from the previous
        // chunk. With 5000 bytes in three data sectors, 1144 bytes are zeroed.
        std::fill(buffer.begin() + static_cast<long>(got), buffer.begin() + chunk * p.secsize, '\0');
        long lba = p.start + sectorsDone;
        long long doneMB = (static_cast<long long>(sectorsDone) * p.secsize) / mib;
        std::optional<Sense> failure;
        // The injected error is due once the megabytes already written in this track reach its
        // "after" value; without that value it is due on the first chunk.
        if (run.writeSense && run.writeSense->number("after", 0) <= doneMB)
            failure = senseFault(0x2A, doneMB);
        // The chunk is refused as a whole if any part of it passes the limit: 32 sectors at block
        // 359990 fail against a limit of 360000, though ten would fit.
        if (!failure && lba + chunk > run.limit)
            failure = makeSense(5, 0x21, 0x00);
        ScsiCommand cmd = scsiCommand(0x2A);
        cmd.cdb = writeCdb(lba, chunk);
        // Failed commands are traced at any verbosity, successful ones only when SCSI output was
        // asked for.
        if (failure || opt_.scsiVerbose > 0)
            trace_->command(cmd, failure);
        // This comes before the data is stored and before sectorsDone grows, so the refused chunk
        // is neither on the disc nor in the track length.
        if (failure) {
            out(format("%swrite track data: error after %lld bytes\n", progress ? "\n" : "",
                       static_cast<long long>(sectorsDone) * p.secsize));
            run.failureText = "wodim: A write error occured.\nwodim: Please properly read the error message above.\n";
            run.failed = true;
            break;
        }
        // A dummy run skips the storing but still goes through pacing and progress. Audio offsets
        // count from the start of the track, data offsets from block 0 of the disc.
        if (!opt_.dummy) {
            if (audioFile)
                audioFile->write(static_cast<long long>(sectorsDone) * cdSectorBytes, buffer.data(),
                                 static_cast<size_t>(chunk) * cdSectorBytes);
            else
                disc.write(static_cast<long long>(lba) * dataBlockBytes, buffer.data(),
                           static_cast<size_t>(chunk) * dataBlockBytes);
        }
        double step = run.dvd ? dvdSeconds(chunk, run.speed) : cdSeconds(chunk, run.speed);
        run.seconds += step;
        pacer.wait(step);
        sectorsDone += chunk;
        long long nowMB = (static_cast<long long>(sectorsDone) * p.secsize) / mib;
        // The fault point is hit once in a run, not once per track, because the flag lives in
        // WriteRun. In a data track the first megabyte is complete after 512 sectors, or 16 full
        // chunks.
        if (!run.faultPointReached && nowMB >= 1) {
            run.faultPointReached = true;
            faultPoint("write");
        }
        // The progress line is redrawn only when the whole megabyte figure changes, not for every
        // chunk.
        if (progress && nowMB > shownMB) {
            shownMB = nowMB;
            std::string fifo = opt_.fifo > 0 ? " (fifo 100%)" : "";
            std::string buf = drive_.reportsBuffer ? " [buf  99%]" : "";
            if (trackMB >= 0)
                out(format("\rTrack %02d: %4lld of %4lld MB written%s%s %5.1fx.", number, nowMB, trackMB, fifo.c_str(),
                           buf.c_str(), run.speed));
            else
                out(format("\rTrack %02d: %4lld MB written%s%s %5.1fx.", number, nowMB, fifo.c_str(), buf.c_str(), run.speed));
        }
    }
    // Standard input is descriptor 0 and stays open.
    if (inFd > 0)
        close(inFd);
    // A track that never reached one megabyte still triggers the fault point here, so short runs
    // have it too.
    if (!run.failed && !run.faultPointReached) {
        run.faultPointReached = true;
        faultPoint("write");
    }
    // Input that ends before the planned size is an error. With an unknown size the end of input
    // is the normal way to finish.
    if (!run.failed && p.bytes >= 0 && bytesIn < p.bytes) {
        out(progress ? "\n" : "");
        run.failureText = "wodim: Input buffer error, aborting.\n";
        run.failed = true;
    }
    if (progress && !run.failed)
        out("\n");
    long padSectors = p.padSectors;
    if (!run.failed) {
        // This only reports; the zeros were already added when the last chunk was filled up.
        if (bytesIn % p.secsize != 0)
            out("WARNING: padding up to secsize.\n");
        if (padSectors > 0 && opt_.verbose > 0)
            out(format("Track %02d: writing %3ld KB of pad data.\n", number, padSectors * dataBlockBytes / 1024));
        if (padSectors > 0 && !opt_.dummy) {
            std::vector<char> zeros(static_cast<size_t>(padSectors) * dataBlockBytes, '\0');
            disc.write(static_cast<long long>(p.start + sectorsDone) * dataBlockBytes, zeros.data(), zeros.size());
        }
        double step = run.dvd ? dvdSeconds(padSectors, run.speed) : cdSeconds(padSectors, run.speed);
        run.seconds += step;
        // Padding costs time like data, also in a dummy run.
        pacer.wait(step);
        out(format("Track %02d: Total bytes read/written: %lld/%lld (%ld sectors).\n", number, bytesIn,
                   static_cast<long long>(sectorsDone) * p.secsize, sectorsDone));
    }
    // Padding counts only if the track succeeded, since a failed one never reached it. The run-out
    // sectors are added in both cases.
    track.length = sectorsDone + (run.failed ? 0 : padSectors) + (run.tao && !run.dvd && !p.args.audio ? 2 : 0);
    // A track that broke off after some sectors is still returned, so that doWrite can record what
    // is on the disc.
    if (sectorsDone == 0 && run.failed)
        return std::nullopt;
    return track;
}

void Cdrecord::printWriteTotals(const WriteRun& run, bool sizeKnown) const
{
    // The time is raised to at least one millisecond, so a run that wrote nothing shows 0.001s.
    // 12.5 seconds become 12500 ms and print as 12.500s.
    long ms = static_cast<long>(std::max(run.seconds, 0.001) * 1000);
    std::string text = format("Writing  time: %4ld.%03lds\n", ms / 1000, ms % 1000);
    if (sizeKnown)
        text += format("Average write speed %5.1fx.\n", run.failed ? 999.0 : run.speed);
    if (drive_.reportsBuffer)
        text += "Min drive buffer fill was 99%\n";
    out(text);
}

// False when the disc could not be fixated.
bool Cdrecord::fixate(bool dvd)
{
    if (opt_.verbose > 0)
        out("Fixating...\n");
    // The wait comes before the faults are looked at, so a failing fixation takes as long as a
    // good one: 20 seconds on a DVD, 4 for an open session on a CD, 9 otherwise.
    double fixSeconds = dvd ? 20 : (opt_.multi ? 4 : 9);
    Pacer::get().wait(fixSeconds);
    int fixOpcode = 0x35;
    std::optional<Sense> fixFailure = senseFault(fixOpcode);
    // Opcode 0x35 is asked about first, then 0x5B. The assignment inside the call leaves fixOpcode
    // at the one that failed, so the trace shows the right command.
    if (!fixFailure)
        fixFailure = senseFault(fixOpcode = 0x5B);
    if (fixFailure) {
        trace_->command(scsiCommand(fixOpcode), fixFailure);
        err("wodim: Cannot fixate disk.\n");
        return false;
    }
    if (opt_.verbose > 0)
        out(format("Fixating time: %4d.%03ds\n", static_cast<int>(fixSeconds), 0));
    return true;
}

// The figures are worked out from the planned sizes, not measured. Each track is rounded up to
// blocks of 63488 bytes, and an unknown size counts as none: one megabyte gives 17 puts, 17 gets
// and 11 times full.
void Cdrecord::printFifoStatistics(const std::vector<PlannedTrack>& plan) const
{
    long long puts = 0;
    for (const PlannedTrack& p : plan)
        puts += (std::max<long long>(p.bytes, 0) + 63487) / 63488;
    err(format("wodim: fifo had %lld puts and %lld gets.\n"
               "wodim: fifo was 0 times empty and %lld times full, min fill was 99%%.\n",
               puts, puts, puts * 7 / 10));
}

// Runs a whole write: plan the tracks, look at the drive, refuse what cannot work, then write,
// fixate and record. The refusals come before the countdown, and the medium's track list is
// updated last.
int Cdrecord::doWrite()
{
    std::vector<PlannedTrack> plan;
    for (const TrackArgs& args : opt_.tracks) {
        PlannedTrack p;
        // All tracks are planned before the target drive is queried, so an unusable source ends
        // the run early.
        if (int status = planTrack(args, plan.size(), p))
            return status;
        plan.push_back(p);
    }
    if (opt_.mode.empty())
        err("wodim: No write mode specified.\nwodim: Assuming -tao mode.\n"
            "wodim: Future versions of wodim may have different drive dependent defaults.\n");

    inquiry(true);
    if (opt_.verbose > 0)
        printProfiles();
    loadTray(bus_);
    // No disc may be known yet. The driver line and track list then go by CD rules, and the type
    // is settled again once the drive is ready.
    std::optional<Medium> known = mediumNow();
    printDriver(known);
    if (!drive_.writer) {
        err("wodim: Sorry, no CD/DVD-Recorder or unsupported CD/DVD-Recorder found on this target.\n");
        return 255;
    }
    bool dvd = known && known->isDvd();
    bool tao = opt_.mode.empty() || opt_.mode == "TAO";
    bool sizeKnown = std::all_of(plan.begin(), plan.end(), [](const PlannedTrack& p) { return p.bytes >= 0; });
    long totalSectors = layOut(plan, tao, dvd);
    if (opt_.verbose > 0)
        printTrackList(plan, totalSectors, dvd);
    if (!waitReady())
        return 255;
    WriteRun run;
    // The dereference relies on waitReady having found a disc. The copy stays as it was at the
    // start of the run, and the later steps take block numbers and capacity from it.
    run.medium = *mediumNow();
    const Medium& medium = run.medium;
    run.dvd = dvd = medium.isDvd();
    run.tao = tao;
    run.speed = effectiveSpeed(medium);
    if (opt_.verbose > 0) {
        out("Current Secsize: 2048\n");
        printAtip(medium);
    }
    std::string sessionWord = opt_.multi ? "multi" : "single";
    std::string modeWord = opt_.mode.empty() ? "TAO" : opt_.mode;
    // In TAO mode a DVD is announced as "unknown"; other modes keep their name.
    if (dvd && (opt_.mode.empty() || opt_.mode == "TAO"))
        modeWord = "unknown";
    std::string startLine = format("Starting to write CD/DVD at speed %5.1f in %s%s %s mode for %s session.\n", run.speed,
                                   writeWord().c_str(), opt_.force ? " force" : "", modeWord.c_str(), sessionWord.c_str());
    // One speed step is 1385 KB/s on a DVD and 176.4 on a CD, cut to a whole number: 4x DVD shows
    // 5540, 48x CD shows 8467.
    std::string kbps = format("Speed set to %d KB/s\n", static_cast<int>(run.speed * (dvd ? 1385 : 176.4)));

    // A closed disc is handled ahead of the injected faults and the capacity check, so those do
    // not alter its output.
    if (medium.closed)
        return refuseClosedMedium(startLine);
    if (takeFault("first-writable"))
        return writeFailure("wodim: Cannot read first writable address\n");
    if (takeFault("reload") && !reloadAnswered(plan))
        return writeFailure("wodim: No disk / Wrong disk!\n");
    if (std::optional<int> status = checkRoom(medium, totalSectors, sizeKnown, dvd, run.limit))
        return *status;
    if (takeFault("high-speed")) {
        err("Speed set to 706 KB/s\nwodim: Trying to use high speed medium on low speed writer.\n");
        return 255;
    }
    err(kbps);
    out(startLine);
    countdown(writeWord());
    if (opt_.verbose > 0)
        out("Waiting for reader process to fill input buffer ... input buffer ready.\nPerforming OPC...\n");
    Pacer::get().calibrate();
    const long nwa = medium.type == "DVD+RW" ? 0 : medium.nextWritable();
    if (!tao && opt_.verbose > 0) {
        out("Sending CUE sheet...\n");
        if (plan.front().args.audio && nwa == 0)
            out("Writing pregap for track 1 at -150\n");
    }

    // The fault is only peeked at here, because it is due later: writeTrack compares its "after"
    // value with the progress and then asks senseFault for the error. A fault without an opcode
    // yields -1 and does not match.
    run.writeSense = peekFault("sense", [](const Fault& f) { return f.number("opcode", -1) == 0x2A; });
    std::vector<Track> written;
    // A DVD+RW starts over with session 1 and track 1, in step with its first block of 0. Other
    // media continue their numbering.
    int session = medium.type == "DVD+RW" ? 1 : medium.sessionCount() + 1;
    int trackNumber = medium.type == "DVD+RW" ? 1 : medium.nextTrackNumber();
    long position = nwa;
    MediumFile disc(mediumPath(medium));
    for (size_t i = 0; i < plan.size() && !run.failed; ++i) {
        PlannedTrack& p = plan[i];
        // Must match the gap counted in layOut, or the capacity check would judge a different
        // layout from the one written.
        if (i > 0 && tao && !dvd)
            position += 150;
        p.start = position;
        std::optional<Track> track = writeTrack(p, trackNumber + static_cast<int>(i), session, disc, run);
        if (!track)
            break;
        written.push_back(*track);
        // The next track follows the length actually written, which matters when the planned
        // length was unknown.
        position = track->end();
    }
    if (!run.failureText.empty())
        err(run.failureText);
    if (opt_.verbose > 0)
        printWriteTotals(run, sizeKnown);
    // Fixation is also tried after a failed write, and its own failure makes an otherwise good run
    // end with 254.
    if (!fixate(dvd))
        run.failed = true;
    if (opt_.verbose > 0 && opt_.fifo > 0)
        printFifoStatistics(plan);
    // Tracks are recorded even if the run failed, including one that broke off partway. A dummy
    // run or one that wrote nothing leaves the record unchanged.
    if (!opt_.dummy && !written.empty())
        recordTracks(bus_, medium.gen, written, !opt_.multi, medium.type == "DVD+RW");
    if (opt_.eject)
        openTray(bus_);
    return run.failed ? 254 : 0;
}
