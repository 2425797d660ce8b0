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

const long blockBytes = 2048;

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
    if (endsWith(shown, "-dummy"))
        shown.resize(shown.size() - 6);
}

std::string senseLine(const std::string& command, const Sense& sense)
{
    if (!sense.text.empty())
        return format(":-[ %s failed with SK=%Xh/%s]: Input/output error\n", command.c_str(), sense.key, upper(sense.text).c_str());
    return format(":-[ %s failed with SK=%Xh/ASC=%02Xh/ACQ=%02Xh]: Input/output error\n", command.c_str(), sense.key, sense.asc,
                  sense.ascq);
}

std::string clock(double seconds)
{
    long s = static_cast<long>(seconds + 0.5);
    return format("%ld:%02ld", s / 60, s % 60);
}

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

}  // namespace

int growisofsMain(int argc, char** argv)
{
    invocation().tool = "growisofs";
    invocation().op = "write";
    Options opt;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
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
            opt.speed = std::atoi(arg.c_str() + 7);
        } else if (arg == "-version" || arg == "--version") {
            opt.version = true;
        } else if (arg == "-o" || startsWith(arg, "-output")) {
            err(format("%s: -o[utput] option is not permitted.\n", argv[0]));
            finish(150);
        } else {
            opt.mkisofsArgs.push_back(arg);
        }
    }
    std::string program;
    std::string shown;
    chooseImageMaker(program, shown);
    if (opt.version) {
        invocation().op = "version";
        faultPoint("start");
        std::string versionLine = "unknown";
        int pipeFds[2];
        if (!program.empty() && pipe2(pipeFds, O_CLOEXEC) == 0) {
            pid_t pid = spawn(program, {shown, "-version"}, ChildIo{-1, pipeFds[1], -1, -1});
            close(pipeFds[1]);
            std::string text;
            char buffer[512];
            ssize_t n = 0;
            while ((n = read(pipeFds[0], buffer, sizeof buffer)) > 0)
                text.append(buffer, static_cast<size_t>(n));
            close(pipeFds[0]);
            if (pid > 0)
                waitChild(pid);
            std::vector<std::string> lines = split(trim(text), '\n');
            if (!lines.empty() && !lines.back().empty())
                versionLine = lines.back();
        }
        out("* growisofs by <appro@fy.chalmers.se>, version 7.1,\n");
        out(format("  front-ending to %s: %s\n", shown.c_str(), versionLine.c_str()));
        finish(0);
    }
    if (!opt.mode) {
        err(format("%s: previous \"session\" device is not specified, do use -M or -Z option\n", baseName(argv[0]).c_str()));
        finish(150);
    }
    size_t eq = opt.device.find('=');
    if (eq != std::string::npos) {
        opt.source = opt.device.substr(eq + 1);
        opt.device = opt.device.substr(0, eq);
        opt.hasSource = true;
    }
    State state = readState();
    Drive* found = state.find(opt.device);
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
    const std::string& dev = opt.device;
    bool zeroSource = opt.hasSource && opt.source == "/dev/zero";
    if (opt.hasSource && !opt.mkisofsArgs.empty()) {
        err(format("%s: no genisoimage options are permitted with =, aborting...\n", baseName(argv[0]).c_str()));
        finish(150);
    }
    if (!opt.hasSource && opt.mkisofsArgs.empty()) {
        err(format("%s: no genisoimage options specified, aborting...\n", baseName(argv[0]).c_str()));
        finish(150);
    }
    if (opt.hasSource && !zeroSource && fileSize(opt.source) < 0) {
        err(format(":-( unable to open64(\"%s\",O_RDONLY): No such file or directory\n", opt.source.c_str()));
        finish(130);
    }

    // Opening the device closes its tray, as Linux does.
    loadTray(bus);
    std::optional<Sense> notReady;
    for (int attempt = 0; attempt < 60; ++attempt) {
        notReady = testUnitReady(bus);
        if (!notReady || notReady->asc != 0x04)
            break;
        Pacer::get().wait(1);
    }
    std::optional<Drive> drive = currentDrive(bus);
    if (notReady || !drive || !drive->medium) {
        err(format(":-( %s: media is not recognized as recordable DVD: 0\n", dev.c_str()));
        finish(252);
    }
    Medium medium = *drive->medium;
    if (!medium.isDvd() || !drive->dvd) {
        err(format(":-( %s: media is not recognized as recordable DVD: %X\n", dev.c_str(), medium.type == "CD-RW" ? 0xA : 9));
        finish(252);
    }
    bool rewritable = medium.type == "DVD+RW";
    std::string path = mediumPath(medium);
    long volume = isoVolumeBlocks(path, rewritable ? 0 : medium.lastSessionStart());

    // Where the session goes, and what the image maker is told about the previous one.
    long seek = 0;
    std::string previous;  // "-C" argument, empty for -Z
    if (opt.mode == 'M' && !opt.hasSource) {
        if (!rewritable && medium.closed) {
            err(":-( media is not appendable\n");
            finish(252);
        }
        if (volume < 0 || medium.blank()) {
            err(format(":-( %s doesn't look like isofs...\n    you most likely want to use -Z option.\n", dev.c_str()));
            finish(252);
        }
        if (rewritable) {
            seek = (volume + 15) / 16 * 16;
            previous = format("16,%ld", seek);
        } else {
            seek = medium.nextWritable();
            previous = format("%ld,%ld", medium.lastSessionStart(), seek);
        }
    } else if (!rewritable && !medium.blank()) {
        err(format("FATAL: %s already carries isofs!\n", dev.c_str()));
        finish(252);
    } else if (rewritable && volume >= 0 && !opt.force && !opt.hasSource) {
        err(format("WARNING: %s already carries isofs!\n", dev.c_str()));
    }

    std::vector<std::string> makerArgs = {shown};
    if (!previous.empty()) {
        makerArgs.insert(makerArgs.end(), {"-C", previous, "-M", "/dev/fd/3"});
    }
    makerArgs.insert(makerArgs.end(), opt.mkisofsArgs.begin(), opt.mkisofsArgs.end());
    std::string command;
    if (opt.hasSource) {
        command = format("builtin_dd if=%s of=%s obs=32k seek=%ld", opt.source.c_str(), dev.c_str(), seek / 16);
    } else {
        for (const std::string& word : makerArgs)
            command += word + " ";
        command += format("| builtin_dd of=%s obs=32k seek=%ld", dev.c_str(), seek / 16);
    }
    out(format("Executing '%s'\n", command.c_str()));
    if (opt.dryRun)
        finish(0);

    double speed = std::max(1, std::min(opt.speed > 0 ? opt.speed : drive->dvdSpeed, std::min(drive->dvdSpeed, medium.speed)));
    Pacer& pacer = Pacer::get();
    bool preFormat = rewritable && !medium.formatted;
    if (preFormat) {
        err(format("%s: pre-formatting blank DVD+RW...\n", dev.c_str()));
        if (auto failure = senseFault(0x04)) {
            err(senseLine("FORMAT UNIT", *failure));
            finish(133);
        }
    }

    // The data source: the image maker's output, an image file, or zeros.
    int input = -1;
    pid_t maker = -1;
    MediumFile disc(path);
    if (!opt.hasSource) {
        int pipeFds[2];
        if (program.empty() || pipe2(pipeFds, O_CLOEXEC) != 0) {
            err(":-( unable to fork genisoimage\n");
            finish(133);
        }
        int previousFd = previous.empty() ? -1 : open(path.c_str(), O_RDONLY | O_CLOEXEC);
        maker = spawn(program, makerArgs, ChildIo{-1, pipeFds[1], -1, previousFd});
        close(pipeFds[1]);
        if (previousFd >= 0)
            close(previousFd);
        input = pipeFds[0];
    } else if (!zeroSource) {
        input = open(opt.source.c_str(), O_RDONLY | O_CLOEXEC);
    }
    auto abortMaker = [&]() {
        if (maker > 0) {
            kill(maker, SIGTERM);
            waitChild(maker);
        }
    };

    // Like growisofs, learn the size from the volume descriptor before writing.
    const size_t headBytes = 17 * blockBytes;
    std::vector<char> head(headBytes, '\0');
    int headGot = 0;
    long long total = 0;
    if (input >= 0)
        headGot = readFully(input, head.data(), headBytes);
    if (zeroSource) {
        total = static_cast<long long>(medium.capacity - seek) * blockBytes;
    } else if (opt.hasSource) {
        total = fileSize(opt.source);
    } else {
        const unsigned char* pvd = reinterpret_cast<const unsigned char*>(head.data()) + 16 * blockBytes;
        if (headGot == static_cast<int>(headBytes) && pvd[0] == 1 && memcmp(pvd + 1, "CD001", 5) == 0) {
            long blocks = static_cast<long>(pvd[80] | pvd[81] << 8 | pvd[82] << 16 | static_cast<unsigned long>(pvd[83]) << 24);
            total = static_cast<long long>(blocks) * blockBytes;
        }
    }
    long long totalBlocks = (total + blockBytes - 1) / blockBytes;
    long freeBlocks = medium.capacity - seek;
    bool tooBig = takeFault("may-not-fit").has_value();
    if (tooBig || totalBlocks > freeBlocks) {
        err(format(":-( %s: %ld blocks are free, %lld to be written!\n", dev.c_str(), freeBlocks,
                   std::max<long long>(totalBlocks, freeBlocks + (tooBig ? 146302 : 0))));
        abortMaker();
        finish(156);
    }
    if (zeroSource || (opt.mode == 'Z' && rewritable))
        disc.truncate(static_cast<long long>(seek) * blockBytes);

    std::optional<Fault> writeSense = peekFault("sense", [](const Fault& f) { return f.number("opcode", -1) == 0x2A; });
    long long done = 0;
    bool failed = false;
    bool speedShown = false;
    double simulated = 0;
    double nextReport = 0;
    const size_t chunkBytes = 32 * 1024;
    std::vector<char> buffer(chunkBytes);
    bool first = true;
    bool writePointSeen = false;
    while (done < total || (!opt.hasSource && input >= 0)) {
        size_t got = 0;
        if (zeroSource) {
            got = static_cast<size_t>(std::min<long long>(static_cast<long long>(chunkBytes) * 64, total - done));
        } else if (first && headGot > 0) {
            got = static_cast<size_t>(headGot);
            buffer.assign(head.begin(), head.begin() + headGot);
            buffer.resize(std::max(chunkBytes, got));
        } else {
            if (buffer.size() < chunkBytes)
                buffer.resize(chunkBytes);
            got = static_cast<size_t>(readFully(input, buffer.data(), chunkBytes));
        }
        first = false;
        if (got == 0)
            break;
        long long lba = seek + done / blockBytes;
        long long doneMB = done / (1024 * 1024);
        std::optional<Sense> failure;
        if (writeSense && writeSense->number("after", 0) <= doneMB)
            failure = senseFault(0x2A, doneMB);
        if (failure) {
            err(senseLine(format("WRITE@LBA=%llxh", lba), *failure));
            err(":-( write failed: Input/output error\n");
            failed = true;
            break;
        }
        if (!zeroSource)
            disc.write(lba * blockBytes, buffer.data(), got);
        done += static_cast<long long>(got);
        double step = dvdSeconds(static_cast<long>((got + blockBytes - 1) / blockBytes), speed);
        simulated += step;
        pacer.wait(step);
        if (!speedShown) {
            speedShown = true;
            err(format("%s: \"Current Write Speed\" is %.1fx1352KBps.\n", dev.c_str(), speed));
        }
        if (!writePointSeen && done >= 1024 * 1024) {
            writePointSeen = true;
            faultPoint("write");
        }
        // growisofs reports its own progress only when it copies an image.
        if (opt.hasSource && simulated >= nextReport) {
            double percent = total > 0 ? 100.0 * static_cast<double>(done) / static_cast<double>(total) : 100.0;
            if (nextReport == 0)
                out(format("%11lld/%lld (%4.1f%%) @0x, remaining ??:?? RBU 100.0%% UBU   0.0%%\n", done, total, percent));
            else
                out(format("%11lld/%lld (%4.1f%%) @%.1fx, remaining %s RBU 100.0%% UBU  98.0%%\n", done, total, percent, speed,
                           clock(dvdSeconds(static_cast<long>((total - done) / blockBytes), speed)).c_str()));
            nextReport = simulated + 3.3;
        }
    }
    if (!writePointSeen)
        faultPoint("write");
    if (input >= 0)
        close(input);
    int makerStatus = 0;
    if (failed)
        abortMaker();
    else if (maker > 0)
        makerStatus = waitChild(maker);
    if (!failed && makerStatus != 0) {
        err(format(":-( %s has failed: %d\n", shown.c_str(), makerStatus));
        finish(133);
    }
    long long writtenBlocks = (done + blockBytes - 1) / blockBytes;
    if (!failed)
        out(format("builtin_dd: %lld*2KB out @ average %.1fx1352KBps\n", writtenBlocks, simulated > 0 ? speed : 0.0));
    if (!failed && rewritable && !previous.empty()) {
        // The new session's descriptors go to block 16, where readers of a
        // DVD+RW look: the whole medium then shows the latest file system.
        err(format("%s: copying volume descriptor(s)\n", dev.c_str()));
        copyVolumeDescriptors(disc, seek, static_cast<long>(writtenBlocks));
    }
    err(format("%s: flushing cache\n", dev.c_str()));
    if (auto flush = senseFault(0x35)) {
        err(senseLine("SYNCHRONIZE CACHE", *flush));
        failed = true;
    }
    if (rewritable) {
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
    pacer.wait(rewritable ? 2 : 20);
    if (writtenBlocks > 0 || zeroSource) {
        if (zeroSource) {
            emptyMedium(bus, medium.gen);
            recordTracks(bus, medium.gen, {}, false, false);  // marks it formatted: zeros leave no file system
        } else {
            Track track;
            track.session = rewritable ? 1 : medium.sessionCount() + 1;
            track.number = rewritable ? 1 : medium.nextTrackNumber();
            track.start = rewritable ? 0 : seek;
            track.length = rewritable ? seek + writtenBlocks : writtenBlocks;
            recordTracks(bus, medium.gen, {track}, !rewritable && opt.dvdCompat, rewritable);
        }
    }
    if (preFormat)
        err(format("%s: reloading tray\n", dev.c_str()));
    finish(failed && !rewritable ? 133 : 0);
}
