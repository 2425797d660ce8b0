// growisofs-dummy: writes a DVD as growisofs does, running the image maker
// itself ("-Z"/"-M" with its options) or copying an image ("-Z dev=file",
// "=/dev/zero").
#include "Device.h"
#include "Faults.h"
#include "MediumFile.h"
#include "Pacer.h"
#include "State.h"
#include "Subprocess.h"
#include "Text.h"
#include "Tools.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Block numbers and capacities below count in this unit; sixteen of them make the 32 KiB output
// block shown as "obs=32k".
const long blockBytes = 2048;

// Filled by parseOptions, except that checkArguments later splits device into device and source.
struct Options {
    char mode = 0;        // 'Z' or 'M'
    std::string device;   // as given
    std::string source;   // after "=", empty when the image maker runs
    bool hasSource = false;
    bool dryRun = false;
    bool force = false;
    bool dvdCompat = false;
    bool version = false;
    int speed = 0;
    std::vector<std::string> mkisofsArgs;
};

// The image maker growisofs runs and the name it shows in "Executing".
void chooseImageMaker(std::string& program, std::string& shown)
{
    // Tries the configured program, the dummy beside this one, the dummy on the path and then the
    // real program. Each step runs only while program is empty, so a configured name that yields
    // nothing falls through to the next.
    const char* configured = getenv("MKISOFS");
    if (configured && *configured)
        program = findOnPath(configured);
    if (program.empty()) {
        std::string sibling = ownDirectory() + "/mkisofs-dummy";
        program = access(sibling.c_str(), X_OK) == 0 ? sibling : findOnPath("mkisofs-dummy");
    }
    if (program.empty())
        program = realMkisofs();
    shown = baseName(program);
    // The suffix has six characters: "mkisofs-dummy" is shown as "mkisofs".
    if (endsWith(shown, "-dummy"))
        shown.resize(shown.size() - 6);
}

std::string senseLine(const std::string& command, const Sense& sense)
{
    // A known text replaces the two codes; without one they are printed in hexadecimal.
    if (!sense.text.empty())
        return format(":-[ %s failed with SK=%Xh/%s]: Input/output error\n", command.c_str(), sense.key, upper(sense.text).c_str());
    return format(":-[ %s failed with SK=%Xh/ASC=%02Xh/ACQ=%02Xh]: Input/output error\n", command.c_str(), sense.key, sense.asc,
                  sense.ascq);
}

std::string clock(double seconds)
{
    // Rounds to the nearest second: 125.6 becomes 126 and prints as "2:06". Minutes are not
    // carried into hours.
    long s = static_cast<long>(seconds + 0.5);
    return format("%ld:%02ld", s / 60, s % 60);
}

