#pragma once

#include <functional>

struct BurnJob;
class JobEvents;

// Runs one engine job (kind "burn", "blank", "copy" or "check") with its record in
// the job history: the row is written before the job starts, brought up to date
// when a writer is reserved and a medium found, and completed with the job's result
// (its final text, or the failure's message; "cancelled" when the front cancelled).
// For a data burn it first records the manifest of the session's files and, when
// the options ask for it, puts SHA256SUMS into the disc's root. A job that ends
// without its client mails its user. Rethrows the job's failure unchanged.
using JobBody = std::function<void(BurnJob& job, JobEvents& events)>;
void runRecordedJob(const char* kind, BurnJob& job, JobEvents& events, const JobBody& body);
