/*
 * Runs cdrecord for one copy and, for a data session made on the fly, an mkisofs whose standard
 * output feeds it. writeOnce prepares the writer's entry, starts the processes, reads both in one
 * loop until cdrecord's output ends and then judges their results. writeClosingIfNeeded wraps it
 * and repeats the write once when cdrecord's failure calls for a closed disc. The image must have
 * been built or measured before, since the arguments take its file or its size from there.
 */
#include "burn/BurnSessionWrite.h"

#include <ctime>
#include <memory>

#include "burn/BurnJob.h"
#include "burn/BurnSessionImage.h"
#include "burn/BurnSessionPriority.h"
#include "burn/BurnSessionProgress.h"
#include "burn/Cdrecord.h"
#include "burn/DeviceControl.h"
#include "burn/DeviceStatus.h"
#include "burn/JobEvents.h"
#include "io/Process.h"
#include "config/Config.h"
#include "lang/Exception.h"
#include "lang/Log.h"

namespace {

// Reads what the streaming mkisofs still prints, so that its last messages do not
// meet a closed pipe, and tells whether it succeeded.
bool streamSucceeded(Process& mkisofs)
{
    // The lines themselves are dropped; a silence longer than the reader's limit ends mkisofs and
    // throws.
    while (BurnSessionImage::readToolLine(mkisofs, "mkisofs timeout") != nullptr) {
    }
    return mkisofs.getResult() == 0;
}

// Reads cdrecord's lines, forwarding them, and those of the mkisofs that streams into
// it (to its log only), in one wait, until cdrecord's output ends.
void readWhileWriting(BurnJob& job, JobEvents& events, Cdrecord& cdrecord, Process* mkisofs)
{
    int mkisofsLines = 0;
    int cdrecordLines = 0;
    for (;;) {
        // Bit 1 stands for cdrecord, bit 2 for mkisofs, which is null when nothing is streamed.
        // Waiting for both at once keeps a quiet process from holding up the reading of the other.
        const unsigned ready = Process::waitLines({&cdrecord, mkisofs});
        if (ready == 0)
            return;
        if ((ready & 2) != 0) {
            // One wait can bring several lines, so the buffered ones are all taken before waiting
            // again.
            while (mkisofs->hasBufferedLine()) {
                Log::get().debug("imageOTF", "mkisofs %d", ++mkisofsLines);
                // The end of mkisofs's messages leaves only this inner loop, as cdrecord still has
                // to finish writing.
                if (mkisofs->readLine(0) == nullptr)
                    break;
            }
        }
        if ((ready & 1) != 0) {
            while (cdrecord.hasBufferedLine()) {
                Log::get().debug("imageOTF", "cdrecord %d", ++cdrecordLines);
                const char* line = cdrecord.readLine(0);
                // cdrecord's end finishes the reading even if mkisofs has lines left;
                // streamSucceeded picks those up.
                if (line == nullptr)
                    return;
                BurnSessionWrite::forwardLine(job, events, cdrecord, line);
            }
        }
    }
}

}  // namespace

CdrecordRun BurnSessionWrite::runOptions(const BurnJob& job)
{
    CdrecordRun run;
    run.laserOff = job.options.laserOff;
    run.closeCD = job.options.closeCD;
    run.overburn = job.options.overburn;
    run.speed = job.options.speed;
    return run;
}

// dao matters for track files only. The extents are used for a streamed image, the file name for
// one that was built.
ArgList BurnSessionWrite::arguments(const CdrecordSettings& settings, const CdrecordRun& run, bool dao,
                                    const Tracks& tracks, bool imageOnTheFly, int imageExtents, const String& imageFile)
{
    ArgList args = CdrecordCommand::write(settings, run);
    if (tracks.data)
        args.addAll(imageOnTheFly ? CdrecordCommand::imageFromStdin(imageExtents) : CdrecordCommand::imageFile(imageFile));
    else
        args.addAll(CdrecordCommand::trackFiles(tracks.trackPaths, dao));
    return args;
}

void BurnSessionWrite::forwardLine(BurnJob& job, JobEvents& events, const Cdrecord& cdrecord, const char* line)
{
    // The raw line goes out before the hints derived from it.
    sendEvent(events, JobEventKind::line, "CDRECORD", String(line));
    CdrecordProgress::examine(cdrecord, job.mediumInfo, line).apply(job, events);
}

void BurnSessionWrite::writeOnce(BurnJob& job, JobEvents& events, const Tracks& tracks)
{
    const Config& config = Config::get();
    // Set at each attempt, so a repeated write counts from its own start.
    job.burnStartTime = time(nullptr);
    DeviceStatus& writer = DeviceTable::writers()[job.writerNo];
    writer.fifo = 100;
    writer.percent = 0;
    writer.state = DeviceStatus::writing;
    Log::get().log(4, "Server::run_cdrecord2");

    const bool stream = tracks.data && config.imageOnTheFly;
    const CdrecordRun run = runOptions(job);
    Cdrecord cdrecord(job.writerNo, &job.mediumInfo);
    arguments(CdrecordSettings::fromConfig(), run, job.options.dao, tracks, config.imageOnTheFly,
              job.mediumInfo.imageExtents, config.imageFile.at(static_cast<size_t>(job.writerNo)))
        .addTo(cdrecord);
    cdrecord.setOverburnAllowed(run.overburn);

    // Declared after cdrecord, so destroyed before it: a failing write ends mkisofs too.
    std::unique_ptr<Process> mkisofs;
    if (stream) {
        mkisofs = std::make_unique<Process>(config.getActiveValue("mkisofsPath"));
        // mkisofs starts first because its output has to exist before it can become cdrecord's
        // input. Until cdrecord reads, it simply blocks once the pipe is full.
        BurnSessionImage::startMkisofs(job, events, *mkisofs, tracks.directory, BurnSessionImage::Use::stream);
        BurnSessionPriority::raise(mkisofs->getPid());
        mkisofs->setSilenceLimit(config.writerSilenceTimeout);
        // Moved, not copied: once cdrecord is gone mkisofs sees a broken pipe and ends.
        cdrecord.setStdin(mkisofs->takeStdout());
    }
    cdrecord.logArgs();
    cdrecord.setOutputLog(subProcessLog(job));
    cdrecord.setSilenceLimit(config.writerSilenceTimeout);
    cdrecord.start();

    readWhileWriting(job, events, cdrecord, mkisofs.get());

    // Judged before mkisofs: when cdrecord fails, the broken pipe makes mkisofs fail too, and the
    // image would be blamed for a writing error.
    if (cdrecord.getResult() != 0)
        throwCdrecordFailure(cdrecord);
    // cdrecord may pad a stream that ended early; the image is then not what was meant.
    if (stream && !streamSucceeded(*mkisofs))
        throw Exception("can't make CD-image");
    if (job.mediumInfo.singleSession)
        sendHint(events, "CD was closed");
}

void BurnSessionWrite::writeClosingIfNeeded(BurnJob& job, JobEvents& events, const Tracks& tracks)
{
    try {
        writeOnce(job, events, tracks);
    } catch (const Exception& e) {
        if (e.is(ErrorKind::restartWithoutMulti)) {
            // Changed in the job's options, so the remaining copies close their discs from the
            // start as well.
            job.options.closeCD = true;
            // A failure of this second attempt leaves the function as it is, since the handlers
            // here do not catch it; there is no third try.
            writeOnce(job, events, tracks);
        } else if (e.is(ErrorKind::perhapsDVDplusRW)) {
            // Replaces cdrecord's own error with a plain message for the client.
            throw Exception("Invalid medium!");
        } else {
            throw;
        }
    }
}