// A pipe may deliver less than was asked for, so this reads on until the buffer is full. A short
// result therefore means the end of the data or a read error.
int readFully(int fd, char* buffer, size_t size)
{
    size_t got = 0;
    while (got < size) {
        ssize_t n = read(fd, buffer + got, size - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += static_cast<size_t>(n);
    }
    return static_cast<int>(got);
}

// What the run writes to, learnt once the device is open.
struct Target {
    std::string bus;
    Drive drive;
    Medium medium;
    bool rewritable = false;
    std::string path;  // the medium file
    long seek = 0;     // the first block of the session
    std::string previous;  // "-C" argument, empty for -Z
};

// What the run writes: the image maker's output, an image file, or zeros.
struct Source {
    // Stays -1 for zeros, which are counted but not read.
    int input = -1;
    pid_t maker = -1;
    bool zeros = false;
    // A pipe cannot be rewound, so copyData has to write these bytes before it reads any more.
    std::vector<char> head;  // what was read ahead to learn the size
    int headGot = 0;
    // Stays 0 when the image maker's output begins without a readable volume descriptor.
    long long total = 0;

    void abortMaker()
    {
        // Without this test the -1 that means "no child" would reach kill, which sends the signal
        // to every process it may. Waiting afterwards keeps the child from staying behind as a
        // zombie.
        if (maker > 0) {
            kill(maker, SIGTERM);
            waitChild(maker);
        }
    }
};

// Anything not recognized is kept in its order for the image maker, so a misspelt option ends up
// there as well.
Options parseOptions(int argc, char** argv)
{
    Options opt;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // Accepts both "-Z dev" and "-Zdev"; if several are given, the last one counts.
        if ((arg == "-Z" || arg == "-M") && i + 1 < argc) {
            opt.mode = arg[1];
            opt.device = argv[++i];
        } else if ((startsWith(arg, "-Z") || startsWith(arg, "-M")) && arg.size() > 2) {
            opt.mode = arg[1];
            opt.device = arg.substr(2);
        } else if (arg == "-dry-run") {
            opt.dryRun = true;
        } else if (startsWith(arg, "-use-the-force-luke")) {
            opt.force = true;
        } else if (arg == "-dvd-compat") {
            opt.dvdCompat = true;
        } else if (arg == "-overburn" || arg == "-poor-man") {
        } else if (startsWith(arg, "-speed=")) {
            // Skips the seven characters of "-speed=". Text that is no number gives 0, which
            // growisofsMain treats as no speed given.
            opt.speed = std::atoi(arg.c_str() + 7);
        } else if (arg == "-version" || arg == "--version") {
            opt.version = true;
        } else if (arg == "-o" || startsWith(arg, "-output")) {
            // The image has to arrive through the pipe made in openSource, so the image maker may
            // not be sent elsewhere.
            err(format("%s: -o[utput] option is not permitted.\n", argv[0]));
            finish(150);
        } else {
            opt.mkisofsArgs.push_back(arg);
        }
    }
    return opt;
}

[[noreturn]] void printVersion(const std::string& program, const std::string& shown)
{
    invocation().op = "version";
    faultPoint("start");
    std::string versionLine = "unknown";
    int pipeFds[2];
    if (!program.empty() && pipe2(pipeFds, O_CLOEXEC) == 0) {
        pid_t pid = spawn(program, {shown, "-version"}, ChildIo{-1, pipeFds[1], -1, -1});
        // The parent must give up its writing end, or the read loop below would never see the end
        // of the data.
        close(pipeFds[1]);
        std::string text;
        char buffer[512];
        ssize_t n = 0;
        // Reads to the end before waiting, because a child blocked on a full pipe would never
        // exit.
        while ((n = read(pipeFds[0], buffer, sizeof buffer)) > 0)
            text.append(buffer, static_cast<size_t>(n));
        close(pipeFds[0]);
        if (pid > 0)
            waitChild(pid);
        std::vector<std::string> lines = split(trim(text), '\n');
        // Only the last line of the answer is shown; without a usable one "unknown" stays.
        if (!lines.empty() && !lines.back().empty())
            versionLine = lines.back();
    }
    out("* growisofs by <appro@fy.chalmers.se>, version 7.1,\n");
    out(format("  front-ending to %s: %s\n", shown.c_str(), versionLine.c_str()));
    finish(0);
}

// The checks of the command line that need no drive.
void checkArguments(Options& opt, const char* program)
{
    if (!opt.mode) {
        err(format("%s: previous \"session\" device is not specified, do use -M or -Z option\n", baseName(program).c_str()));
        finish(150);
    }
    // Splits at the first "=", so a file name may contain more of them: "/dev/sr0=a=b.iso" gives
    // "/dev/sr0" and "a=b.iso". This must happen before openDevice, which looks the drive up by
    // the bare device name.
    size_t eq = opt.device.find('=');
    if (eq != std::string::npos) {
        opt.source = opt.device.substr(eq + 1);
        opt.device = opt.device.substr(0, eq);
        opt.hasSource = true;
    }
}

