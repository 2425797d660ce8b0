/*
 * Finds out how many bytes a burn request needs and refuses it when the chosen medium cannot hold
 * them. The size of a directory session comes from an mkisofs run, that of a track session from
 * the files themselves. The lines of a successful run stay in the job, where
 * BurnSessionImage::build can replay them instead of measuring again.
 */
#include "burn/BurnSessionCheck.h"

#include <sys/stat.h>

#include <optional>

#include "burn/BurnJob.h"
#include "burn/BurnSession.h"
#include "burn/BurnSessionImage.h"
#include "burn/MkisofsCommand.h"
#include "burn/SessionCheck.h"
#include "config/Config.h"
#include "io/Process.h"
#include "io/Sys.h"
#include "lang/Exception.h"
#include "lang/Log.h"
#include "spool/Session.h"

namespace {

// The image's size in bytes as mkisofs measures it; throws what it could not make.
long long measureImage(BurnJob& job, const String& directory)
{
    MkisofsImage image = BurnSessionImage::describe(job, directory, BurnSessionImage::Use::measure);
    // describe copies this number from job.mediumInfo, but no disc is reserved yet, so it is
    // cleared to keep the measurement independent of one.
    image.nextWritable = -1;
    const BurnOptions& options = job.options;
    // growisofs asks its mkisofs for a DVD-Video image in that case.
    if (options.medium == BurnOptions::mediumDVDplusRW && options.dvdVideo
        && BurnSession::isDirectory(emptyString.append(directory).append("/VIDEO_TS")))
        image.mkisofsArgs = emptyString.append(image.mkisofsArgs).append(" -dvd-video");

    Process mkisofs(Config::get().getActiveValue("mkisofsPath"));
    const ArgList args = MkisofsCommand::sizeArgs(image);
    args.addTo(mkisofs);
    mkisofs.logArgs();
    // Its messages come on standard error, the size alone on standard output, as
    // in the measurement of BurnSessionImage::build, which may reuse these lines.
    mkisofs.start(directory, true);
    BurnJob::MeasuredImage measured{args.strings(), directory, {}};
    SessionCheck::ImageMessages messages;
    while (const char* line = BurnSessionImage::readToolLine(mkisofs, "mkisofs timeout")) {
        measured.lines.emplace_back(line);
        messages.examine(line);
    }
    if (mkisofs.getResult() != 0)
        throw Exception(messages.failureText("can't make CD-image"));
    // Stored only after mkisofs succeeded, so a failed run leaves nothing to replay.
    job.measuredImage = std::move(measured);
    // An extent has 2048 bytes: 1000 extents give 2048000. Without a reported count the size is 0.
    return messages.extents().value_or(0) * 2048;
}

// A file that cannot be examined adds 0 bytes instead of failing the check.
long long fileBytes(const String& path)
{
    struct stat st {};
    return Sys::tryStat(path.c_str(), st) ? static_cast<long long>(st.st_size) : 0;
}

}  // namespace

void BurnSessionCheck::run(BurnJob& job)
{
    // A measurement left from an earlier burn must not be taken for this one's.
    job.measuredImage.reset();
    if (!job.session)
        return;
    std::optional<String> first = job.session->firstTrack();
    if (!first)
        return;
    const int medium = job.options.medium;
    long long bytes = 0;
    bool audio = false;
    if (BurnSession::isDirectory(*first)) {
        bytes = measureImage(job, *first);
    } else {
        // The first path decides for the whole session: ".iso" anywhere in it means data tracks.
        audio = first->indexOf(".iso") < 0;
        for (std::optional<String> track = first; track; track = job.session->nextTrack())
            bytes += fileBytes(*track);
    }
    Log::get().log(4, emptyString.append("session size ").append(bytes).append(" bytes"));
    // Comes after the measurement, so that mkisofs's own failures are thrown even with overburn.
    if (job.options.overburn)
        return;
    const String refusal = SessionCheck::tooBigText(bytes, medium, audio);
    if (!refusal.isEmpty())
        throw Exception(refusal);
}
