#pragma once

#include <optional>

struct BurnJob;
class JobEvents;

// What a check of an old disc is asked for.
struct DiscCheckRequest {
    // The burn whose manifest the disc must match; none: the burn is found by the
    // disc's volume ID and creation time.
    std::optional<long long> jobId;
    // The disc is in the job's reader (the CD-ROM drive) rather than a writer.
    bool fromReader = false;
};

// Reads a disc and compares it with the manifest a burn recorded, with the
// verification program's manifest mode: every file missing, different or unexpected
// is a "Kestrify" line and an "error:" difference. A job like a burn: it waits in the
// writer's queue (or the reader's), a writer is reserved until a disc is inserted,
// the front may cancel while it waits and while the disc is read. Only the job's own
// user's burns are found. Finishes with "disc matches job N". Throws "no such job",
// "job N has no manifest", "no burn with a manifest for volume <id>", "<n>
// differences from job N", "check cancelled", the reservations' texts and the
// program's last line when it could not check.
void checkDisc(BurnJob& job, JobEvents& events, const DiscCheckRequest& request);