void checkSource(const Options& opt, const char* program)
{
    bool zeroSource = opt.hasSource && opt.source == "/dev/zero";
    // An image and image maker options exclude each other, and one of the two is required.
    if (opt.hasSource && !opt.mkisofsArgs.empty()) {
        err(format("%s: no genisoimage options are permitted with =, aborting...\n", baseName(program).c_str()));
        finish(150);
    }
    if (!opt.hasSource && opt.mkisofsArgs.empty()) {
        err(format("%s: no genisoimage options specified, aborting...\n", baseName(program).c_str()));
        finish(150);
    }
    // Zeros are produced in copyData without opening anything, so that source needs no file.
    if (opt.hasSource && !zeroSource && fileSize(opt.source) < 0) {
        err(format(":-( unable to open64(\"%s\",O_RDONLY): No such file or directory\n", opt.source.c_str()));
        finish(130);
    }
}

// Finds the drive (the run ends when it cannot be opened) and checks its source.
std::string openDevice(const Options& opt, const char* program)
{
    State state = readState();
    Drive* found = state.find(opt.device);
    // Set before faultPoint so that faults meant for this drive can match.
    if (found)
        invocation().bus = found->bus;
    faultPoint("start");
    if (!found || deviceUnavailable()) {
        if (opt.hasSource)
            err(format(":-( \"%s=%s\": unexpected errno:No such file or directory\n", opt.device.c_str(), opt.source.c_str()));
        else
            err(format(":-( unable to open64(\"%s\",O_RDONLY): No such file or directory\n", opt.device.c_str()));
        finish(130);
    }
    const std::string bus = found->bus;
    // Checked after the drive, so with both missing the message is about the device.
    checkSource(opt, program);
    return bus;
}

// Waits for the drive and takes its medium; the run ends without a recordable DVD.
Target findMedium(const std::string& bus, const std::string& dev)
{
    // Opening the device closes its tray, as Linux does.
    loadTray(bus);
    std::optional<Sense> notReady;
    for (int attempt = 0; attempt < 60; ++attempt) {
        notReady = testUnitReady(bus);
        // Waits only while the answer is code 0x04, at most sixty times; any other answer ends the
        // loop at once.
        if (!notReady || notReady->asc != 0x04)
            break;
        Pacer::get().wait(1);
    }
    // Read after the wait, so that it includes a medium loaded when the tray closed.
    std::optional<Drive> drive = currentDrive(bus);
    if (notReady || !drive || !drive->medium) {
        err(format(":-( %s: media is not recognized as recordable DVD: 0\n", dev.c_str()));
        finish(252);
    }
    Medium medium = *drive->medium;
    if (!medium.isDvd() || !drive->dvd) {
        // The number is the MMC profile: 0x0A for CD-RW, 9 for CD-R.
        err(format(":-( %s: media is not recognized as recordable DVD: %X\n", dev.c_str(), medium.type == "CD-RW" ? 0xA : 9));
        finish(252);
    }
    Target target;
    target.bus = bus;
    target.drive = *drive;
    // A snapshot from before the write: closeMedium numbers the new track from it and passes its
    // generation on.
    target.medium = medium;
    target.rewritable = medium.type == "DVD+RW";
    target.path = mediumPath(medium);
    return target;
}

// Where the session goes, and what the image maker is told about the previous one.
void placeSession(const Options& opt, Target& target)
{
    const Medium& medium = target.medium;
    const std::string& dev = opt.device;
    // Gives the size of the file system in blocks, negative when there is none. A DVD+RW is read
    // from block 0, other media from the start of their last session.
    long volume = isoVolumeBlocks(target.path, target.rewritable ? 0 : medium.lastSessionStart());
    if (opt.mode == 'M' && !opt.hasSource) {
        if (!target.rewritable && medium.closed) {
            err(":-( media is not appendable\n");
            finish(252);
        }
        if (volume < 0 || medium.blank()) {
            err(format(":-( %s doesn't look like isofs...\n    you most likely want to use -Z option.\n", dev.c_str()));
            finish(252);
        }
        if (target.rewritable) {
            // Rounds up to a whole 32 KiB unit: a volume of 1000 blocks gives 1015 / 16 = 63, so
            // the session starts at block 1008.
            target.seek = (volume + 15) / 16 * 16;
            target.previous = format("16,%ld", target.seek);
        } else {
            // A write-once disc continues at its next free block, and the image maker is told
            // where the last session began.
            target.seek = medium.nextWritable();
            target.previous = format("%ld,%ld", medium.lastSessionStart(), target.seek);
        }
    } else if (!target.rewritable && !medium.blank()) {
        // A write-once disc that holds something can be extended only by -M with the image maker;
        // other ways of writing to it end here.
        err(format("FATAL: %s already carries isofs!\n", dev.c_str()));
        finish(252);
    } else if (target.rewritable && volume >= 0 && !opt.force && !opt.hasSource) {
        // Just a warning, since a DVD+RW can be overwritten: the run goes on.
        err(format("WARNING: %s already carries isofs!\n", dev.c_str()));
    }
}

