/*
 * Compares a written disc with its source by running an external program and reading its output
 * line by line. run picks the source, has the tray cycled, starts the program with the list from
 * arguments, and passes each line to VerifyLines. VerifyLines turns a line into a progress or log
 * update and remembers error count and text, from which run decides at the end between returning
 * and throwing.
 */
#include "burn/Verify.h"

#include <cstdio>
#include <cstring>
#include <optional>

#include "burn/BurnJob.h"
#include "burn/BurnSession.h"
#include "burn/DeviceControl.h"
#include "burn/DeviceStatus.h"
#include "burn/JobEvents.h"
#include "io/Process.h"
#include "config/Config.h"
#include "io/Dir.h"
#include "lang/Exception.h"
#include "lang/Log.h"
#include "lang/Path.h"
#include "spool/Session.h"

namespace {

// A folder that exists and holds at least one entry.
bool holdsFiles(const String& directory)
{
    std::optional<Dir> dir = Dir::tryOpen(directory.c_str());
    if (!dir)
        return false;
    return dir->next() != nullptr;
}

}  // namespace

int VerifyLines::percent(const MediumInfo& info, int megabytes)
{
    long long kbytes = 0;
    // Unsigned or not, the difference is only taken when it is positive; otherwise the fallback
    // size below applies.
    if (info.blocksCurrent > info.blocksRemaining)
        kbytes = static_cast<long long>(info.sectorSize / 512) * (info.blocksCurrent - info.blocksRemaining) / 2;
    if (kbytes <= 0)
        kbytes = 102400;
    // With 2048-byte sectors and 360000 written blocks the size is 4 * 360000 / 2 = 720000 KB, so
    // 350 MB gives 350 * 102400 / 720000 = 49. The result is not capped at 100.
    return static_cast<int>(static_cast<long long>(megabytes) * 102400 / kbytes);
}

ProgressUpdate VerifyLines::examine(const char* line)
{
    ProgressUpdate update;
    int megabytes = 0;
    // A line counts as progress as soon as it starts with a number, whatever follows it.
    if (std::sscanf(line, "%d", &megabytes) == 1) {
        const int p = percent(info_, megabytes);
        update.progress(emptyString.append("percentDone ").append(p), p, 1024LL * 1024 * megabytes);
        update.percent = p;
    } else if (std::strncmp(line, "error:", 6) == 0) {
        // Above level 4 the sub-process log holds the line already.
        if (Log::get().settings().logLevel <= 4)
            update.log(2, String(line));
        errorText_ = line;
        ++errors_;
    } else {
        errorText_ = line;
    }
    return update;
}

std::vector<String> Verify::arguments(const String& source, bool sourceIsDirectory, const String& writerRawDevice)
{
    return arguments(source, sourceIsDirectory, writerRawDevice, Config::get().defaultFilesDir);
}

std::vector<String> Verify::arguments(const String& source, bool sourceIsDirectory, const String& writerRawDevice,
                                      const String& defaultFilesDir)
{
    const Config& config = Config::get();
    std::vector<String> args;
    // An untouched maxVerifySpeed is not passed on, so the program then runs without a speed
    // argument.
    if (!config.isDefault("maxVerifySpeed"))
        args.push_back(emptyString.append("maxSpeed=").append(config.getActiveInt("maxVerifySpeed")));
    if (sourceIsDirectory) {
        Path defaults(defaultFilesDir);
        if (holdsFiles(defaults))
            args.push_back(emptyString.append("defaultFiles=").append(defaults));
    }
    args.push_back(source);
    args.push_back(writerRawDevice);
    return args;
}

void Verify::run(BurnJob& job, JobEvents& events)
{
    Log::get().log(4, "Server::verify()");
    const Config& config = Config::get();
    if (job.options.laserOff || !config.laser)
        return;

    // Stays empty when the job has no session, which is what selects the reader as source further
    // down.
    std::optional<String> track;
    bool directory = false;
    if (job.session) {
        track = job.session->firstTrack();
        directory = track && BurnSession::isDirectory(*track);
        // Only data and image sessions are compared; audio tracks are not, and
        // the client is told so rather than left to believe they were.
        if (!directory && (!track || track->indexOf(".iso") < 0)) {
            if (track)
                sendInfo(events, "audio tracks are not verified");
            return;
        }
    }

    // The number indexes readerRawDevice next, so it must be in range; with a track it is not
    // used.
    if (!track && (job.readerNo < 0 || job.readerNo >= Config::maxDevices))
        throw Exception("internal error: no reader %d", job.readerNo);
    const String source = track ? *track : config.readerRawDevice[static_cast<size_t>(job.readerNo)];

    DeviceStatus& writer = DeviceTable::writers()[job.writerNo];
    writer.percent = 0;
    writer.state = DeviceStatus::verifying;
    sendHint(events, "verifying", JobEventKind::verifying);
    // Opening and closing the tray makes the drive read the new disc afresh.
    eject(job);
    loadTray(job);

    Process program(config.verifyPath);
    // A folder given with the job takes precedence over the configured one.
    const String& defaults = job.defaultFilesDir ? *job.defaultFilesDir : config.defaultFilesDir;
    for (const String& arg :
         arguments(source, directory, config.writerRawDevice.at(static_cast<size_t>(job.writerNo)), defaults))
        program.addArg(arg);
    program.logArgs();
    program.setOutputLog(subProcessLog(job));
    program.start();

    VerifyLines lines(job.mediumInfo);
    // Reading goes on until the output ends, and only then are the error count and the result
    // looked at.
    while (const char* line = program.readLine(0)) {
        if (*line != '\0')
            sendEvent(events, JobEventKind::line, "Kestrify", String(line));
        lines.examine(line).apply(job, events);
    }
    // For a data directory the count of differences takes precedence over the program's result:
    // three "error:" lines give "3 verify errors". For an image or a copied disc only the result
    // decides.
    if (lines.errorCount() > 0 && directory)
        throw Exception(emptyString.append(lines.errorCount()).append(" verify errors"));
    if (program.getResult() != 0)
        throw Exception(lines.errorText());
}
