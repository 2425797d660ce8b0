/*
 * Moves trays through single cdrecord runs whose results are dropped, and holds small helpers that
 * the burning code shares: the failure exception, the output log path and the polling pauses.
 */
#include "burn/DeviceControl.h"

#include <chrono>
#include <thread>

#include "burn/BurnJob.h"
#include "burn/Cdrecord.h"
#include "burn/CdrecordCommand.h"
#include "config/Config.h"
#include "lang/Exception.h"
#include "activity/ActivityLog.h"

namespace {

void runOnWriter(const BurnJob& job, const ArgList& args)
{
    Cdrecord cdrecord(job.writerNo, nullptr);
    args.addTo(cdrecord);
    cdrecord.run();
}

}  // namespace

void eject(const BurnJob& job)
{
    runOnWriter(job, CdrecordCommand::eject());
}

void loadTray(const BurnJob& job)
{
    runOnWriter(job, CdrecordCommand::load());
}

void ejectReader(const BurnJob& job)
{
    const Config& config = Config::get();
    // The number is checked here because the list is indexed without a check below; a job that has
    // no reader yet would otherwise read outside it.
    if (job.readerNo < 0 || job.readerNo >= static_cast<int>(config.CDROMs.size()))
        throw Exception("internal error: no reader %d", job.readerNo);
    Cdrecord cdrecord(config.getActiveValue("cdrecordPath"), config.CDROMs[static_cast<size_t>(job.readerNo)],
                      nullptr);
    CdrecordCommand::eject().addTo(cdrecord);
    cdrecord.run();
}

void throwCdrecordFailure(Cdrecord& cdrecord)
{
    throw cdrecord.failure(cdrecord.getResult());
}

String subProcessLog(BurnJob& job)
{
    return ActivityLog::get().subProcessLogPath(job.userName, job.connectTime, job.subProcessCount);
}

MediumWaits& MediumWaits::get()
{
    // One instance for the whole process, so a changed pause applies to all threads that poll.
    static MediumWaits waits;
    return waits;
}

void pauseMs(int milliseconds)
{
    // Zero and negative values return at once, which lets a wait be switched off.
    if (milliseconds > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}