std::vector<std::string> makerArguments(const Options& opt, const Target& target, const std::string& shown)
{
    std::vector<std::string> makerArgs = {shown};
    // Added only when a session is continued. /dev/fd/3 is the medium file that openSource opens
    // and hands to the child, from which the image maker reads the old file system.
    if (!target.previous.empty())
        makerArgs.insert(makerArgs.end(), {"-C", target.previous, "-M", "/dev/fd/3"});
    makerArgs.insert(makerArgs.end(), opt.mkisofsArgs.begin(), opt.mkisofsArgs.end());
    return makerArgs;
}

void printExecuting(const Options& opt, const Target& target, const std::vector<std::string>& makerArgs)
{
    const std::string& dev = opt.device;
    std::string command;
    if (opt.hasSource) {
        // The seek is given in 32 KiB units, so block 1008 prints as 63.
        command = format("builtin_dd if=%s of=%s obs=32k seek=%ld", opt.source.c_str(), dev.c_str(), target.seek / 16);
    } else {
        for (const std::string& word : makerArgs)
            command += word + " ";
        command += format("| builtin_dd of=%s obs=32k seek=%ld", dev.c_str(), target.seek / 16);
    }
    out(format("Executing '%s'\n", command.c_str()));
}

// Starts the image maker or opens the image, and learns the size, as growisofs
// does, from the volume descriptor before writing.
Source openSource(const Options& opt, const Target& target, const std::string& program,
                  const std::vector<std::string>& makerArgs)
{
    Source source;
    source.zeros = opt.hasSource && opt.source == "/dev/zero";
    if (!opt.hasSource) {
        int pipeFds[2];
        if (program.empty() || pipe2(pipeFds, O_CLOEXEC) != 0) {
            err(":-( unable to fork genisoimage\n");
            finish(133);
        }
        int previousFd = target.previous.empty() ? -1 : open(target.path.c_str(), O_RDONLY | O_CLOEXEC);
        source.maker = spawn(program, makerArgs, ChildIo{-1, pipeFds[1], -1, previousFd});
        // The child keeps its own copy; if the parent kept this one open, reading would not end
        // when the image maker does.
        close(pipeFds[1]);
        if (previousFd >= 0)
            close(previousFd);
        source.input = pipeFds[0];
    } else if (!source.zeros) {
        source.input = open(opt.source.c_str(), O_RDONLY | O_CLOEXEC);
    }

    // Sixteen blocks of system area and the volume descriptor in block 16, in all 17 * 2048 =
    // 34816 bytes.
    const size_t headBytes = 17 * blockBytes;
    source.head.assign(headBytes, '\0');
    if (source.input >= 0)
        source.headGot = readFully(source.input, source.head.data(), headBytes);
    if (source.zeros) {
        // Zeros fill the medium up to its capacity.
        source.total = static_cast<long long>(target.medium.capacity - target.seek) * blockBytes;
    } else if (opt.hasSource) {
        source.total = fileSize(opt.source);
    } else {
        const unsigned char* pvd = reinterpret_cast<const unsigned char*>(source.head.data()) + 16 * blockBytes;
        // Checks for type 1 and the "CD001" mark of an ISO 9660 primary volume descriptor. If the
        // output is shorter or different, total stays 0, checkRoom finds nothing too large, and
        // the copy runs until the pipe ends.
        if (source.headGot == static_cast<int>(headBytes) && pvd[0] == 1 && memcmp(pvd + 1, "CD001", 5) == 0) {
            // The volume size in blocks, stored with the low byte first: 00 10 00 00 is 4096. The
            // last byte is widened as unsigned so that a high value does not shift into the sign
            // bit.
            long blocks = static_cast<long>(pvd[80] | pvd[81] << 8 | pvd[82] << 16 | static_cast<unsigned long>(pvd[83]) << 24);
            source.total = static_cast<long long>(blocks) * blockBytes;
        }
    }
    return source;
}

