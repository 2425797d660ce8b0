// jobs and job: what the server's job history holds of the account's jobs.
#pragma once

#include "Event.h"
#include "Options.h"

namespace Commands {

// "listJobs": one "job" event per job, newest first.
void listJobs(const Options& options, Reporter& reporter);
// "showJob ID": one "job-detail" event with every field and the manifest's summary.
void showJob(const Options& options, Reporter& reporter);

}  // namespace Commands
