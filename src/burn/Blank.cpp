#include "burn/Blank.h"

#include <cstring>
#include <ctime>
#include <string>

#include "burn/Cdrecord.h"
#include "burn/CdrecordCommand.h"
#include "burn/DeviceControl.h"
#include "burn/DVDplusRWWriter.h"
#include "burn/DeviceStatus.h"
#include "burn/MediumInfo.h"
#include "burn/MediumInquiry.h"
#include "burn/WriterReservation.h"
#include "config/Config.h"
#include "lang/Exception.h"
#include "lang/Log.h"
#include "burn/BurnOptions.h"
#include "protocol/Server.h"

String blankMode(const char* commandLine)
{
    const std::string line = std::string(commandLine) + " ";
    for (const char* mode : {"all", "fast", "session"}) {
        if (line.find(std::string(" ") + mode + " ") != std::string::npos)
            return String(mode);
    }
    return String("help");
}

void blank(Server& server, const char* commandLine)
{
    WriterReservation reservation(server);
    reservation.waitForWriter();
    const String mode = blankMode(commandLine);
    reservation.reserve();
    readAtip(server);
    readToc(server);

    server.sendTagged("HINT", "cdrecord started");
    blankMedium(server, mode);
    reservation.status().percent = 100;
    try {
        readToc(server);
    } catch (const Exception&) {
        // The blank is done; what the disc holds now is only informative.
    }
    if (Config::get().ejectOnDone)
        eject(server);
    Log::get().log(3, "cdrecord success");
    server.sendOK("cdrecord success");
    reservation.release();
}

void blankMedium(Server& server, const String& mode)
{
    if (server.options.medium == BurnOptions::mediumDVDplusRW)
        DVDplusRWWriter::run_cdrecordBlank(server, mode);
    else
        run_cdrecordBlank(server, mode);
}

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

double blankProgress(long elapsedSeconds, int expectedSeconds)
{
    double percent = static_cast<double>(elapsedSeconds) * 100.0 / expectedSeconds;
    return percent >= 100 ? 99 : percent;
}

void run_cdrecordBlank(Server& server, const String& mode)
{
    DeviceStatus& writer = DeviceTable::writers()[server.writerNo];
    writer.fifo = 100;
    writer.percent = 0;
    writer.state = DeviceStatus::blanking;
    Log::get().log(4, "Server::run_cdrecordBlank");

    Cdrecord cdrecord(server.writerNo, &server.mediumInfo);
    CdrecordCommand::blank(CdrecordSettings::fromConfig(), mode, server.options.laserOff, server.options.speed)
        .addTo(cdrecord);
    cdrecord.logArgs();
    cdrecord.setOutputLog(subProcessLog(server));
    cdrecord.start();
    cdrecord.closeStdin();
    const time_t started = std::time(nullptr);
    for (;;) {
        try {
            const char* line = cdrecord.readLine(1);
            if (line == nullptr)
                break;
            server.sendTagged("CDRECORD", "%s", line);
        } catch (const Exception& e) {
            if (!e.message().equals("timeout"))
                throw;
            // A blank runs for minutes without a word: estimate from the time.
            const double percent = blankProgress(std::time(nullptr) - started,
                                                 expectedBlankSeconds(mode, server.mediumInfo));
            server.sendTagged("HINT", "%s %f", "percentDone", percent);
            writer.percent = static_cast<int>(percent);
        }
    }
    // cdrecord answers "blank=help" with its list of modes and the result 0; nothing
    // was blanked, so that run fails as well.
    if (cdrecord.getResult() != 0 || mode.equals("help"))
        throwCdrecordFailure(cdrecord);
    server.sendTagged("HINT", "%s %f", "percentDone", 100.0);
    writer.percent = 100;
}