void checkRoom(const Options& opt, const Target& target, Source& source)
{
    // A part of a block takes a whole one: 2049 bytes need 2.
    long long totalBlocks = (source.total + blockBytes - 1) / blockBytes;
    long freeBlocks = target.medium.capacity - target.seek;
    bool tooBig = takeFault("may-not-fit").has_value();
    if (tooBig || totalBlocks > freeBlocks) {
        // With the injected fault the number shown is raised above the free blocks, so that the
        // message makes sense for an image that would fit.
        err(format(":-( %s: %ld blocks are free, %lld to be written!\n", opt.device.c_str(), freeBlocks,
                   std::max<long long>(totalBlocks, freeBlocks + (tooBig ? 146302 : 0))));
        // finish leaves at once, so the image maker has to be stopped first.
        source.abortMaker();
        finish(156);
    }
}

// What the copy of the data did.
struct Copied {
    long long bytes = 0;
    double seconds = 0;
    bool failed = false;
};

// Moves the data onto the medium file at the session's place, at the drive's pace.
Copied copyData(const Options& opt, const Target& target, Source& source, double speed)
{
    const std::string& dev = opt.device;
    MediumFile disc(target.path);
    // A fresh start drops the old content from the seek position on. With -M the earlier sessions
    // are kept, because the new one refers to their files.
    if (source.zeros || (opt.mode == 'Z' && target.rewritable))
        disc.truncate(static_cast<long long>(target.seek) * blockBytes);

    // Looked up once without using it up, which spares a look at the state for each chunk;
    // senseFault takes it when the threshold is reached.
    std::optional<Fault> writeSense = peekFault("sense", [](const Fault& f) { return f.number("opcode", -1) == 0x2A; });
    Pacer& pacer = Pacer::get();
    Copied copied;
    // An alias, so copied.bytes is right wherever the loop stops.
    long long& done = copied.bytes;
    const long long total = source.total;
    bool speedShown = false;
    double nextReport = 0;
    const size_t chunkBytes = 32 * 1024;
    std::vector<char> buffer(chunkBytes);
    bool first = true;
    bool writePointSeen = false;
    // An image or zeros end at the known total. The image maker's output runs until the pipe is
    // empty, as its size was only read from the descriptor or is unknown.
    while (done < total || (!opt.hasSource && source.input >= 0)) {
        size_t got = 0;
        if (source.zeros) {
            // Zeros advance by up to 64 chunks, 2 MiB, at a time, since nothing is stored for
            // them.
            got = static_cast<size_t>(std::min<long long>(static_cast<long long>(chunkBytes) * 64, total - done));
        } else if (first && source.headGot > 0) {
            got = static_cast<size_t>(source.headGot);
            buffer.assign(source.head.begin(), source.head.begin() + source.headGot);
            // The bytes read ahead can be 34816, more than one chunk of 32768, so the buffer must
            // be able to grow.
            buffer.resize(std::max(chunkBytes, got));
        } else {
            if (buffer.size() < chunkBytes)
                buffer.resize(chunkBytes);
            // Full reads keep done a multiple of the block size until the last chunk, which the
            // block number below depends on.
            got = static_cast<size_t>(readFully(source.input, buffer.data(), chunkBytes));
        }
        first = false;
        if (got == 0)
            break;
        // With seek 1008 and 34816 bytes done this is 1008 + 17 = 1025, shown as 401h in an error.
        long long lba = target.seek + done / blockBytes;
        long long doneMB = done / (1024 * 1024);
        std::optional<Sense> failure;
        // Tested before the chunk is stored, so the bytes counted are those that reached the
        // medium.
        if (writeSense && writeSense->number("after", 0) <= doneMB)
            failure = senseFault(0x2A, doneMB);
        if (failure) {
            err(senseLine(format("WRITE@LBA=%llxh", lba), *failure));
            err(":-( write failed: Input/output error\n");
            copied.failed = true;
            break;
        }
        if (!source.zeros)
            disc.write(lba * blockBytes, buffer.data(), got);
        done += static_cast<long long>(got);
        // A last partial block takes the time of a whole one.
        double step = dvdSeconds(static_cast<long>((got + blockBytes - 1) / blockBytes), speed);
        copied.seconds += step;
        pacer.wait(step);
        if (!speedShown) {
            speedShown = true;
            err(format("%s: \"Current Write Speed\" is %.1fx1352KBps.\n", dev.c_str(), speed));
        }
        // The "write" faults strike after the first MiB, when part of the data is already stored;
        // a shorter copy reaches them after the loop.
        if (!writePointSeen && done >= 1024 * 1024) {
            writePointSeen = true;
            faultPoint("write");
        }
        // growisofs reports its own progress only when it copies an image.
        if (opt.hasSource && copied.seconds >= nextReport) {
            double percent = total > 0 ? 100.0 * static_cast<double>(done) / static_cast<double>(total) : 100.0;
            // nextReport is 0 only before the first report, which has no speed or remaining time
            // to show yet.
            if (nextReport == 0)
                out(format("%11lld/%lld (%4.1f%%) @0x, remaining ??:?? RBU 100.0%% UBU   0.0%%\n", done, total, percent));
            else
                out(format("%11lld/%lld (%4.1f%%) @%.1fx, remaining %s RBU 100.0%% UBU  98.0%%\n", done, total, percent, speed,
                           clock(dvdSeconds(static_cast<long>((total - done) / blockBytes), speed)).c_str()));
            // Counted in simulated seconds, so the number of reports does not depend on how fast
            // the run really goes.
            nextReport = copied.seconds + 3.3;
        }
    }
    if (!writePointSeen)
        faultPoint("write");
    return copied;
}

