/*
 * Runs growisofs and dvd+rw-format for a job and turns their output into progress, medium numbers
 * and exceptions. Each operation marks the writer's entry, builds the argument list, starts the
 * tool, feeds its lines to a fresh rule object and only then looks at the result. burn sits on
 * top: it calls format and writeSession and picks a second attempt by the kind of the exception.
 * The tools' results reach it as exceptions alone, so a changed ErrorKind changes what is retried.
 */
#include "burn/DVDplusRWWriter.h"

#include <ctime>
#include <functional>
#include <optional>

#include "burn/BurnJob.h"
#include "burn/BurnSession.h"
#include "burn/BurnSessionImage.h"
#include "burn/DVDplusRWLines.h"
#include "burn/DeviceControl.h"
#include "burn/DeviceStatus.h"
#include "burn/JobEvents.h"
#include "burn/ToolMessage.h"
#include "io/Process.h"
#include "config/Config.h"
#include "lang/Exception.h"
#include "lang/Log.h"
#include "lang/Path.h"
#include "spool/Session.h"

namespace {

// The result refers to the configuration's own entry. at() throws for a writer number outside the
// list; a negative one becomes a huge index and is refused too.
const String& rawDevice(const BurnJob& job)
{
    return Config::get().writerRawDevice.at(static_cast<size_t>(job.writerNo));
}

// Either switch is enough: the job's own option or the configuration with the laser turned off.
bool simulating(const BurnJob& job)
{
    return job.options.laserOff || !Config::get().laser;
}

// The writer entry and the medium's numbers when a DVD tool starts.
void toolStarts(BurnJob& job, int state, bool dvdCapacity)
{
    // fifo goes to 100 before state changes, because DeviceTable::writerNeedsDisk takes a writing
    // entry with a lower fifo as a reason to hold back the spool. A value left by an earlier
    // cdrecord run would otherwise count.
    DeviceStatus& writer = DeviceTable::writers()[job.writerNo];
    writer.fifo = 100;
    writer.percent = 0;
    writer.state = state;
    // GrowisofsLines subtracts from blocksTotal, so the capacity must be set before the first line
    // is read. Formatting leaves the medium's numbers as they are.
    if (dvdCapacity) {
        job.mediumInfo.blocksTotal = DVDplusRWWriter::capacityBlocks;
        job.mediumInfo.blocksCurrent = DVDplusRWWriter::capacityBlocks;
    }
    job.burnStartTime = time(nullptr);
}

void startMerged(BurnJob& job, Process& process)
{
    process.logArgs();
    process.setOutputLog(subProcessLog(job));
    process.start();
}

// Forwards every line with the tag "MKISOFS" and hands it to examine, until the output
// ends. A silence of 120 seconds terminates the tool with timeoutText.
void readLines(JobEvents& events, Process& process, const char* timeoutText,
               const std::function<void(const char*)>& examine)
{
    while (const char* line = BurnSessionImage::readToolLine(process, timeoutText)) {
        sendEvent(events, JobEventKind::line, "MKISOFS", String(line));
        examine(line);
    }
}

// The end of a growisofs run: any result other than 0 is a failure.
void checkGrowisofsResult(Process& growisofs, const GrowisofsLines& lines)
{
    // Asked after the output has ended. A death by signal is reported first, since the text from
    // failureText would not mention it. The noFileSystem kind makes burn write the medium anew; it
    // can arise only for results other than 1, as failureText gives the plain text for 1.
    const int result = growisofs.getResult();
    if (result == 0)
        return;
    Log::get().log(1, emptyString.append("result of growisofs = ").append(result));
    const String signal = ToolMessage::signalText("growisofs", result);
    if (!signal.isEmpty())
        throw Exception(signal);
    const String text = lines.failureText(result);
    if (GrowisofsLines::meansNoFileSystem(text))
        throw Exception(ErrorKind::noFileSystem, text);
    throw Exception(text);
}

bool isDirectoryPath(const String& path)
{
    return BurnSession::isDirectory(Path(path));
}

}  // namespace

void DVDplusRWWriter::checkDVDWriter()
{
    const Config& config = Config::get();
    if (!config.writerInquired[0])
        throw Exception(emptyString.append(config.writerType[0]).append(" does not seem to be a DVD+RW writer"));
}

