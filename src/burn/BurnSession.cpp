#include "burn/BurnSession.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <ctime>
#include <optional>

#include "burn/AudioPadding.h"
#include "burn/Blank.h"
#include "burn/BurnJob.h"
#include "burn/BurnSessionCheck.h"
#include "burn/BurnSessionImage.h"
#include "burn/BurnSessionWrite.h"
#include "burn/DVDplusRWWriter.h"
#include "burn/DeviceControl.h"
#include "burn/JobEvents.h"
#include "burn/MediumInquiry.h"
#include "burn/Verify.h"
#include "burn/WriterReservation.h"
#include "config/Config.h"
#include "io/Sys.h"
#include "lang/Exception.h"
#include "lang/Log.h"
#include "activity/ActivityLog.h"
#include "spool/Session.h"

namespace {

void logBurn(const BurnJob& job, const char* kind, const String& result)
{
    ActivityLog::get().logBurn(job.activityConnection(), job.activityMedium(), kind, result);
}

// What the session holds: its first track a directory (a data session), or track files.
BurnSessionWrite::Tracks sessionTracks(Session& session)
{
    std::optional<String> first = session.firstTrack();
    if (!first)
        throw Exception("empty session");
    BurnSessionWrite::Tracks tracks;
    tracks.data = BurnSession::isDirectory(*first);
    if (tracks.data) {
        tracks.directory = *first;
    } else {
        for (std::optional<String> track = first; track; track = session.nextTrack())
            tracks.trackPaths.push_back(*track);
    }
    return tracks;
}

// One copy on a CD, or a DVD+R, which cdrecord writes like a CD.
void writeWithCdrecord(BurnJob& job, JobEvents& events, const BurnSessionWrite::Tracks& tracks)
{
    const BurnOptions& options = job.options;
    if (options.warnIfNotEmpty) {
        readToc(job);
        if (!job.mediumInfo.noTracks)
            throw Exception("medium is not empty");
    }
    if (options.blankTOC) {
        sendHint(events, "blanking TOC");
        try {
            blankMedium(job, events, "fast");
        } catch (const Exception&) {
            // A disc that cannot be erased is written as it is.
            if (job.mediumInfo.erasable)
                throw;
        }
    }
    if (tracks.data) {
        sendHint(events, "making image");
        BurnSessionImage::build(job, events, tracks.directory);
        sendHint(events, "image ready");
    }
    if (!tracks.data) {
        for (const String& padded : AudioPadding::padShortTracks(tracks.trackPaths))
            sendHint(events, AudioPadding::hintText(padded));
    }
    sendHint(events, "cdrecord started");
    BurnSessionWrite::writeClosingIfNeeded(job, events, tracks);
}

// One copy on the medium the reservation found, verified when asked, and its record
// in the sessions log.
void writeCopy(BurnJob& job, JobEvents& events, const BurnSessionWrite::Tracks& tracks, const char* kind)
{
    try {
        if (job.options.medium == BurnOptions::mediumDVDplusRW)
            DVDplusRWWriter::burn(job, events);
        else
            writeWithCdrecord(job, events, tracks);
        if (job.options.verify)
            Verify::run(job, events);
    } catch (const Exception& e) {
        try {
            readToc(job);
        } catch (const Exception&) {
            // The failure of the copy is what counts.
        }
        logBurn(job, kind, e.message());
        throw;
    }
    logBurn(job, kind, "OK");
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

void BurnSession::burnSession(BurnJob& job, JobEvents& events)
{
    job.burnRequestTime = time(nullptr);
    BurnSessionCheck::run(job);
    WriterReservation reservation(job, events);
    reservation.onRelease([&job] { releaseImageFile(job.writerNo); });
    reservation.waitForWriter();
    job.burnStartTime = time(nullptr);

    if (job.session == nullptr)
        throw Exception("empty session");
    const BurnSessionWrite::Tracks tracks = sessionTracks(*job.session);
    const char* kind = tracks.data ? "S" : "I";

    const int copies = job.options.copies;
    for (int copy = 1; copy <= copies; ++copy) {
        // A blank CD already in the writer is written as it is.
        reservation.reserve(FoundMedium::keepBlankCD);
        writeCopy(job, events, tracks, kind);
        if (Config::get().ejectOnDone)
            eject(job);
        if (copies > 1)
            Log::get().log(3, emptyString.append("cdrecord success (copy ").append(copy).append(")"));
        else
            Log::get().log(3, "cdrecord success");
    }
    sendEvent(events, JobEventKind::finished, "OK", "cdrecord success");
    reservation.release();
}