// Flushing, the lead-out or closing, and the tracks the medium now holds.
// Returns whether that went wrong.
bool closeMedium(const Options& opt, const Target& target, const Source& source, long long writtenBlocks, bool failed)
{
    // Also runs after a failed copy: what was written before the failure is still recorded, and
    // failed is passed on.
    const std::string& dev = opt.device;
    err(format("%s: flushing cache\n", dev.c_str()));
    if (auto flush = senseFault(0x35)) {
        err(senseLine("SYNCHRONIZE CACHE", *flush));
        failed = true;
    }
    if (target.rewritable) {
        err(format("%s: stopping de-icing\n%s: writing lead-out\n", dev.c_str(), dev.c_str()));
    } else {
        err(format("%s: closing track\n", dev.c_str()));
        if (auto close = senseFault(0x5B)) {
            err(senseLine("CLOSE SESSION", *close));
            failed = true;
        } else {
            err(format("%s: closing %s\n", dev.c_str(), opt.dvdCompat ? "disc" : "session"));
        }
    }
    Pacer::get().wait(target.rewritable ? 2 : 20);
    const Medium& medium = target.medium;
    // Zeros count as written even when no byte was copied, since the medium still has to be
    // emptied.
    if (writtenBlocks > 0 || source.zeros) {
        if (source.zeros) {
            // Has to come first: emptying leaves the formatted flag alone, and the next call sets
            // it.
            emptyMedium(target.bus, medium.gen);
            recordTracks(target.bus, medium.gen, {}, false, false);  // marks it formatted: zeros leave no file system
        } else {
            Track track;
            // A DVD+RW holds one track from block 0, which replaces the old one and covers the
            // earlier sessions too: seek 1008 with 500 new blocks gives length 1508. Other media
            // get a further session that starts at seek.
            track.session = target.rewritable ? 1 : medium.sessionCount() + 1;
            track.number = target.rewritable ? 1 : medium.nextTrackNumber();
            track.start = target.rewritable ? 0 : target.seek;
            track.length = target.rewritable ? target.seek + writtenBlocks : writtenBlocks;
            // The disc is closed for good only with -dvd-compat on a write-once medium.
            recordTracks(target.bus, medium.gen, {track}, !target.rewritable && opt.dvdCompat, target.rewritable);
        }
    }
    return failed;
}

}  // namespace

