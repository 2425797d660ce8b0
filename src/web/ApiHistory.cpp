// The job history through the API: the caller's own jobs with their manifests, and
// the health of the drives.
#include <algorithm>
#include <optional>

#include "history/HistoryStartup.h"
#include "history/JobHistory.h"
#include "lang/Exception.h"
#include "web/ApiCall.h"

using nlohmann::json;

namespace {

constexpr int defaultListed = 20;
constexpr int maxListed = 1000;

// A null history becomes a 503 here, so the handlers below can use the reference without a check
// of their own.
JobHistory& jobHistory()
{
    JobHistory* history = JobHistory::get();
    if (history == nullptr)
        throw ApiError{503, "no job history"};
    return *history;
}

// An absent value is written as null and not left out, so the keys in the answers stay the same
// from record to record.
json optionalNumber(const std::optional<long long>& value)
{
    return value ? json(*value) : json(nullptr);
}

// Gives the list and the single job the same shape. Only "manifest" can be missing: it is added
// when the job has at least one file in its manifest.
json recordJson(const JobRecord& job)
{
    json body = {{"id", job.id},
                 {"kind", job.kind},
                 {"state", job.state},
                 {"user", job.user},
                 {"client", job.clientTag},
                 {"peer", job.peer},
                 {"session", job.session},
                 {"medium", job.mediumType},
                 {"manufacturer", job.atipManufacturer},
                 {"capacityBlocks", optionalNumber(job.capacityBlocks)},
                 {"disc", job.discId},
                 {"volume", job.volumeId},
                 {"writer", job.writer},
                 {"reader", job.reader},
                 {"options", job.options},
                 {"requested", optionalNumber(job.requested)},
                 {"started", optionalNumber(job.started)},
                 {"ended", optionalNumber(job.ended)},
                 {"bytes", job.bytes},
                 {"copies", job.copies},
                 {"result", job.result},
                 {"checkedJob", optionalNumber(job.checkedJob)},
                 {"verifyFailed", job.verifyFailed}};
    if (job.manifestFiles > 0)
        body["manifest"] = {{"files", job.manifestFiles}, {"bytes", job.manifestBytes}, {"onDisc", job.manifestOnDisc}};
    return body;
}

// Takes the whole text or nothing: "12" gives 12, while "12x", "0" and "-3" are answered with 400.
// The empty text needs its own test, because strtoll then leaves end on the terminating zero just
// as it does after a good number.
long long positiveNumber(const std::string& text)
{
    char* end = nullptr;
    long long value = std::strtoll(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || value <= 0)
        throw ApiError{400, "missing or invalid argument"};
    return value;
}

// A job of the caller; someone else's is as absent as one that never was.
JobRecord ownJob(ApiCall& call, const std::string& idText)
{
    // The login is checked before the id is parsed, so a caller without an account gets 401
    // whatever the id looks like.
    if (!call.loggedIn())
        throw ApiError{401, "Not logged in."};
    std::optional<JobRecord> job = jobHistory().job(positiveNumber(idText));
    if (!job || job->user != call.user.str())
        throw ApiError{404, "no such job"};
    return *job;
}

}  // namespace

void ApiHandlers::history(ApiCall& call)
{
    if (call.method != "GET")
        throw ApiError{405, "only GET"};
    const std::vector<std::string>& path = call.path;
    if (path.size() == 1) {
        if (!call.loggedIn())
            throw ApiError{401, "Not logged in."};
        JobQuery query;
        // The account comes from the login and not from the query string, so the filters below can
        // only narrow the caller's own list.
        query.user = call.user.str();
        std::string limit = call.queryValue("limit");
        // The limit is capped as a long long before the cast to int: 5000000000 becomes 1000 and
        // is not cut to some other number. No limit means 20, and a limit of 0 is refused by
        // positiveNumber.
        query.limit = limit.empty() ? defaultListed : static_cast<int>(std::min<long long>(positiveNumber(limit), maxListed));
        if (std::string kind = call.queryValue("kind"); !kind.empty())
            query.kind = kind;
        if (std::string before = call.queryValue("before"); !before.empty())
            query.beforeId = positiveNumber(before);
        // Made an array from the start, so that a caller without jobs gets [] and not null.
        json list = json::array();
        for (const JobRecord& job : jobHistory().jobs(query))
            list.push_back(recordJson(job));
        return ApiReply::json(call.out, 200, json{{"jobs", list}});
    }
    // Ownership is settled before the rest of the path is looked at, so both the record and its
    // manifest depend on this one check.
    JobRecord job = ownJob(call, path[1]);
    if (path.size() == 2)
        return ApiReply::json(call.out, 200, recordJson(job));
    if (path.size() == 3 && path[2] == "manifest") {
        Manifest manifest = jobHistory().manifest(job.id);
        return ApiReply::text(call.out, 200, manifest.sumsText(), "text/plain; charset=utf-8");
    }
    throw ApiError{404, "unknown call"};
}

void ApiHandlers::drives(ApiCall& call)
{
    if (call.method != "GET")
        throw ApiError{405, "only GET"};
    json list = json::array();
    // The failure threshold is asked for again on every call and handed to the history, which
    // returns the suspect flag with each drive.
    for (const DriveHealth& d : jobHistory().drives(suspectAfterFailures()))
        list.push_back({{"name", d.name},
                        {"role", d.role},
                        {"jobs", d.jobs},
                        {"failures", d.failures},
                        {"verifyFailures", d.verifyFailures},
                        {"bytesWritten", d.bytesWritten},
                        {"lastError", d.lastError},
                        {"lastErrorTime", optionalNumber(d.lastErrorTime)},
                        {"lastSuccess", optionalNumber(d.lastSuccess)},
                        {"failedInARow", d.failedInARow},
                        {"suspect", d.suspect}});
    ApiReply::json(call.out, 200, json{{"drives", list}});
}