void DVDplusRWWriter::blank(BurnJob& job, JobEvents& events, const String& mode)
{
    toolStarts(job, DeviceStatus::blanking, true);
    sendHint(events, "growisofs started");
    Log::get().log(3, emptyString.append("DVDplusRW::run_cdrecordBlank ").append(mode));

    Process growisofs(Config::get().getActiveValue("growisofsPath"));
    growisofs.addArg("-Z");
    // "all" makes /dev/zero the image to write; otherwise the device and the folder are separate
    // arguments and growisofs has a file system built from the folder.
    if (mode.equals("all")) {
        growisofs.addArg(emptyString.append(rawDevice(job)).append("=/dev/zero"));
    } else {
        growisofs.addArg(rawDevice(job));
        // An existing folder is left as it is; a failure shows as growisofs's complaint.
        Path(blankDirectory).mkdirs();
        growisofs.addArg(blankDirectory);
    }
    growisofs.addArg("-use-the-force-luke");
    if (simulating(job))
        growisofs.addArg("-dry-run");
    startMerged(job, growisofs);

    GrowisofsLines lines(job.mediumInfo, rawDevice(job));
    readLines(events, growisofs, "growisofs timeout",
              [&](const char* line) { lines.examineBlank(line).apply(job, events); });
    checkGrowisofsResult(growisofs, lines);
}

void DVDplusRWWriter::burn(BurnJob& job, JobEvents& events)
{
    if (job.options.format)
        format(job, events);
    // The order of the tests matters: a device that did not open is tried again without a format,
    // even with blankTOC. A failure inside the second attempt is not caught here and reaches the
    // caller, so there are at most two writes.
    try {
        writeSession(job, events);
    } catch (const Exception& e) {
        if (e.is(ErrorKind::deviceNotOpened)) {
            writeSession(job, events);
        } else if (e.is(ErrorKind::noFileSystem)) {
            Log::get().log(3, "DVDplusRW::growisofs: no file system on the medium, writing it anew");
            writeSession(job, events, true);
        } else if (job.options.blankTOC) {
            format(job, events);
            writeSession(job, events);
        } else {
            throw;
        }
    }
}

void DVDplusRWWriter::format(BurnJob& job, JobEvents& events)
{
    toolStarts(job, DeviceStatus::writing, false);
    sendHint(events, "dvd-format started");
    Log::get().log(3, "Server::run_DVDplusRW_format");

    Process format(Config::get().getActiveValue("DVDplusRW_formatPath"));
    format.addArg(rawDevice(job));
    startMerged(job, format);

    DVDplusRWFormatLines lines;
    readLines(events, format, "run_DVDplusRW_format timeout",
              [&](const char* line) { lines.examine(line).apply(job, events); });
    // The exit code is just logged; the stored complaint decides whether the format failed.
    const int result = format.getResult();
    if (result != 0)
        Log::get().log(1, emptyString.append("result of dvd+rw-format = ").append(result));
    if (!lines.failure().isEmpty())
        throw Exception(lines.failure());
}

void DVDplusRWWriter::writeSession(BurnJob& job, JobEvents& events, bool newDisc)
{
    // A job without a session is refused before the writer's entry is touched.
    if (!job.session)
        throw Exception("DVDplusRW::growisofs: session == NULL");
    toolStarts(job, DeviceStatus::writing, true);
    sendHint(events, "growisofs started");
    std::optional<String> track = job.session->firstTrack();
    if (!track)
        throw Exception("empty session");
    Log::get().log(3, emptyString.append("DVDplusRW::growisofs ").append(*track));
    const bool directory = BurnSession::isDirectory(*track);
    const BurnOptions& options = job.options;

    Process growisofs(Config::get().getActiveValue("growisofsPath"));
    // Appending needs a directory track and none of the three reasons for a new start. An image
    // track gets "-Z" in every case, written as device=file in one argument, while a directory
    // follows the bare device.
    growisofs.addArg(directory && !options.blankTOC && !options.format && !newDisc ? "-M" : "-Z");
    if (directory)
        growisofs.addArg(rawDevice(job));
    else
        growisofs.addArg(emptyString.append(rawDevice(job)).append('=').append(*track));
    if (options.blankTOC)
        growisofs.addArg("-use-the-force-luke");
    // The option is added only if the track really holds a VIDEO_TS folder; otherwise the request
    // is passed over silently.
    if (options.dvdVideo && isDirectoryPath(emptyString.append(*track).append("/VIDEO_TS")))
        growisofs.addArg("-dvd-video");
    if (simulating(job))
        growisofs.addArg("-dry-run");
    if (directory)
        BurnSessionImage::startMkisofs(job, events, growisofs, *track, BurnSessionImage::Use::growisofs);
    else
        startMerged(job, growisofs);

    // Built anew for each write, so a second attempt starts without the complaint or the zero
    // point of the first.
    GrowisofsLines lines(job.mediumInfo, rawDevice(job));
    readLines(events, growisofs, "growisofs timeout",
              [&](const char* line) { lines.examine(line).apply(job, events); });
    // Applied before the result is checked, so the capacity hint goes out even when growisofs
    // exits with a failure. An exception thrown while reading lines skips it.
    lines.finish().apply(job, events);
    checkGrowisofsResult(growisofs, lines);
}
