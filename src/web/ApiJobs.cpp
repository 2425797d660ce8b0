// The job calls: start a burn, blank or copy, list and show jobs, follow one by
// Server-Sent Events, and cancel one that waits.
#include "web/ApiJobs.h"

#include <algorithm>
#include <ctime>

#include "activity/ActivityTime.h"
#include "burn/Blank.h"
#include "burn/BurnSession.h"
#include "burn/CopyCD.h"
#include "burn/DVDplusRWWriter.h"
#include "burn/DiscCheck.h"
#include "burn/JobRegistry.h"
#include "burn/RecordedJob.h"
#include "config/Config.h"
#include "io/BufferedInputStream.h"
#include "io/PrintWriter.h"
#include "io/Socket.h"
#include "lang/Exception.h"
#include "lang/Log.h"
#include "spool/Session.h"
#include "spool/Store.h"
#include "web/ApiCall.h"
#include "web/ApiServices.h"
#include "web/ApiSessions.h"
#include "web/HTTPRequest.h"

using nlohmann::json;

namespace {

// Shared by readOptions, which cuts a given volume ID, and startJob, which cuts the one it
// derives.
constexpr int volumeIDLength = 32;
constexpr int speedLimit = 50;
// Without news a stream sends a comment this often, and sees whether the peer left.
constexpr int keepAliveMs = 15000;
// The protocol version whose defaults the API's burns get.
constexpr int apiProtocolVersion = 4;

// Only a JSON boolean counts: "true" as a string, 1 and null are answered with 400 and the
// option's name, and are not converted. The fallback applies only when the key is absent.
bool flag(const json& options, const char* name, bool fallback)
{
    if (!options.contains(name))
        return fallback;
    if (!options[name].is_boolean())
        throw ApiError{400, "missing or invalid argument", {{"option", name}}};
    return options[name].get<bool>();
}

int number(const json& options, const char* name, int fallback)
{
    if (!options.contains(name))
        return fallback;
    if (!options[name].is_number_integer())
        throw ApiError{400, "missing or invalid argument", {{"option", name}}};
    return options[name].get<int>();
}

// An absent key and an empty string both give "", so callers that must tell them apart test
// contains() first.
std::string text(const json& options, const char* name)
{
    if (!options.contains(name))
        return "";
    if (!options[name].is_string())
        throw ApiError{400, "missing or invalid argument", {{"option", name}}};
    return options[name].get<std::string>();
}

// A job of another owner gets the same 404 as an unknown id, so the answer does not tell that the
// job exists. Showing, cancelling and streaming a job all go through here.
std::shared_ptr<Job> requireJob(ApiCall& call, const std::string& id)
{
    std::shared_ptr<Job> job = JobRegistry::get().find(String(id));
    if (!job || !(job->owner() == call.owner()))
        throw ApiError{404, "no such job"};
    return job;
}

// Fills in what all job types have in common; startJob adds the connection number, which depends
// on the type. Without a login the user name is "unknown", while the owner used for lookups is
// ":api".
BurnJob requestOf(ApiCall& call, const BurnOptions& options)
{
    BurnJob job;
    job.options = options;
    job.userName = call.loggedIn() ? call.user : String("unknown");
    job.clientTag = "api";
    job.peerAddress = call.socket.getPeerName();
    job.connectTime = std::time(nullptr);
    return job;
}

void startJob(ApiCall& call)
{
    json body = call.jsonBody();
    const std::string type = body.value("type", std::string("burn"));
    json optionsJson = body.contains("options") ? body["options"] : json::object();
    if (!optionsJson.is_object())
        throw ApiError{400, "missing or invalid argument", {{"option", "options"}}};
    // The options are read for every job type and before a session is taken. A bad option
    // therefore ends the call while the session is still in the table, ready for another try.
    BurnOptions options = ApiJobs::readOptions(optionsJson);
    ApiServices services = ApiServices::get();
    const Config& config = Config::get();

    Job::Request request;
    request.owner = call.owner();
    request.burnJob = requestOf(call, options);
    std::shared_ptr<ApiSession> entry;
    if (type == "burn") {
        if (!body.contains("session") || !body["session"].is_string())
            throw ApiError{400, "no open session"};
        String id(body["session"].get<std::string>());
        if (!ApiSessionTable::get().find(call.owner(), id))
            throw ApiError{404, "no open session"};
        // The lookup and the taking are separate calls, so another request may take the session in
        // between; the null check after this covers that case.
        entry = ApiSessionTable::get().take(call.owner(), id);
        if (!entry)
            throw ApiError{404, "no open session"};
        // Waits for whoever else holds this entry, and only then looks at the session, which may
        // have been handed over meanwhile. The entry is declared outside this block so that the
        // mutex outlives its guard.
        std::lock_guard<std::mutex> guard(entry->use);
        if (!entry->session)
            throw ApiError{404, "no open session"};
        request.kind = JobKind::burn;
        request.burnJob.connectionNumber = entry->connectionNumber;
        request.burnJob.sessionOpenTime = entry->openedAt;
        request.burnJob.bytesReceived = entry->bytesReceived;
        // A volume ID from the request wins. Otherwise a temporary session is named by the current
        // time and any other by its id, cut to 32 characters: an id of 40 keeps its first 32.
        if (!request.burnJob.options.volumeID) {
            std::string volume = entry->temporary ? ActivityTime::minute(std::time(nullptr)).str() : entry->id.str();
            if (volume.size() > volumeIDLength)
                volume.resize(volumeIDLength);
            request.burnJob.options.volumeID = String(volume);
        }
        // The job owns the session from here on, so its name is read through request.session below
        // and no longer through the entry.
        request.session = std::move(entry->session);
        if (entry->temporary) {
            String name = request.session->name();
            // The name is captured by value because startJob's locals may be gone when this runs.
            // An Exception from the removal is only logged, as no caller is left to answer.
            request.afterEnd = [name] {
                try {
                    if (Store* store = Store::get())
                        store->removeSession(name);
                } catch (const Exception& e) {
                    Log::get().log(1, emptyString.append("Exception: ").append(e.message()));
                }
            };
        }
        request.work = [](BurnJob& job, JobEvents& events) {
            runRecordedJob("burn", job, events, BurnSession::burnSession);
        };
    } else if (type == "blank") {
        std::string mode = body.value("mode", std::string("fast"));
        // Checked before the job is started, so a wrong mode is a 400 to the caller and not a job
        // that fails later.
        if (mode != "all" && mode != "fast" && mode != "session")
            throw ApiError{400, "missing or invalid argument", {{"option", "mode"}}};
        request.kind = JobKind::blank;
        // The counter is an optional service, and the number is 0 without it. A burn uses the
        // number stored with its session instead.
        request.burnJob.connectionNumber = services.nextConnectionNumber ? services.nextConnectionNumber() : 0;
        String blankMode(mode);
        // The outer lambda keeps its own copy of the mode, since the job can run after this call
        // has returned; the inner one refers to that copy.
        request.work = [blankMode](BurnJob& job, JobEvents& events) {
            runRecordedJob("blank", job, events,
                           [&blankMode](BurnJob& j, JobEvents& e) { blank(j, e, blankMode); });
        };
    } else if (type == "copy") {
        // A copy needs both the setting and at least one configured CD-ROM reader to read from.
        if (!config.copySupport || config.CDROMs.empty())
            throw ApiError{403, "not supported"};
        request.kind = JobKind::copy;
        request.burnJob.connectionNumber = services.nextConnectionNumber ? services.nextConnectionNumber() : 0;
        request.work = [](BurnJob& job, JobEvents& events) { runRecordedJob("copy", job, events, burnCopy); };
    } else if (type == "check") {
        // Compares a disc with the manifest of one of the caller's burns.
        if (!call.loggedIn())
            throw ApiError{401, "Not logged in."};
        DiscCheckRequest check;
        // The job number is optional: without it check.jobId keeps its default. When given, it
        // must be an integer above 0, so 0, -1 and "5" are each answered with 400.
        if (body.contains("job")) {
            if (!body["job"].is_number_integer() || body["job"].get<long long>() <= 0)
                throw ApiError{400, "missing or invalid argument", {{"option", "job"}}};
            check.jobId = body["job"].get<long long>();
        }
        check.fromReader = body.value("reader", false);
        request.kind = JobKind::check;
        request.burnJob.connectionNumber = services.nextConnectionNumber ? services.nextConnectionNumber() : 0;
        request.work = [check](BurnJob& job, JobEvents& events) {
            runRecordedJob("check", job, events, [&check](BurnJob& j, JobEvents& e) { checkDisc(j, e, check); });
        };
    } else {
        throw ApiError{400, "missing or invalid argument", {{"option", "type"}}};
    }

    // The request is moved away here and must not be read afterwards; later lines use the job
    // instead.
    std::shared_ptr<Job> job = JobRegistry::get().start(std::move(request));
    Log::get().log(2, emptyString.append("API job ").append(job->id()).append(" (").append(jobKindName(job->kind()))
                          .append(") started"));
    // 202 says that the job was accepted, not that it is done. The caller follows it through the
    // Location header or the "events" path in the body.
    ApiReply::json(call.out, 202, ApiJobs::jobJson(*job, true), "Location: /api/v1/jobs/" + job->id().str() + "\r\n");
}

void listJobs(ApiCall& call)
{
    // An array from the start, so that no matching job gives [] and not null.
    json list = json::array();
    for (const auto& job : JobRegistry::get().list()) {
        if (job->owner() == call.owner())
            list.push_back(ApiJobs::jobJson(*job, true));
    }
    ApiReply::json(call.out, 200, json{{"jobs", list}});
}

void cancelJob(ApiCall& call, const std::string& id)
{
    std::shared_ptr<Job> job = requireJob(call, id);
    // The cancel is tried first and the refusal explained afterwards. Asking for the state first
    // would leave a gap in which the job could start writing or end.
    if (job->cancel())
        return ApiReply::json(call.out, 202, json{{"id", id}, {"cancelling", true}});
    if (job->ended())
        throw ApiError{409, "the job has ended", {{"state", jobPhaseName(job->phase())}}};
    throw ApiError{409, "the job is writing and can no longer be cancelled", {{"state", jobPhaseName(job->phase())}}};
}

std::string sseEvent(const Job& job, const Job::Numbered& numbered)
{
    json data = ApiJobs::eventJson(numbered.event);
    std::string name = ApiJobs::eventName(numbered.event.kind);
    // The job's last event goes out as "done" whatever its own kind, with the final state and
    // result added. A client can thus wait for one name, after success and failure alike.
    if (numbered.number == job.endEvent()) {
        name = "done";
        data["kind"] = "done";
        data["state"] = jobPhaseName(job.phase());
        data["result"] = job.result().str();
    }
    data["number"] = numbered.number;
    // The id line is what a browser sends back as Last-Event-ID when it reconnects. The JSON is
    // dumped without indentation because a line break would end the data field, and bytes that are
    // not UTF-8 are replaced, where the default handler would throw in the middle of the stream.
    // The empty line ends the event.
    return "id: " + std::to_string(numbered.number) + "\nevent: " + name + "\ndata: "
           + data.dump(-1, ' ', false, json::error_handler_t::replace) + "\n\n";
}

void streamEvents(ApiCall& call, const std::string& id)
{
    std::shared_ptr<Job> job = requireJob(call, id);
    long long next = 0;
    // The header is preferred to the query: a browser that reconnects repeats the original URL
    // with its old "from", but the header tells how far it really got.
    std::string from = call.request.header("Last-Event-ID").str();
    if (from.empty())
        from = call.queryValue("from");
    if (!from.empty()) {
        char* end = nullptr;
        long long value = std::strtoll(from.c_str(), &end, 10);
        if (end == from.c_str() || value < -1)
            throw ApiError{400, "missing or invalid argument", {{"option", "from"}}};
        // Last-Event-ID names the last event received, "from" the first one wanted: a header of 7
        // continues with 8, while from=7 starts with 7.
        next = call.request.header("Last-Event-ID").isEmpty() ? value : value + 1;
    }
    // Whatever can fail with an ApiError has to come before this point. Once the head is written
    // the status is fixed, and a JSON error would land inside the event stream.
    std::string head = ApiReply::head(200, "text/event-stream; charset=utf-8", -1);
    call.out.write(head.data(), 0, static_cast<int>(head.size()));
    BufferedInputStream& input = call.socket.getInputStream();
    for (;;) {
        std::vector<Job::Numbered> events = job->eventsFrom(next, keepAliveMs);
        std::string chunk;
        bool finished = false;
        for (const Job::Numbered& numbered : events) {
            chunk += sseEvent(*job, numbered);
            // Moves past the event just added, so the next round asks only for newer ones.
            next = numbered.number + 1;
            if (numbered.number == job->endEvent())
                finished = true;
        }
        // A line that starts with a colon is a comment in Server-Sent Events, which clients
        // ignore. It keeps a quiet connection in use while the job has no news.
        if (chunk.empty())
            chunk = ": waiting\n\n";
        call.out.write(chunk.data(), 0, static_cast<int>(chunk.size()));
        // The second condition serves a client that resumes behind the end: with the last event at
        // 9 and next at 10, no event would ever set finished, and the loop would go on sending
        // comments.
        if (finished || (job->ended() && job->endEvent() < next))
            return;
        // A peer that has gone shows as the end of its input.
        if (input.available(0))
            return;
    }
}

}  // namespace

