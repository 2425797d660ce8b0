#include "burn/DeviceControl.h"

#include <chrono>
#include <thread>

#include "burn/Cdrecord.h"
#include "burn/CdrecordCommand.h"
#include "config/Config.h"
#include "lang/Exception.h"
#include "activity/ActivityLog.h"
#include "protocol/Server.h"

namespace {

void runOnWriter(Server& server, const ArgList& args)
{
    Cdrecord cdrecord(server.writerNo, nullptr);
    args.addTo(cdrecord);
    cdrecord.run();
}

}  // namespace

void eject(Server& server)
{
    runOnWriter(server, CdrecordCommand::eject());
}

void loadTray(Server& server)
{
    runOnWriter(server, CdrecordCommand::load());
}

void ejectReader(Server& server)
{
    const Config& config = Config::get();
    if (server.readerNo < 0 || server.readerNo >= static_cast<int>(config.CDROMs.size()))
        throw Exception("internal error: no reader %d", server.readerNo);
    Cdrecord cdrecord(config.getActiveValue("cdrecordPath"), config.CDROMs[static_cast<size_t>(server.readerNo)],
                      nullptr);
    CdrecordCommand::eject().addTo(cdrecord);
    cdrecord.run();
}

void throwCdrecordFailure(const Cdrecord& cdrecord)
{
    String reason = cdrecord.errorText();
    if (reason.isEmpty())
        throw Exception("unknown cdrecord error");
    throw Exception(reason);
}

String subProcessLog(Server& server)
{
    return ActivityLog::get().subProcessLogPath(server.userName, server.connectTime, server.subProcessCount);
}

MediumWaits& MediumWaits::get()
{
    static MediumWaits waits;
    return waits;
}

void pauseMs(int milliseconds)
{
    if (milliseconds > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}
