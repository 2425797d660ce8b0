#include "burn/BurnSessionWrite.h"

#include <ctime>
#include <memory>

#include "burn/BurnSessionImage.h"
#include "burn/BurnSessionPriority.h"
#include "burn/BurnSessionProgress.h"
#include "burn/Cdrecord.h"
#include "burn/DeviceControl.h"
#include "burn/DeviceStatus.h"
#include "io/Process.h"
#include "config/Config.h"
#include "lang/Exception.h"
#include "lang/Log.h"
#include "protocol/Server.h"

namespace {

// Reads what the streaming mkisofs still prints, so that its last messages do not
// meet a closed pipe, and tells whether it succeeded.
bool streamSucceeded(Process& mkisofs)
{
    try {
        while (mkisofs.readLine(BurnSessionImage::silenceSeconds) != nullptr) {
        }
    } catch (const Exception& e) {
        if (!e.message().equals("timeout"))
            throw;
        mkisofs.terminate();
        throw Exception("mkisofs timeout");
    }
    return mkisofs.getResult() == 0;
}

}  // namespace

CdrecordRun BurnSessionWrite::runOptions(const Server& server)
{
    CdrecordRun run;
    run.laserOff = server.options.laserOff;
    run.closeCD = server.options.closeCD;
    run.overburn = server.options.overburn;
    run.speed = server.options.speed;
    return run;
}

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

void BurnSessionWrite::forwardLine(Server& server, const Cdrecord& cdrecord, const char* line)
{
    server.toClient("CDRECORD", String(line));
    CdrecordProgress::examine(cdrecord, server.mediumInfo, line).apply(server);
}

void BurnSessionWrite::run_cdrecord2(Server& server, const Tracks& tracks)
{
    const Config& config = Config::get();
    server.burnStartTime = time(nullptr);
    DeviceStatus& writer = DeviceTable::writers()[server.writerNo];
    writer.fifo = 100;
    writer.percent = 0;
    writer.state = DeviceStatus::writing;
    Log::get().log(4, "Server::run_cdrecord2");

    const bool stream = tracks.data && config.imageOnTheFly;
    const CdrecordRun run = runOptions(server);
    Cdrecord cdrecord(server.writerNo, &server.mediumInfo);
    arguments(CdrecordSettings::fromConfig(), run, server.options.dao, tracks, config.imageOnTheFly,
              server.mediumInfo.imageExtents, config.imageFile.at(static_cast<size_t>(server.writerNo)))
        .addTo(cdrecord);
    cdrecord.setOverburnAllowed(run.overburn);

    // Declared after cdrecord, so destroyed before it: a failing write ends mkisofs too.
    std::unique_ptr<Process> mkisofs;
    if (stream) {
        mkisofs = std::make_unique<Process>(config.getActiveValue("mkisofsPath"));
        BurnSessionImage::addMkisofsArgs(server, *mkisofs, tracks.directory, BurnSessionImage::Use::stream);
        BurnSessionPriority::raise(mkisofs->getPid());
        // Moved, not copied: once cdrecord is gone mkisofs sees a broken pipe and ends.
        cdrecord.setStdin(mkisofs->takeStdout());
    }
    cdrecord.logArgs();
    cdrecord.setOutputLog(subProcessLog(server));
    cdrecord.start();

    int mkisofsLines = 0;
    int cdrecordLines = 0;
    bool ended = false;
    while (!ended) {
        const unsigned ready = Process::waitLines({&cdrecord, mkisofs.get()});
        if (ready == 0)
            break;
        if ((ready & 2) != 0) {
            while (mkisofs->hasBufferedLine()) {
                Log::get().debug("imageOTF", "mkisofs %d", ++mkisofsLines);
                if (mkisofs->readLine(0) == nullptr)
                    break;
            }
        }
        if ((ready & 1) != 0) {
            while (cdrecord.hasBufferedLine()) {
                Log::get().debug("imageOTF", "cdrecord %d", ++cdrecordLines);
                const char* line = cdrecord.readLine(0);
                if (line == nullptr) {
                    ended = true;
                    break;
                }
                forwardLine(server, cdrecord, line);
            }
        }
    }

    if (cdrecord.getResult() != 0)
        throwCdrecordFailure(cdrecord);
    // cdrecord may pad a stream that ended early; the image is then not what was meant.
    if (stream && !streamSucceeded(*mkisofs))
        throw Exception("can't make CD-image");
    if (server.mediumInfo.singleSession)
        server.sendTagged("HINT", "%s", "CD was closed");
}

void BurnSessionWrite::burnWithRestart(Server& server, const Tracks& tracks)
{
    try {
        run_cdrecord2(server, tracks);
    } catch (const Exception& e) {
        if (e.message().equals("restartWithoutMulti")) {
            server.options.closeCD = true;
            run_cdrecord2(server, tracks);
        } else if (e.message().equals("perhaps a DVD+RW")) {
            throw Exception("Invalid medium!");
        } else {
            throw;
        }
    }
}