BurnOptions ApiJobs::readOptions(const json& o)
{
    const Config& config = Config::get();
    BurnOptions options;
    // The protocol version and the defaults come first and the request's values are laid over
    // them, so reset() must stay ahead of everything below. Keys that are not asked for here are
    // ignored.
    options.protocol = apiProtocolVersion;
    options.reset(config.defaultSpeed);

    if (o.contains("speed")) {
        int speed = number(o, "speed", options.speed);
        if (speed < 1 || speed > speedLimit)
            throw ApiError{400, "missing or invalid argument", {{"option", "speed"}}};
        // A speed outside 1 to 50 is refused, but one above the configured maximum is lowered
        // without an error: with maxSpeed 16, a request for 48 gives 16 and one for 51 gives 400.
        options.speed = std::min(speed, config.maxSpeed);
    }
    if (o.contains("copies")) {
        int copies = number(o, "copies", 1);
        // Unlike the speed, too many copies are refused and not lowered, and the answer carries
        // the limit so that the client can correct itself.
        if (copies < 1 || copies > config.maxCopies)
            throw ApiError{400, "missing or invalid argument", {{"option", "copies"}, {"maxCopies", config.maxCopies}}};
        options.copies = copies;
    }
    if (o.contains("medium")) {
        std::string medium = text(o, "medium");
        if (medium == "CD-R")
            options.medium = BurnOptions::mediumCDR;
        else if (medium == "DVD+RW")
            options.medium = BurnOptions::mediumDVDplusRW;
        else if (medium == "DVD+R")
            options.medium = BurnOptions::mediumDVDplusR;
        else
            throw ApiError{400, "setMedium [CD-R | DVD+RW | DVD+R]"};
        // Runs only for the two DVD media, and before startJob has taken a session.
        if (options.medium != BurnOptions::mediumCDR)
            DVDplusRWWriter::checkDVDWriter();
    }
    if (o.contains("bootImage")) {
        std::string name = text(o, "bootImage");
        std::size_t start = 0;
        // Compares whole path segments, so "a/../b" is refused while "a..b" passes. The last
        // segment has no slash behind it, so the end of the name stands in for one; start then
        // becomes size + 1, which ends the loop.
        while (start <= name.size()) {
            std::size_t slash = name.find('/', start);
            if (slash == std::string::npos)
                slash = name.size();
            if (slash - start == 2 && name.compare(start, 2, "..") == 0)
                throw ApiError{400, "file name contains /../"};
            start = slash + 1;
        }
        // Makes the name relative: "//boot.img" becomes "boot.img", and a name of slashes alone
        // becomes empty.
        name.erase(0, name.find_first_not_of('/') == std::string::npos ? name.size() : name.find_first_not_of('/'));
        options.bootImage = String(name);
    }
    if (o.contains("volumeID")) {
        std::string id = text(o, "volumeID");
        // A long ID is shortened and not refused; the length counts bytes, not characters.
        if (id.size() > volumeIDLength)
            id.resize(volumeIDLength);
        options.volumeID = String(id);
    }
    // Only a request for verification needs the configuration's consent; "verify": false passes on
    // any server.
    if (flag(o, "verify", false)) {
        if (!config.verify)
            throw ApiError{403, "not supported", {{"option", "verify"}}};
        options.verify = true;
    }
    // The fallback here and below is the value that reset() left, so an absent key keeps the
    // default.
    options.blankTOC = flag(o, "blankTOC", options.blankTOC);
    options.burnOffline = flag(o, "burnOffline", options.burnOffline);
    options.closeCD = flag(o, "closeCD", options.closeCD);
    // Read after "closeCD" so that it wins: with both set to true, the disc is left open.
    if (flag(o, "multi", false))
        options.closeCD = false;
    options.dao = flag(o, "dao", options.dao);
    options.dvdVideo = flag(o, "dvdVideo", options.dvdVideo);
    options.format = flag(o, "format", options.format);
    options.hfs = flag(o, "hfs", options.hfs);
    options.hideContents = flag(o, "hideContents", options.hideContents);
    options.joliet = flag(o, "joliet", options.joliet);
    options.laserOff = flag(o, "laserOff", options.laserOff);
    options.overburn = flag(o, "overburn", options.overburn);
    options.rockRidge = flag(o, "rockRidge", options.rockRidge);
    options.warnIfNotEmpty = flag(o, "warnIfNotEmpty", options.warnIfNotEmpty);
    return options;
}

