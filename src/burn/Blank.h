#pragma once

#include "lang/String.h"

struct BurnJob;
class JobEvents;
struct MediumInfo;

// Erasing a rewritable disc in the job's writer.

// The blank job: takes a writer through its queue, waits for a medium, blanks it in
// the mode given ("all", "fast", "session"; "help" only lists the modes and fails)
// and finishes with "cdrecord success". Throws every failure of the queue, the
// reservation and the blanking; the writer is free again and the queue entry gone
// on every way out.
void blank(BurnJob& job, JobEvents& events, const String& mode);

// Blanks the medium in the job's writer with the tool its kind needs: a DVD+RW with
// the DVD tools, anything else with cdrecord.
void blankMedium(BurnJob& job, JobEvents& events, const String& mode);

// Blanks with cdrecord: writer state 2, progress estimated from the time as
// "percentDone" hints (cdrecord is silent while it blanks), 100 at the end. Throws
// cdrecord's explanation of a failure, else "unknown cdrecord error"; the mode "help"
// blanks nothing and always fails.
void blankWithCdrecord(BurnJob& job, JobEvents& events, const String& mode);

// The seconds a blank in this mode is expected to take, with a fifth added for safety.
int expectedBlankSeconds(const String& mode, const MediumInfo& info);
// Percent done after elapsed seconds of expected; below 100 until cdrecord ends.
double blankProgress(long elapsedSeconds, int expectedSeconds);
