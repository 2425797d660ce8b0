#include "burn/DVDplusRWWriter.h"

#include <ctime>
#include <functional>
#include <optional>

#include "burn/Blank.h"
#include "burn/BurnSession.h"
#include "burn/BurnSessionImage.h"
#include "burn/DVDplusRWLines.h"
#include "burn/DeviceControl.h"
#include "burn/DeviceStatus.h"
#include "io/Process.h"
#include "config/Config.h"
#include "lang/Exception.h"
#include "lang/Log.h"
#include "lang/Path.h"
#include "protocol/Server.h"
#include "spool/Session.h"

namespace {

const String& rawDevice(const Server& server)
{
    return Config::get().writerRawDevice.at(static_cast<size_t>(server.writerNo));
}

bool simulating(const Server& server)
{
    return server.options.laserOff || !Config::get().laser;
}

// The writer entry and the medium's numbers when a DVD tool starts.
void toolStarts(Server& server, int state, bool dvdCapacity)
{
    DeviceStatus& writer = DeviceTable::writers()[server.writerNo];
    writer.fifo = 100;
    writer.percent = 0;
    writer.state = state;
    if (dvdCapacity) {
        server.mediumInfo.blocksTotal = DVDplusRWWriter::capacityBlocks;
        server.mediumInfo.blocksCurrent = DVDplusRWWriter::capacityBlocks;
    }
    server.burnStartTime = time(nullptr);
}

void startMerged(Server& server, Process& process)
{
    process.logArgs();
    process.setOutputLog(subProcessLog(server));
    process.start();
}

// Forwards every line with the tag "MKISOFS" and hands it to examine, until the output
// ends. A silence of 120 seconds terminates the tool with timeoutText.
void readLines(Server& server, Process& process, const char* timeoutText,
               const std::function<void(const char*)>& examine)
{
    for (;;) {
        const char* line = nullptr;
        try {
            line = process.readLine(BurnSessionImage::silenceSeconds);
        } catch (const Exception& e) {
            if (!e.message().equals("timeout"))
                throw;
            process.terminate();
            throw Exception(timeoutText);
        }
        if (line == nullptr)
            return;
        server.toClient("MKISOFS", String(line));
        examine(line);
    }
}

// The end of a growisofs run: any result other than 0 is a failure.
void checkGrowisofsResult(Process& growisofs, const GrowisofsLines& lines)
{
    const int result = growisofs.getResult();
    if (result == 0)
        return;
    Log::get().log(1, emptyString.append("result of growisofs = ").append(result));
    throw Exception(lines.failureText(result));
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

void DVDplusRWWriter::run_cdrecordBlank(Server& server, const String& mode)
{
    if (server.options.medium != BurnOptions::mediumDVDplusRW) {
        ::run_cdrecordBlank(server, mode);
        return;
    }
    toolStarts(server, DeviceStatus::blanking, true);
    server.sendTagged("HINT", "%s", "growisofs started");
    Log::get().log(3, emptyString.append("DVDplusRW::run_cdrecordBlank ").append(mode));

    Process growisofs(Config::get().getActiveValue("growisofsPath"));
    growisofs.addArg("-Z");
    if (mode.equals("all")) {
        growisofs.addArg(emptyString.append(rawDevice(server)).append("=/dev/zero"));
    } else {
        growisofs.addArg(rawDevice(server));
        // An existing folder is left as it is; a failure shows as growisofs's complaint.
        Path(blankDirectory).mkdirs();
        growisofs.addArg(blankDirectory);
    }
    growisofs.addArg("-use-the-force-luke");
    if (simulating(server))
        growisofs.addArg("-dry-run");
    startMerged(server, growisofs);

    GrowisofsLines lines(server.mediumInfo, rawDevice(server));
    readLines(server, growisofs, "growisofs timeout",
              [&](const char* line) { lines.examineBlank(line).apply(server); });
    checkGrowisofsResult(growisofs, lines);
}

void DVDplusRWWriter::burnDVD(Server& server)
{
    if (server.options.format)
        run_DVDplusRW_format(server);
    try {
        growisofs(server);
    } catch (const Exception& e) {
        if (e.message().startsWith("unable to open")) {
            growisofs(server);
        } else if (GrowisofsLines::meansNoFileSystem(e.message())) {
            Log::get().log(3, "DVDplusRW::growisofs: no file system on the medium, writing it anew");
            growisofs(server, true);
        } else if (server.options.blankTOC) {
            run_DVDplusRW_format(server);
            growisofs(server);
        } else {
            throw;
        }
    }
}

void DVDplusRWWriter::run_DVDplusRW_format(Server& server)
{
    toolStarts(server, DeviceStatus::writing, false);
    server.sendTagged("HINT", "%s", "dvd-format started");
    Log::get().log(3, "Server::run_DVDplusRW_format");

    Process format(Config::get().getActiveValue("DVDplusRW_formatPath"));
    format.addArg(rawDevice(server));
    startMerged(server, format);

    DVDplusRWFormatLines lines;
    readLines(server, format, "run_DVDplusRW_format timeout",
              [&](const char* line) { lines.examine(line).apply(server); });
    const int result = format.getResult();
    if (result != 0)
        Log::get().log(1, emptyString.append("result of dvd+rw-format = ").append(result));
    if (!lines.failure().isEmpty())
        throw Exception(lines.failure());
}

void DVDplusRWWriter::growisofs(Server& server, bool newDisc)
{
    if (!server.session)
        throw Exception("DVDplusRW::growisofs: session == NULL");
    toolStarts(server, DeviceStatus::writing, true);
    server.sendTagged("HINT", "%s", "growisofs started");
    std::optional<String> track = server.session->firstTrack();
    if (!track)
        throw Exception("empty session");
    Log::get().log(3, emptyString.append("DVDplusRW::growisofs ").append(*track));
    const bool directory = BurnSession::isDirectory(*track);
    const BurnOptions& options = server.options;

    Process growisofs(Config::get().getActiveValue("growisofsPath"));
    growisofs.addArg(directory && !options.blankTOC && !options.format && !newDisc ? "-M" : "-Z");
    if (directory)
        growisofs.addArg(rawDevice(server));
    else
        growisofs.addArg(emptyString.append(rawDevice(server)).append('=').append(*track));
    if (options.blankTOC)
        growisofs.addArg("-use-the-force-luke");
    if (options.dvdVideo && isDirectoryPath(emptyString.append(*track).append("/VIDEO_TS")))
        growisofs.addArg("-dvd-video");
    if (simulating(server))
        growisofs.addArg("-dry-run");
    if (directory)
        BurnSessionImage::addMkisofsArgs(server, growisofs, *track, BurnSessionImage::Use::growisofs);
    else
        startMerged(server, growisofs);

    GrowisofsLines lines(server.mediumInfo, rawDevice(server));
    readLines(server, growisofs, "growisofs timeout", [&](const char* line) { lines.examine(line).apply(server); });
    lines.finish().apply(server);
    checkGrowisofsResult(growisofs, lines);
}
