/*
 * Copies a master disc from a reader to one or more discs in a writer. burnCopy holds both drives
 * for the whole job and asks for the master once; then for each copy it reserves a medium and lets
 * writeCopy blank, write, verify, log and eject it. The writing goes through cdrecord or cdrdao as
 * configured, and both paths feed their output to the client as events and to the writer's
 * DeviceStatus as progress. Failures travel as exceptions to burnCopy, which logs the failed copy
 * and gives up the remaining ones.
 */
#include "burn/CopyCD.h"

#include <cstring>
#include <ctime>

#include "burn/Blank.h"
#include "burn/BurnJob.h"
#include "burn/BurnSessionProgress.h"
#include "burn/Cdrdao.h"
#include "burn/Cdrecord.h"
#include "burn/CdrecordCommand.h"
#include "burn/DeviceControl.h"
#include "burn/DeviceStatus.h"
#include "burn/JobEvents.h"
#include "burn/ToolMessage.h"
#include "burn/MediumInquiry.h"
#include "burn/Verify.h"
#include "burn/WriterReservation.h"
#include "config/Config.h"
#include "lang/Exception.h"
#include "lang/Log.h"
#include "activity/ActivityLog.h"

namespace {

void logCopy(const BurnJob& job, const String& result)
{
    ActivityLog::get().logBurn(job.activityConnection(), job.activityMedium(), "C", result);
}

// Resets the progress figures before the state changes to writing, so that the status does not
// show the previous copy's values. The start time set here replaces the one burnCopy set, so it
// counts from this copy.
DeviceStatus& startWriting(BurnJob& job)
{
    job.burnStartTime = std::time(nullptr);
    DeviceStatus& writer = DeviceTable::writers()[job.writerNo];
    writer.fifo = 100;
    writer.percent = 0;
    writer.state = DeviceStatus::writing;
    return writer;
}

// The job's reader number, checked against the configured readers.
size_t readerIndex(const Config& config, int reader)
{
    if (reader < 0 || reader >= static_cast<int>(config.CDROMs.size()))
        throw Exception("internal error: no reader %d", reader);
    return static_cast<size_t>(reader);
}

// Verifies the copy just written against the master. The verification takes a spool
// session given with the job for the source; a copy's source is the master, so the
// session is set aside meanwhile.
void verifyCopy(BurnJob& job, JobEvents& events)
{
    struct SessionAside {
        // The pointer is saved by the initializer before the body clears it. The destructor puts
        // it back even when the verification throws, so the job keeps its session for the next
        // copy.
        explicit SessionAside(BurnJob& j) : job(j), session(j.session) { j.session = nullptr; }
        ~SessionAside() { job.session = session; }
        BurnJob& job;
        Session* session;
    } aside(job);
    Verify::run(job, events);
}

// One copy on the medium that the reservation found.
void writeCopy(BurnJob& job, JobEvents& events)
{
    if (job.options.blankTOC) {
        sendHint(events, "blanking TOC");
        blankMedium(job, events, "fast");
    }
    sendHint(events, "cdrecord started");
    DeviceTable::readers()[job.readerNo].state = DeviceStatus::reading;
    if (Config::get().getActiveBoolean("cdrdao")) {
        // dataTrack is filled while cdrdao's output is read, so it can only be tested after the
        // copy has run.
        copyWithCdrdao(job, events);
        // Audio tracks cannot be compared with the master's file system.
        if (job.options.verify && job.mediumInfo.dataTrack)
            verifyCopy(job, events);
    } else {
        copyWithCdrecord(job, events);
        if (job.options.verify)
            verifyCopy(job, events);
    }
    // Reached only when writing and any requested verification succeeded; a failure in either is
    // logged by burnCopy with its message instead.
    logCopy(job, "OK");
    eject(job);
}

}  // namespace

void burnCopy(BurnJob& job, JobEvents& events)
{
    // The reader is obtained before the writer and released after it. The tray is opened before
    // the wait for the writer, so the user can be asked for the master as soon as both drives are
    // held.
    ReaderReservation reader(job, events);
    reader.waitForReader();
    // The user puts the master in.
    ejectReader(job);

    WriterReservation writer(job, events, WriterReservation::FailureEject::always);
    writer.waitForWriter();
    job.burnStartTime = std::time(nullptr);
    sendInfo(events,
             emptyString.append("Please insert the master CD into the CD-ROM drive No. ").append(job.readerNo + 1).append("!"),
             JobEventKind::insertDisc);

    const int copies = job.options.copies;
    for (int copy = 1; copy <= copies; ++copy) {
        // Every copy needs its own medium, so a job of 3 copies reserves three times while the
        // master stays in the reader.
        writer.reserve();
        try {
            writeCopy(job, events);
        } catch (const Exception& e) {
            // A failure to read the table of contents is swallowed, because the user needs the
            // reason why the copy failed. The throw below stands outside the inner handler and so
            // passes on the original exception.
            try {
                readToc(job);
            } catch (const Exception&) {
                // Only fills the record of the failed copy.
            }
            logCopy(job, e.message());
            throw;
        }
        if (copies > 1)
            Log::get().log(3, emptyString.append("cdrecord success (copy ").append(copy).append(")"));
        else
            Log::get().log(3, "cdrecord success");
    }

    ejectReader(job);
    sendEvent(events, JobEventKind::finished, "OK", "cdrecord success");
    writer.release();
    reader.release();
}

