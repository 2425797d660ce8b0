#pragma once

#include <optional>
#include <utility>
#include <vector>

#include "burn/MediumInfo.h"
#include "lang/String.h"

#include "burn/JobEvents.h"

class Cdrecord;
struct BurnJob;

// What one output line of a writing tool asks for: hints to the front (as events
// with their kind), new values for the writer's entry in the writer table, log
// lines. The rules that read the lines produce it without touching the job, so that
// they can be checked on their own; apply() carries it out for a job.
struct ProgressUpdate {
    std::vector<JobEvent> hints;  // "HINT" lines, in order
    std::optional<int> percent;
    std::optional<int> fifo;
    std::optional<int> state;
    std::vector<std::pair<int, String>> logs;  // level, text

    // A hint of no particular kind.
    void hint(const String& text) { add(JobEventKind::line, text); }
    // A progress hint: percent of the current step, bytes done and in all (-1 unknown).
    void progress(const String& text, int percent, long long bytesDone = -1, long long bytesTotal = -1);
    void fixating(const String& text) { add(JobEventKind::fixating, text); }
    void log(int level, const String& text) { logs.emplace_back(level, text); }
    bool empty() const { return hints.empty() && !percent && !fifo && !state && logs.empty(); }

    // Writes the job's writer entry, logs and sends the hints. Throws what the
    // front's event sink throws.
    void apply(const BurnJob& job, JobEvents& events) const;

private:
    void add(JobEventKind kind, const String& text);
};

// The hint "percentDone <p>" with p in the "%f" form (12.34 as 12.340000).
String percentDoneHint(double percent);

// The rules for the lines of cdrecord writing a disc (also a copy of a master).
namespace CdrecordProgress {

    // After the parser examined the line: the capacity hint for a capacity line, the
    // track progress with percent and fifo for a progress line, the fixating state
    // for "Fixating...".
    ProgressUpdate examine(const Cdrecord& parser, const MediumInfo& info, const char* line);

    // "capacity <total> <current> <free>" in KB; the free space keeps the reserve the
    // next session needs: 11250 blocks on a blank disc, else 6750.
    String capacityHint(const MediumInfo& info);
    // done * 100 / total, 100 when nothing was announced.
    int percent(int doneMBytes, int totalMBytes);
    // "Track 01: <done> of <total>" (MB) as a progress hint, for cdrecord and cdrdao alike.
    void trackProgress(ProgressUpdate& update, int doneMBytes, int totalMBytes);

}  // namespace CdrecordProgress

// The rules for mkisofs's messages while it builds an image or measures it.
namespace MkisofsProgress {

    // Sets imageExtents from the size measurement and imageKBytes from the final
    // count; hints "KByte <n>" and the percentages.
    ProgressUpdate examine(MediumInfo& info, const char* line);

}  // namespace MkisofsProgress