const char* ApiJobs::eventName(JobEventKind kind)
{
    // There is no default case, so a compiler that checks enum switches can point out a kind added
    // later without a name. The return at the end serves values outside the enum.
    switch (kind) {
    case JobEventKind::line: return "line";
    case JobEventKind::queued: return "queued";
    case JobEventKind::writerReserved: return "writerReserved";
    case JobEventKind::insertDisc: return "insertDisc";
    case JobEventKind::discDetected: return "discDetected";
    case JobEventKind::progress: return "progress";
    case JobEventKind::fixating: return "fixating";
    case JobEventKind::verifying: return "verifying";
    case JobEventKind::burningOffline: return "burningOffline";
    case JobEventKind::finished: return "finished";
    }
    return "line";
}

json ApiJobs::eventJson(const JobEvent& event)
{
    json data = {{"kind", eventName(event.kind)}};
    if (!event.tag.isEmpty())
        data["tag"] = event.tag.str();
    if (!event.text.isEmpty())
        data["text"] = event.text.str();
    // Negative numbers stand for "not set" and are left out, while 0 is a real value: a job at 0
    // percent still reports its percent.
    if (event.rank >= 0)
        data["rank"] = event.rank;
    if (event.percent >= 0)
        data["percent"] = event.percent;
    if (event.bytesDone >= 0)
        data["bytesDone"] = event.bytesDone;
    if (event.bytesTotal >= 0)
        data["bytesTotal"] = event.bytesTotal;
    return data;
}