// Each step relies on what the one before settled, and most of them end the process themselves
// when something is wrong. Nothing is written to the medium before copyData, so the earlier checks
// can stop the run without harm to its content.
int growisofsMain(int argc, char** argv)
{
    invocation().tool = "growisofs";
    invocation().op = "write";
    Options opt = parseOptions(argc, argv);
    std::string program;
    std::string shown;
    chooseImageMaker(program, shown);
    if (opt.version)
        printVersion(program, shown);
    checkArguments(opt, argv[0]);
    const std::string bus = openDevice(opt, argv[0]);
    const std::string& dev = opt.device;
    Target target = findMedium(bus, dev);
    placeSession(opt, target);
    std::vector<std::string> makerArgs = makerArguments(opt, target, shown);
    printExecuting(opt, target, makerArgs);
    // Stops before the image maker starts, but the tray has been closed by now.
    if (opt.dryRun)
        finish(0);

    const Drive& drive = target.drive;
    const Medium& medium = target.medium;
    // The slowest of the wish, the drive and the medium counts, and at least 1: asking for 16 on a
    // medium of 8 gives 8. Without a wish the drive's speed takes its place.
    double speed = std::max(1, std::min(opt.speed > 0 ? opt.speed : drive.dvdSpeed, std::min(drive.dvdSpeed, medium.speed)));
    bool preFormat = target.rewritable && !medium.formatted;
    if (preFormat) {
        err(format("%s: pre-formatting blank DVD+RW...\n", dev.c_str()));
        // No flag changes here; the medium becomes formatted when closeMedium records the tracks.
        if (auto failure = senseFault(0x04)) {
            err(senseLine("FORMAT UNIT", *failure));
            finish(133);
        }
    }

    Source source = openSource(opt, target, program, makerArgs);
    // Must come before copyData, which may cut off the old content.
    checkRoom(opt, target, source);
    Copied copied = copyData(opt, target, source, speed);
    bool failed = copied.failed;
    // Closed before the wait: an image maker still writing then fails on the broken pipe instead
    // of blocking both sides.
    if (source.input >= 0)
        close(source.input);
    int makerStatus = 0;
    if (failed)
        source.abortMaker();
    else if (source.maker > 0)
        makerStatus = waitChild(source.maker);
    // Ends before closeMedium, so no track is recorded for an incomplete image.
    if (!failed && makerStatus != 0) {
        err(format(":-( %s has failed: %d\n", shown.c_str(), makerStatus));
        finish(133);
    }
    long long writtenBlocks = (copied.bytes + blockBytes - 1) / blockBytes;
    if (!failed)
        out(format("builtin_dd: %lld*2KB out @ average %.1fx1352KBps\n", writtenBlocks, copied.seconds > 0 ? speed : 0.0));
    if (!failed && target.rewritable && !target.previous.empty()) {
        // The new session's descriptors go to block 16, where readers of a
        // DVD+RW look: the whole medium then shows the latest file system.
        err(format("%s: copying volume descriptor(s)\n", dev.c_str()));
        MediumFile disc(target.path);
        copyVolumeDescriptors(disc, target.seek, static_cast<long>(writtenBlocks));
    }
    failed = closeMedium(opt, target, source, writtenBlocks, failed);
    if (preFormat)
        err(format("%s: reloading tray\n", dev.c_str()));
    // A failed write gives 133 on write-once media only; on a DVD+RW just the messages tell of it.
    finish(failed && !target.rewritable ? 133 : 0);
}
