#pragma once

struct BurnJob;
struct MultiSessionAnswer;
class JobEvents;

// What the job's writer says about its medium. Each inquiry runs cdrecord on
// the writer and waits for it without a time limit; only noDisc looks at cdrecord's
// exit result. All of them throw what the Cdrecord parser throws and the
// configuration's item messages.

// 0 when a medium is in the writer and ready, 1 otherwise. A closed, empty tray is
// asked twice, a drive that is still loading its medium up to 20 times; with
// allowEject the tray of a closed, empty drive is opened so that the user can put a
// disc in.
int noDisc(BurnJob& job, bool allowEject);
// One inquiry: true when a medium is in the writer, its tray closed, and ready.
bool writerReady(BurnJob& job);

// Fills the job's MediumInfo from the medium's ATIP (capacity, erasable,
// manufacturer).
void readAtip(BurnJob& job);

// Runs "cdrecord -msinfo" once and returns what it printed, into the job's
// sub-process log.
MultiSessionAnswer askMultiSessionInfo(BurnJob& job);

// Sets lastSessionStart and nextWritable and sends the hint "msinfo <KB> <KB>";
// a blank medium (no numbers) gives 0 and 0. The answer kept in the MediumInfo is
// used (once) instead of a new run. Throws "invalid session offset" when the last
// session would start after the next writable block.
void readMultiSessionInfo(BurnJob& job, JobEvents& events);

// Sets noTracks: false when the table of contents lists a track.
void readToc(BurnJob& job);