json ApiJobs::jobJson(const Job& job, bool withOwner)
{
    json body = {{"id", job.id().str()},
                 {"kind", jobKindName(job.kind())},
                 {"state", jobPhaseName(job.phase())},
                 {"createdAt", static_cast<long long>(job.createdAt())},
                 {"events", "/api/v1/jobs/" + job.id().str() + "/events"}};
    // This is the user name and not the owner key, so a job started without a login shows
    // "unknown" and not ":api".
    if (withOwner)
        body["user"] = job.userName().str();
    auto optional = [&](const char* name, long long value) {
        if (value >= 0)
            body[name] = value;
    };
    optional("rank", job.rank());
    optional("percent", job.percent());
    optional("bytesDone", job.bytesDone());
    optional("bytesTotal", job.bytesTotal());
    // Drives are counted from 0 inside and from 1 in the answer: writerNo() 0 is shown as 1, and a
    // negative number leaves the key out.
    if (job.writerNo() >= 0)
        body["writer"] = job.writerNo() + 1;
    if (job.readerNo() >= 0)
        body["reader"] = job.readerNo() + 1;
    if (String waiting = job.waitingFor(); !waiting.isEmpty())
        body["waitingFor"] = waiting.str();
    // The end time and the result appear only once the job has ended, so a client can take their
    // presence as the end.
    if (job.ended()) {
        body["endedAt"] = static_cast<long long>(job.endedAt());
        body["result"] = job.result().str();
    }
    return body;
}

void ApiHandlers::jobs(ApiCall& call)
{
    const std::vector<std::string>& path = call.path;
    // The first segment is "jobs" itself, so one segment means the whole list, two a single job
    // and three something below it. The path must hold at least that first segment, because
    // path[1] is read whenever the size is not 1.
    if (path.size() == 1) {
        if (call.method == "GET")
            return listJobs(call);
        if (call.method == "POST")
            return startJob(call);
        throw ApiError{405, "GET or POST"};
    }
    const std::string& id = path[1];
    if (path.size() == 2) {
        if (call.method == "GET")
            return ApiReply::json(call.out, 200, ApiJobs::jobJson(*requireJob(call, id), true));
        if (call.method == "DELETE")
            return cancelJob(call, id);
        throw ApiError{405, "GET or DELETE"};
    }
    // The method is part of this condition, so anything but GET on "events" falls through to the
    // 404 and does not get a 405.
    if (path.size() == 3 && path[2] == "events" && call.method == "GET")
        return streamEvents(call, id);
    throw ApiError{404, "unknown call"};
}
