#pragma once

#include <nlohmann/json.hpp>

#include "burn/BurnOptions.h"
#include "burn/JobEvents.h"

class Job;

// The JSON forms of the engine's jobs and events, and the burn options read from JSON.
namespace ApiJobs {

// The burn options of a JSON object with the protocol's defaults (of its newest
// version) and checks. Throws ApiError 400 "missing or invalid argument" for a bad
// speed or number of copies, "setMedium [CD-R | DVD+RW | DVD+R]" for an unknown
// medium, "file name contains /../" for such a boot image, 403 "not supported" for
// verification the server does not offer, and the DVD writer check's texts.
BurnOptions readOptions(const nlohmann::json& options);

// "queued", "writerReserved", ... ; "line" for the others.
const char* eventName(JobEventKind kind);
nlohmann::json eventJson(const JobEvent& event);
// withOwner: the user name is shown (the status and job lists hide it unless showUsers).
nlohmann::json jobJson(const Job& job, bool withOwner);

}  // namespace ApiJobs
