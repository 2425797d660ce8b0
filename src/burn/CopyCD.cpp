#include "burn/CopyCD.h"

#include <cstring>
#include <ctime>
#include <memory>

#include "burn/Blank.h"
#include "burn/BurnSessionProgress.h"
#include "burn/Cdrdao.h"
#include "burn/Cdrecord.h"
#include "burn/CdrecordCommand.h"
#include "burn/DeviceControl.h"
#include "burn/DeviceStatus.h"
#include "burn/MediumInquiry.h"
#include "burn/Verify.h"
#include "burn/WriterReservation.h"
#include "config/Config.h"
#include "lang/Exception.h"
#include "lang/Log.h"
#include "activity/ActivityLog.h"
#include "protocol/Server.h"
#include "spool/Session.h"

namespace {

void logCopy(Server& server, const String& result)
{
    ActivityLog::get().logBurn(server.activityConnection(), server.activityMedium(), "C", result);
}

DeviceStatus& startWriting(Server& server)
{
    server.burnStartTime = std::time(nullptr);
    DeviceStatus& writer = DeviceTable::writers()[server.writerNo];
    writer.fifo = 100;
    writer.percent = 0;
    writer.state = DeviceStatus::writing;
    return writer;
}

// The connection's reader number, checked against the configured readers.
size_t readerIndex(const Config& config, int reader)
{
    if (reader < 0 || reader >= static_cast<int>(config.CDROMs.size()))
        throw Exception("internal error: no reader %d", reader);
    return static_cast<size_t>(reader);
}

// Verifies the copy just written against the master. The verification takes a spool
// session that happens to be open for the source; a copy's source is the master, so
// the session is set aside meanwhile.
void verifyCopy(Server& server)
{
    struct SessionAside {
        explicit SessionAside(Server& s) : server(s), session(std::move(s.session)) {}
        ~SessionAside() { server.session = std::move(session); }
        Server& server;
        std::unique_ptr<Session> session;
    } aside(server);
    Verify::run(server);
}

// One copy on the medium that the reservation found.
void writeCopy(Server& server)
{
    if (server.options.blankTOC) {
        server.sendTagged("HINT", "blanking TOC");
        blankMedium(server, "fast");
    }
    server.sendTagged("HINT", "cdrecord started");
    DeviceTable::readers()[server.readerNo].state = DeviceStatus::reading;
    if (Config::get().getActiveBoolean("cdrdao")) {
        run_cdrdaoCopy(server);
        // Audio tracks cannot be compared with the master's file system.
        if (server.options.verify && server.mediumInfo.dataTrack)
            verifyCopy(server);
    } else {
        run_cdrecordCopy(server);
        if (server.options.verify)
            verifyCopy(server);
    }
    logCopy(server, "OK");
    eject(server);
}

}  // namespace

void burnCopy(Server& server)
{
    ReaderReservation reader(server);
    reader.waitForReader();
    // The user puts the master in.
    ejectReader(server);

    WriterReservation writer(server, WriterReservation::FailureEject::always);
    writer.waitForWriter();
    server.burnStartTime = std::time(nullptr);
    server.sendTagged("INFO", "Please insert the master CD into the CD-ROM drive No. %d!", server.readerNo + 1);

    const int copies = server.options.copies;
    for (int copy = 1; copy <= copies; ++copy) {
        writer.reserve();
        try {
            writeCopy(server);
        } catch (const Exception& e) {
            try {
                readToc(server);
            } catch (const Exception&) {
                // Only fills the record of the failed copy.
            }
            logCopy(server, e.message());
            throw;
        }
        if (copies > 1)
            Log::get().log(3, emptyString.append("cdrecord success (copy ").append(copy).append(")"));
        else
            Log::get().log(3, "cdrecord success");
    }

    ejectReader(server);
    server.sendOK("cdrecord success");
    writer.release();
    reader.release();
}

void run_cdrecordCopy(Server& server)
{
    startWriting(server);
    Log::get().log(4, "Server::run_cdrecordCopy");

    const Config& config = Config::get();
    CdrecordRun run;
    run.laserOff = server.options.laserOff;
    run.closeCD = server.options.closeCD;
    run.speed = server.options.speed;
    Cdrecord cdrecord(server.writerNo, &server.mediumInfo);
    CdrecordCommand::copy(CdrecordSettings::fromConfig(), run, config.readerRawDevice[readerIndex(config, server.readerNo)])
        .addTo(cdrecord);
    cdrecord.logArgs();
    cdrecord.setOutputLog(subProcessLog(server));
    cdrecord.start();
    cdrecord.closeStdin();
    while (const char* line = cdrecord.readLine(0)) {
        server.sendTagged("CDRECORD", "%s", line);
        CdrecordProgress::examine(cdrecord, server.mediumInfo, line).apply(server);
    }
    if (cdrecord.getResult() != 0)
        throwCdrecordFailure(cdrecord);
    if (server.mediumInfo.singleSession)
        server.sendTagged("HINT", "CD was closed");
}

void run_cdrdaoCopy(Server& server)
{
    DeviceStatus& writer = startWriting(server);
    Log::get().log(4, "Server::run_cdrdaoCopy");

    const Config& config = Config::get();
    CdrdaoCopy copy;
    copy.cdrdaoArgs = config.cdrdaoArgs;
    copy.laserOff = server.options.laserOff;
    copy.laser = config.laser;
    copy.speed = server.options.speed;
    copy.readerDevice = config.CDROMs[readerIndex(config, server.readerNo)];
    copy.writerDevice = Cdrecord::writerDevice(server.writerNo);
    Cdrdao cdrdao(&server.mediumInfo);
    Cdrdao::copyArgs(copy).addTo(cdrdao);
    cdrdao.logArgs();
    cdrdao.setOutputLog(subProcessLog(server));
    cdrdao.start();
    cdrdao.closeStdin();
    String lastError;
    while (const char* line = cdrdao.readLine(0)) {
        server.sendTagged("CDRECORD", "%s", line);
        if (cdrdao.lineKind() == Cdrdao::progressLine) {
            server.sendTagged("HINT", "Track 01: %d of %d", cdrdao.writtenMBytes(), cdrdao.totalMBytes());
            writer.percent = CdrecordProgress::percent(cdrdao.writtenMBytes(), cdrdao.totalMBytes());
            writer.fifo = cdrdao.bufferFill();
        } else if (std::strncmp(line, "ERROR: ", 7) == 0) {
            lastError = String(line + 7);
        }
    }
    // cdrdao ends with 1 for every failure; a copy it gave up on is no copy.
    if (cdrdao.getResult() != 0)
        throw Exception(lastError.isEmpty() ? String("unknown cdrdao error") : lastError);
}