void copyWithCdrecord(BurnJob& job, JobEvents& events)
{
    startWriting(job);
    Log::get().log(4, "Server::run_cdrecordCopy");

    const Config& config = Config::get();
    CdrecordRun run;
    run.laserOff = job.options.laserOff;
    run.closeCD = job.options.closeCD;
    run.speed = job.options.speed;
    // The parser writes into the job's own MediumInfo, which is why singleSession can be consulted
    // after the run.
    Cdrecord cdrecord(job.writerNo, &job.mediumInfo);
    CdrecordCommand::copy(CdrecordSettings::fromConfig(), run, config.readerRawDevice[readerIndex(config, job.readerNo)])
        .addTo(cdrecord);
    cdrecord.logArgs();
    cdrecord.setOutputLog(subProcessLog(job));
    cdrecord.start();
    // Nothing is ever sent to the child, so with its input closed it cannot sit waiting for an
    // answer.
    cdrecord.closeStdin();
    while (const char* line = cdrecord.readLine(0)) {
        // The line goes out before its progress is applied, so the client sees the text ahead of
        // the events derived from it.
        sendEvent(events, JobEventKind::line, "CDRECORD", String(line));
        CdrecordProgress::examine(cdrecord, job.mediumInfo, line).apply(job, events);
    }
    if (cdrecord.getResult() != 0)
        throwCdrecordFailure(cdrecord);
    if (job.mediumInfo.singleSession)
        sendHint(events, "CD was closed");
}

void copyWithCdrdao(BurnJob& job, JobEvents& events)
{
    DeviceStatus& writer = startWriting(job);
    Log::get().log(4, "Server::run_cdrdaoCopy");

    const Config& config = Config::get();
    CdrdaoCopy copy;
    copy.cdrdaoArgs = config.cdrdaoArgs;
    copy.laserOff = job.options.laserOff;
    copy.laser = config.laser;
    copy.speed = job.options.speed;
    // Both device lookups check their numbers and throw before cdrdao is started.
    copy.readerDevice = config.CDROMs[readerIndex(config, job.readerNo)];
    copy.writerDevice = Cdrecord::writerDevice(job.writerNo);
    Cdrdao cdrdao(&job.mediumInfo);
    Cdrdao::copyArgs(copy).addTo(cdrdao);
    cdrdao.logArgs();
    cdrdao.setOutputLog(subProcessLog(job));
    cdrdao.start();
    cdrdao.closeStdin();
    String lastError;
    while (const char* line = cdrdao.readLine(0)) {
        // cdrdao's lines are sent under the same name as cdrecord's, so a client handles both
        // kinds of copy alike.
        sendEvent(events, JobEventKind::line, "CDRECORD", String(line));
        if (cdrdao.lineKind() == Cdrdao::progressLine) {
            ProgressUpdate update;
            CdrecordProgress::trackProgress(update, cdrdao.writtenMBytes(), cdrdao.totalMBytes());
            for (const JobEvent& event : update.hints)
                events.event(event);
            writer.percent = CdrecordProgress::percent(cdrdao.writtenMBytes(), cdrdao.totalMBytes());
            writer.fifo = cdrdao.bufferFill();
        } else if (std::strncmp(line, "ERROR: ", 7) == 0) {
            // Each error line replaces the one before, so the last one is reported; "ERROR: no
            // disc" is kept as "no disc".
            lastError = String(line + 7);
        }
    }
    // cdrdao ends with 1 for every failure; a copy it gave up on is no copy.
    const int result = cdrdao.getResult();
    if (result != 0) {
        const String signal = ToolMessage::signalText("cdrdao", result);
        // A signal explains the end better than any earlier error line, so it takes precedence;
        // the fixed text is used only when neither exists.
        throw Exception(!signal.isEmpty() ? signal : lastError.isEmpty() ? String("unknown cdrdao error") : lastError);
    }
}
