#include "burn/BurnSession.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <ctime>
#include <optional>

#include "burn/Blank.h"
#include "burn/BurnSessionCheck.h"
#include "burn/BurnSessionImage.h"
#include "burn/BurnSessionWrite.h"
#include "burn/DVDplusRWWriter.h"
#include "burn/DeviceControl.h"
#include "burn/MediumInquiry.h"
#include "burn/Verify.h"
#include "burn/WriterReservation.h"
#include "config/Config.h"
#include "io/Sys.h"
#include "lang/Exception.h"
#include "lang/Log.h"
#include "activity/ActivityLog.h"
#include "protocol/Server.h"
#include "spool/Session.h"

namespace {

void logBurn(Server& server, const char* kind, const String& result)
{
    ActivityLog::get().logBurn(server.activityConnection(), server.activityMedium(), kind, result);
}

// One copy on a CD, or a DVD+R, which cdrecord writes like a CD.
void writeWithCdrecord(Server& server, const BurnSessionWrite::Tracks& tracks)
{
    const BurnOptions& options = server.options;
    if (options.warnIfNotEmpty) {
        readToc(server);
        if (!server.mediumInfo.noTracks)
            throw Exception("medium is not empty");
    }
    if (options.blankTOC) {
        server.sendTagged("HINT", "%s", "blanking TOC");
        try {
            blankMedium(server, "fast");
        } catch (const Exception&) {
            // A disc that cannot be erased is written as it is.
            if (server.mediumInfo.erasable)
                throw;
        }
    }
    if (tracks.data) {
        server.sendTagged("HINT", "%s", "making image");
        BurnSessionImage::run_mkisofs(server, tracks.directory);
        server.sendTagged("HINT", "%s", "image ready");
    }
    server.sendTagged("HINT", "%s", "cdrecord started");
    BurnSessionWrite::burnWithRestart(server, tracks);
}

}  // namespace

bool BurnSession::isDirectory(const String& path)
{
    struct stat st {};
    return Sys::tryStat(path.c_str(), st) && S_ISDIR(st.st_mode);
}

void BurnSession::releaseImageFile(int writer)
{
    const Config& config = Config::get();
    if (!config.removeSessions || config.imageOnTheFly || writer < 0 || writer >= Config::maxDevices)
        return;
    const String& image = config.imageFile[static_cast<size_t>(writer)];
    if (image.isEmpty())
        return;
    // Opening it truncated is all; a file that cannot be opened keeps its size.
    Sys::tryOpen(image.c_str(), O_WRONLY | O_TRUNC);
}

void BurnSession::burnSession(Server& server)
{
    server.burnRequestTime = time(nullptr);
    BurnSessionCheck::run(server);
    WriterReservation reservation(server);
    reservation.onRelease([&server] { releaseImageFile(server.writerNo); });
    reservation.waitForWriter();
    server.burnStartTime = time(nullptr);

    std::optional<String> first = server.session ? server.session->firstTrack() : std::nullopt;
    if (!first)
        throw Exception("empty session");
    BurnSessionWrite::Tracks tracks;
    tracks.data = isDirectory(*first);
    if (tracks.data) {
        tracks.directory = *first;
    } else {
        for (std::optional<String> track = first; track; track = server.session->nextTrack())
            tracks.trackPaths.push_back(*track);
    }
    const char* kind = tracks.data ? "S" : "I";

    const int copies = server.options.copies;
    for (int copy = 1; copy <= copies; ++copy) {
        reservation.reserve();
        try {
            if (server.options.medium == BurnOptions::mediumDVDplusRW)
                DVDplusRWWriter::burnDVD(server);
            else
                writeWithCdrecord(server, tracks);
            if (server.options.verify)
                Verify::run(server);
        } catch (const Exception& e) {
            try {
                readToc(server);
            } catch (const Exception&) {
                // The failure of the copy is what counts.
            }
            logBurn(server, kind, e.message());
            throw;
        }
        logBurn(server, kind, "OK");
        if (Config::get().ejectOnDone)
            eject(server);
        if (copies > 1)
            Log::get().log(3, emptyString.append("cdrecord success (copy ").append(copy).append(")"));
        else
            Log::get().log(3, "cdrecord success");
    }
    server.sendOK("cdrecord success");
    reservation.release();
}
