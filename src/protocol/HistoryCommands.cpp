// listJobs and showJob: what the job history holds of the user's own jobs.
#include <cstdio>
#include <string>

#include "burn/BurnJob.h"
#include "burn/DiscCheck.h"
#include "burn/JobEvents.h"
#include "history/JobHistory.h"
#include "lang/Exception.h"
#include "protocol/CommandTable.h"
#include "protocol/Server.h"

namespace {

constexpr int defaultListed = 20;
constexpr int maxListed = 1000;

JobHistory& history()
{
    JobHistory* history = JobHistory::get();
    if (history == nullptr)
        throw Exception("no job history");
    return *history;
}

std::string timeText(const std::optional<long long>& time) { return time ? std::to_string(*time) : "-"; }

// Lines are cut at their first LF by the reply; a result text keeps to one line.
std::string oneLine(std::string text)
{
    for (char& c : text)
        if (c == '\n' || c == '\r')
            c = ' ';
    return text;
}

// A job of the logged-in user; someone else's is as absent as one that never was.
JobRecord ownJob(Server& server, const Command& command)
{
    server.requireLogin();
    long long id = 0;
    int parsed = 0;
    if (command.count() != 1 || !parseDecimal(command.arg(0), parsed) || parsed <= 0)
        throw Exception("missing or invalid argument");
    id = parsed;
    std::optional<JobRecord> job = history().job(id);
    if (!job || job->user != server.userName.str())
        throw Exception("no such job");
    return *job;
}

// "listJobs [N]": the newest N jobs of the user, one "HINT <id> <kind> <state>
// <requested> <ended> <bytes> <result>" each; times in seconds since the epoch, "-"
// for none.
void listJobs(Server& server, const Command& command)
{
    server.requireLogin();
    int limit = defaultListed;
    if (command.count() > 1 || (command.count() == 1 && (!parseDecimal(command.arg(0), limit) || limit < 1))) {
        server.sendERR("missing or invalid argument");
        return;
    }
    JobQuery query;
    query.user = server.userName.str();
    query.limit = std::min(limit, maxListed);
    for (const JobRecord& job : history().jobs(query))
        server.sendTagged("HINT", "%lld %s %s %s %s %lld %s", job.id, job.kind.c_str(), job.state.c_str(),
                          timeText(job.requested).c_str(), timeText(job.ended).c_str(), job.bytes,
                          oneLine(job.result).c_str());
    server.sendOK();
}

// "showJob ID": one "HINT <field> <value>" per field, the manifest as "HINT manifest
// <files> <bytes> <on disc: yes|no> <sha256 of its SHA256SUMS>".
void showJob(Server& server, const Command& command)
{
    JobRecord job = ownJob(server, command);
    auto field = [&](const char* name, const std::string& value) {
        server.sendTagged("HINT", "%s %s", name, oneLine(value).c_str());
    };
    field("id", std::to_string(job.id));
    field("kind", job.kind);
    field("state", job.state);
    field("user", job.user);
    field("client", job.clientTag);
    field("peer", job.peer);
    field("session", job.session);
    field("medium", job.mediumType);
    field("manufacturer", job.atipManufacturer);
    field("capacity", job.capacityBlocks ? std::to_string(*job.capacityBlocks) : "-");
    field("disc", job.discId);
    field("volume", job.volumeId);
    field("writer", job.writer);
    field("reader", job.reader);
    field("options", job.options);
    field("requested", timeText(job.requested));
    field("started", timeText(job.started));
    field("ended", timeText(job.ended));
    field("bytes", std::to_string(job.bytes));
    field("copies", std::to_string(job.copies));
    field("result", job.result);
    if (job.checkedJob)
        field("checked", std::to_string(*job.checkedJob));
    if (job.manifestFiles > 0) {
        Manifest manifest = history().manifest(job.id);
        field("manifest", std::to_string(job.manifestFiles) + " " + std::to_string(job.manifestBytes) + " " +
                              (job.manifestOnDisc ? "yes" : "no") + " " + manifest.sumsDigest());
    }
    server.sendOK();
}

// "listManifest ID": the job's manifest as SHA256SUMS lines, one HINT each.
void listManifest(Server& server, const Command& command)
{
    JobRecord job = ownJob(server, command);
    Manifest manifest = history().manifest(job.id);
    std::string text = manifest.sumsText();
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        server.sendTagged("HINT", "%s", text.substr(start, end - start).c_str());
        start = end + 1;
    }
    server.sendOK();
}

// "checkDisc [JOB|-] [reader]": reads a disc in a writer (or the reader) and compares
// it with the manifest of job JOB, or of the burn found by the disc's volume ID.
void checkDiscCommand(Server& server, const Command& command)
{
    server.requireLogin();
    requireArgs(command, 0, 2);
    DiscCheckRequest request;
    for (const String& arg : command.args) {
        int id = 0;
        if (arg == "reader")
            request.fromReader = true;
        else if (arg == "-" && !request.jobId)
            continue;
        else if (parseDecimal(arg, id) && id > 0 && !request.jobId)
            request.jobId = id;
        else
            throw Exception("missing or invalid argument");
    }
    server.runJob("check", [&request](BurnJob& job, JobEvents& events) { checkDisc(job, events, request); });
}

constexpr CommandEntry entries[] = {
    {"checkDisc", checkDiscCommand},
    {"listJobs", listJobs},
    {"listManifest", listManifest},
    {"showJob", showJob},
};

}  // namespace

CommandGroup historyCommands()
{
    return entries;
}
