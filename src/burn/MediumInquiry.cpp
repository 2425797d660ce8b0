/*
 * Runs cdrecord once per inquiry and turns its output into a yes-or-no answer or into fields of
 * the job's MediumInfo. The readiness inquiries hand the parser no MediumInfo, so polling leaves
 * the job's record alone, while the ATIP and table-of-contents inquiries let the parser fill it.
 * The multi-session numbers come from an answer already stored in the record if there is one,
 * otherwise from a new run.
 */
#include "burn/MediumInquiry.h"

#include <cstdio>
#include <cstring>

#include "burn/BurnJob.h"
#include "burn/Cdrecord.h"
#include "burn/CdrecordCommand.h"
#include "burn/DeviceControl.h"
#include "burn/JobEvents.h"
#include "lang/Exception.h"
#include "lang/Log.h"

namespace {

constexpr const char* noDiscTopic = "Server::noDisc()";
// One call asks the drive at most this often.
constexpr int maxInquiries = 20;

}  // namespace

int noDisc(BurnJob& job, bool allowEject)
{
    Log& log = Log::get();
    for (int attempt = 0;;) {
        Cdrecord cdrecord(job.writerNo, nullptr);
        CdrecordCommand::mediumInquiry().addTo(cdrecord);
        int result = cdrecord.run();
        log.debug(noDiscTopic, "1 %d", result);
        if (result == 0 && cdrecord.unitReady())
            return 0;
        log.debug(noDiscTopic, "2");
        bool retry = false;
        int pause = 0;
        if (cdrecord.mediumAbsent() && cdrecord.trayClosedOrReady()) {
            // attempt also counts the rounds spent on a loading drive, so a drive that was loading
            // first and then reports no medium is not asked again on that ground.
            if (attempt == 0) {
                // A disc put in a moment ago may not be seen at once.
                log.debug(noDiscTopic, "5");
                retry = true;
                pause = MediumWaits::get().absentMs;
            } else if (allowEject) {
                eject(job);
            }
        }
        if (!retry) {
            log.debug(noDiscTopic, "3");
            if (!cdrecord.becomingReady())
                return 1;
            log.debug(noDiscTopic, "4");
            pause = MediumWaits::get().loadingMs;
        }
        pauseMs(pause);
        // attempt runs from 0 to 19, so the twentieth run without a ready medium ends the loop
        // with 1.
        if (++attempt >= maxInquiries)
            return 1;
    }
}

bool writerReady(BurnJob& job)
{
    Cdrecord cdrecord(job.writerNo, nullptr);
    CdrecordCommand::mediumInquiry().addTo(cdrecord);
    const int result = cdrecord.run();
    return result == 0 && cdrecord.unitReady();
}

void readAtip(BurnJob& job)
{
    Cdrecord cdrecord(job.writerNo, &job.mediumInfo);
    cdrecord.setOutputLog(subProcessLog(job));
    CdrecordCommand::atip().addTo(cdrecord);
    cdrecord.run();
}

MultiSessionAnswer askMultiSessionInfo(BurnJob& job)
{
    Cdrecord cdrecord(job.writerNo, nullptr);
    cdrecord.setOutputLog(subProcessLog(job));
    CdrecordCommand::multiSessionInfo().addTo(cdrecord);
    cdrecord.start();
    cdrecord.closeStdin();
    MultiSessionAnswer answer;
    if (const char* line = cdrecord.readLine(0)) {
        int start = 0;
        int next = 0;
        // Both numbers must parse; a line holding one or none leaves the answer without numbers.
        if (std::sscanf(line, "%d,%d", &start, &next) == 2)
            answer = MultiSessionAnswer{true, start, next};
        // The remaining output is read to its end before the result is collected, so that cdrecord
        // cannot block on a full pipe.
        while (cdrecord.readLine(0) != nullptr) {
        }
    }
    cdrecord.getResult();
    return answer;
}

void readMultiSessionInfo(BurnJob& job, JobEvents& events)
{
    MediumInfo& info = job.mediumInfo;
    const MultiSessionAnswer answer = info.multiSessionAnswer ? *info.multiSessionAnswer : askMultiSessionInfo(job);
    // The answer was copied above, so it survives this; clearing it makes the next call ask the
    // drive again.
    info.multiSessionAnswer.reset();
    if (answer.numbers) {
        info.lastSessionStart = answer.start;
        info.nextWritable = answer.next;
        if (info.lastSessionStart > info.nextWritable)
            throw Exception("invalid session offset");
    } else {
        // A blank disc: cdrecord reports an error instead of the numbers.
        info.lastSessionStart = 0;
        info.nextWritable = 0;
    }
    // Blocks of 2048 bytes are doubled to give KB: the answer "0,11702" is sent as "msinfo 0
    // 23404".
    sendHint(events, emptyString.append("msinfo ").append(2 * info.lastSessionStart).append(' ').append(2 * info.nextWritable));
}

void readToc(BurnJob& job)
{
    Cdrecord cdrecord(job.writerNo, &job.mediumInfo);
    cdrecord.setOutputLog(subProcessLog(job));
    CdrecordCommand::toc().addTo(cdrecord);
    cdrecord.start();
    cdrecord.closeStdin();
    // Cleared before reading, so that a track found by an earlier inquiry cannot count for this
    // one.
    job.mediumInfo.noTracks = true;
    while (const char* line = cdrecord.readLine(0)) {
        if (std::strncmp(line, "track:", 6) == 0)
            job.mediumInfo.noTracks = false;
    }
    cdrecord.getResult();
}
