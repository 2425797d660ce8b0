/*
 * Takes a blank job from the writer queue to its finished event. blank holds the reservation
 * around all other steps, and blankMedium picks the tool by the medium option. For cdrecord, one
 * loop forwards output lines and, whenever a read times out, turns elapsed time into a percentage
 * for the client and the writer's status. Failures leave as exceptions, so the finished event is
 * sent only after the blanking has returned.
 */
#include "burn/Blank.h"

#include <ctime>

#include "burn/BurnJob.h"
#include "burn/BurnSessionProgress.h"
#include "burn/Cdrecord.h"
#include "burn/CdrecordCommand.h"
#include "burn/DeviceControl.h"
#include "burn/DVDplusRWWriter.h"
#include "burn/DeviceStatus.h"
#include "burn/JobEvents.h"
#include "burn/MediumInfo.h"
#include "burn/MediumInquiry.h"
#include "burn/WriterReservation.h"
#include "config/Config.h"
#include "lang/Exception.h"
#include "lang/Log.h"

void blank(BurnJob& job, JobEvents& events, const String& mode)
{
    WriterReservation reservation(job, events);
    reservation.waitForWriter();
    reservation.reserve();
    readAtip(job);
    readToc(job);

    sendHint(events, "cdrecord started");
    blankMedium(job, events, mode);
    reservation.status().percent = 100;
    try {
        readToc(job);
    } catch (const Exception&) {
        // The blank is done; what the disc holds now is only informative.
    }
    if (Config::get().ejectOnDone)
        eject(job);
    Log::get().log(3, "cdrecord success");
    sendEvent(events, JobEventKind::finished, "OK", "cdrecord success");
    reservation.release();
}

void blankMedium(BurnJob& job, JobEvents& events, const String& mode)
{
    if (job.options.medium == BurnOptions::mediumDVDplusRW)
        DVDplusRWWriter::blank(job, events, mode);
    else
        blankWithCdrecord(job, events, mode);
}

namespace {

void sendProgress(JobEvents& events, double percent)
{
    ProgressUpdate update;
    update.progress(percentDoneHint(percent), static_cast<int>(percent));
    for (const JobEvent& event : update.hints)
        events.event(event);
}

}  // namespace

// An unknown speed counts as 1, which also avoids a division by zero. "fast" at speed 4 gives 240
// / 4 + 9 = 69, then 82 with the margin; a full blank of 337500 blocks at speed 10 gives 459, then
// 550. Without a block count the result is 5760.
int expectedBlankSeconds(const String& mode, const MediumInfo& info)
{
    const int speed = info.writeSpeed > 0 ? info.writeSpeed : 1;
    int seconds = 0;
    if (mode.equals("fast"))
        seconds = 240 / speed + 9;
    else if (info.blocksTotal > 0)
        seconds = info.blocksTotal / 75 / speed + 9;
    else
        seconds = 4800;
    return seconds * 12 / 10;
}

// Stops at 99 because the estimate can run out before cdrecord does: with 82 seconds expected, 41
// elapsed give 50, and 100 elapsed give 99. The expected time must not be zero;
// expectedBlankSeconds returns at least 10.
double blankProgress(long elapsedSeconds, int expectedSeconds)
{
    double percent = static_cast<double>(elapsedSeconds) * 100.0 / expectedSeconds;
    return percent >= 100 ? 99 : percent;
}

void blankWithCdrecord(BurnJob& job, JobEvents& events, const String& mode)
{
    DeviceStatus& writer = DeviceTable::writers()[job.writerNo];
    writer.fifo = 100;
    writer.percent = 0;
    writer.state = DeviceStatus::blanking;
    Log::get().log(4, "Server::run_cdrecordBlank");

    Cdrecord cdrecord(job.writerNo, &job.mediumInfo);
    CdrecordCommand::blank(CdrecordSettings::fromConfig(), mode, job.options.laserOff, job.options.speed)
        .addTo(cdrecord);
    cdrecord.logArgs();
    cdrecord.setOutputLog(subProcessLog(job));
    cdrecord.start();
    cdrecord.closeStdin();
    const time_t started = std::time(nullptr);
    for (;;) {
        try {
            // A null line means the output has ended and leaves the loop; a timeout only triggers
            // an estimate, and other exceptions pass on to the caller.
            const char* line = cdrecord.readLine(1);
            if (line == nullptr)
                break;
            sendEvent(events, JobEventKind::line, "CDRECORD", String(line));
        } catch (const Exception& e) {
            if (!e.is(ErrorKind::timeout))
                throw;
            // A blank runs for minutes without a word: estimate from the time.
            const double percent = blankProgress(std::time(nullptr) - started,
                                                 expectedBlankSeconds(mode, job.mediumInfo));
            sendProgress(events, percent);
            writer.percent = static_cast<int>(percent);
        }
    }
    // cdrecord answers "blank=help" with its list of modes and the result 0; nothing
    // was blanked, so that run fails as well.
    if (cdrecord.getResult() != 0 || mode.equals("help"))
        throwCdrecordFailure(cdrecord);
    sendProgress(events, 100.0);
    writer.percent = 100;
}
