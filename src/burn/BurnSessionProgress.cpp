/*
 * Translates single output lines of cdrecord and mkisofs into hints, log lines and new values for
 * the writer table. Each examine function returns a ProgressUpdate, and apply carries it out;
 * values left unset keep what the table holds. For cdrecord the parser must have examined the line
 * first, while the mkisofs rules parse the line themselves and also store image sizes in the
 * medium info.
 */
#include "burn/BurnSessionProgress.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "burn/BurnJob.h"
#include "burn/Cdrecord.h"
#include "burn/DeviceStatus.h"
#include "burn/MkisofsCommand.h"
#include "lang/Log.h"

void ProgressUpdate::add(JobEventKind kind, const String& text)
{
    JobEvent event;
    event.kind = kind;
    event.tag = "HINT";
    event.text = text;
    hints.push_back(std::move(event));
}

void ProgressUpdate::progress(const String& text, int percentDone, long long bytesDone, long long bytesTotal)
{
    add(JobEventKind::progress, text);
    // add has just appended the event, so back() is the one to complete.
    hints.back().percent = percentDone;
    hints.back().bytesDone = bytesDone;
    hints.back().bytesTotal = bytesTotal;
}

void ProgressUpdate::apply(const BurnJob& job, JobEvents& events) const
{
    // Without a writer the table is left alone, but logs and hints still go out.
    if (job.writerNo >= 0) {
        DeviceStatus& writer = DeviceTable::writers()[job.writerNo];
        if (fifo)
            writer.fifo = *fifo;
        if (percent)
            writer.percent = *percent;
        if (state)
            writer.state = *state;
    }
    for (const auto& [level, text] : logs)
        Log::get().log(level, text);
    // Sent last: if the event sink throws, the table and the log are already up to date.
    for (const JobEvent& event : hints)
        events.event(event);
}

String percentDoneHint(double percent)
{
    char text[64];
    std::snprintf(text, sizeof text, "%s %f", "percentDone", percent);
    return String(text);
}

String CdrecordProgress::capacityHint(const MediumInfo& info)
{
    // Counts the 512-byte units in a sector, hence the halving below to get KB: with 2048-byte
    // sectors k is 4, and 360000 blocks give 720000 KB.
    const int k = info.sectorSize / 512;
    const int reserve = info.blocksCurrent == info.blocksTotal ? 11250 : 6750;
    const long long total = static_cast<long long>(k) * info.blocksTotal / 2;
    const long long current = static_cast<long long>(k) * info.blocksCurrent / 2;
    // With 10000 blocks remaining and a reserve of 6750, 3250 blocks or 6500 KB are free; fewer
    // blocks than the reserve give 0, never a negative number.
    const long long free = static_cast<long long>(k) * std::max(0, info.blocksRemaining - reserve) / 2;
    return emptyString.append("capacity ").append(total).append(' ').append(current).append(' ').append(free);
}

int CdrecordProgress::percent(int doneMBytes, int totalMBytes)
{
    // Widened before the multiplication so that it cannot overflow an int; the division rounds
    // down, so 333 of 650 gives 51.
    return totalMBytes == 0 ? 100 : static_cast<int>(static_cast<long long>(doneMBytes) * 100 / totalMBytes);
}

void CdrecordProgress::trackProgress(ProgressUpdate& update, int doneMBytes, int totalMBytes)
{
    // Being long long, it makes the byte counts 64 bits wide; 4000 MB would not fit an int.
    constexpr long long mebibyte = 1024 * 1024;
    update.progress(emptyString.append("Track 01: ").append(doneMBytes).append(" of ").append(totalMBytes),
                    percent(doneMBytes, totalMBytes), doneMBytes * mebibyte, totalMBytes * mebibyte);
}

ProgressUpdate CdrecordProgress::examine(const Cdrecord& parser, const MediumInfo& info, const char* line)
{
    ProgressUpdate update;
    if (parser.lineKind() == Cdrecord::capacityLine) {
        update.hint(capacityHint(info));
    } else if (parser.lineKind() == Cdrecord::progressLine) {
        Cdrecord::Progress progress = parser.progressMBytes();
        trackProgress(update, progress.doneMBytes, progress.totalMBytes);
        update.percent = percent(progress.doneMBytes, progress.totalMBytes);
        update.fifo = parser.fifo();
    } else if (std::strncmp(line, "Fixating...", 11) == 0) {
        // Matched by the line's first 11 characters, so whatever follows the dots does not matter.
        // The percentage restarts at 0 for the new step.
        update.fifo = 100;
        update.percent = 0;
        update.state = DeviceStatus::fixating;
        update.fixating("fixating");
    }
    return update;
}

ProgressUpdate MkisofsProgress::examine(MediumInfo& info, const char* line)
{
    ProgressUpdate update;
    MkisofsLine parsed = MkisofsLine::parse(line);
    if (parsed.scheduledExtents)
        info.imageExtents = *parsed.scheduledExtents;
    if (parsed.extents) {
        // An extent is 2 KB: 5000 extents are hinted as 10000 KB and, in the final count, logged
        // as 9 MB.
        const long kbytes = 2 * *parsed.extents;
        if (parsed.complete) {
            info.imageKBytes = static_cast<int>(kbytes);
            update.log(3, emptyString.append("mkisofs extentsWritten = ").append(kbytes / 1024).append(" MB"));
        }
        // The percentage is passed as -1, unknown, because this line only tells what is done.
        update.progress(emptyString.append("KByte ").append(kbytes), -1, 1024LL * kbytes);
    }
    if (parsed.percent) {
        // The hint's text keeps the fraction, while the event and the writer's entry take the
        // whole part: 12.34 becomes 12.
        update.progress(percentDoneHint(*parsed.percent), static_cast<int>(*parsed.percent));
        update.percent = static_cast<int>(*parsed.percent);
    }
    return update;
}
