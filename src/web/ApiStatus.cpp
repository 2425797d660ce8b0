// The status of the server as JSON (what the status page shows) and as metrics in
// the Prometheus text format.
#include <algorithm>
#include <ctime>
#include <sstream>

#include "BuildInfo.h"
#include "burn/DeviceStatus.h"
#include "burn/JobRegistry.h"
#include "config/Config.h"
#include "history/HistoryStartup.h"
#include "history/JobHistory.h"
#include "io/WaitQueue.h"
#include "spool/Store.h"
#include "spool/UploadCount.h"
#include "web/ApiCall.h"
#include "web/ApiJobs.h"
#include "web/ApiServices.h"
#include "web/ApiSessions.h"
#include "web/HTTPRequest.h"

using nlohmann::json;

namespace {

// The index is the DeviceStatus value, so the order must match that enum. "reading" has to stay
// last, because the writer metrics leave it out by stopping at stateCount - 1.
const char* const stateNames[] = {"free", "reserved", "blanking", "creatingImage",
                                  "writing", "fixating", "verifying", "reading"};
constexpr int stateCount = sizeof stateNames / sizeof stateNames[0];

const char* stateName(int state)
{
    return state >= 0 && state < stateCount ? stateNames[state] : "unknown";
}

// Capped by the device table, so an index below this count is valid both there and in the
// configured list.
int writerCount(const Config& config)
{
    return std::min(static_cast<int>(config.CDwriters.size()), DeviceTable::size);
}

// Without copy support the readers count as none, so neither the status nor the metrics list them
// even when drives are configured.
int readerCount(const Config& config)
{
    if (!config.copySupport)
        return 0;
    return std::min(static_cast<int>(config.CDROMs.size()), DeviceTable::size);
}

// The API job that holds a device, if any.
std::shared_ptr<Job> holderJob(const std::vector<std::shared_ptr<Job>>& jobs, int writer, int reader)
{
    // Callers pass -1 for the side they do not ask about: the ">= 0" test then keeps it from
    // matching a job's number, even a negative one. Ended jobs are skipped, since the device they
    // name may have passed to another.
    for (const auto& job : jobs) {
        if (job->ended())
            continue;
        if ((writer >= 0 && job->writerNo() == writer) || (reader >= 0 && job->readerNo() == reader))
            return job;
    }
    return nullptr;
}

// Entries are connection numbers in queue order, and the first "holders" of them count as holding
// a device or slot. Entries without a job in "jobs" that is still going get no "job" and no
// "waitingSeconds".
json queueJson(WaitQueue& queue, int holders, const std::vector<std::shared_ptr<Job>>& jobs, time_t now)
{
    json list = json::array();
    std::vector<int> entries = queue.entries();
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const int position = static_cast<int>(i);
        json entry = {{"position", position + 1}, {"connection", entries[i]}};
        // With 2 holders, positions 0 and 1 get rank 0, position 2 is first in line with rank 1,
        // and position 3 gets rank 2.
        entry["rank"] = std::max(0, position - holders + 1);
        entry["holding"] = position < holders;
        for (const auto& job : jobs) {
            if (job->connectionNumber() == entries[i] && !job->ended()) {
                entry["job"] = job->id().str();
                // Counted from the job's creation, not from when it joined this queue; a holder's
                // value goes on growing too.
                entry["waitingSeconds"] = static_cast<long long>(now - job->createdAt());
            }
        }
        list.push_back(entry);
    }
    return list;
}

// Builds the whole status from one job list and one clock reading, so holders, queues and job
// counts speak of the same jobs. Devices and the store are read live, piece by piece, so their
// figures can be moments apart.
json statusJson()
{
    const Config& config = Config::get();
    ApiServices services = ApiServices::get();
    const std::vector<std::shared_ptr<Job>> jobs = JobRegistry::get().list();
    const time_t now = std::time(nullptr);

    json status;
    status["server"] = {{"product", ZORVEL_PROGRAM}, {"version", ZORVEL_VERSION}, {"time", static_cast<long long>(now)}};
    status["configError"] = nullptr;
    // The key is there in either case, null without an error. Flag and text are fetched by two
    // calls, so the text may be gone by the second; the fixed words then stand in.
    if (config.hasError()) {
        std::optional<Exception> error = config.error();
        status["configError"] = {{"text", error ? error->message().str() : std::string("configuration error")}};
    }

    json writers = json::array();
    for (int i = 0; i < writerCount(config); ++i) {
        const DeviceStatus& device = DeviceTable::writers()[i];
        // Read once, so that the name and the choice of fields below agree even when the device
        // changes state meanwhile.
        const int state = device.state;
        json writer = {{"number", i + 1},
                       {"type", config.writerType[static_cast<std::size_t>(i)].str()},
                       {"state", stateName(state)},
                       {"dvd", config.writerInquired[static_cast<std::size_t>(i)]}};
        // Each writer lists CD-R; the same flag that sets "dvd" adds the two DVD media.
        json media = json::array({"CD-R"});
        if (config.writerInquired[static_cast<std::size_t>(i)]) {
            media.push_back("DVD+RW");
            media.push_back("DVD+R");
        }
        writer["media"] = media;
        // This range test needs the enum order: blanking, creatingImage, writing, fixating and
        // verifying have a percentage; free, reserved and reading have none.
        if (state >= DeviceStatus::blanking && state <= DeviceStatus::verifying)
            writer["percent"] = device.percent.load();
        if (state == DeviceStatus::writing)
            writer["fifo"] = device.fifo.load();
        // A deadline of 0 means none is shown. One already past gives 0, not a negative number:
        // deadline 1000 at time 1005 gives 0.
        if (state == DeviceStatus::reserved && device.deadline.load() > 0)
            writer["secondsLeft"] = std::max<long long>(0, static_cast<long long>(device.deadline.load() - now));
        // The job ID is shown whatever the settings; user, client and peer only with showUsers. If
        // nothing may be shown, the writer has no "holder" at all.
        json holder = json::object();
        if (std::shared_ptr<Job> job = holderJob(jobs, i, -1)) {
            holder["job"] = job->id().str();
            if (config.showUsers)
                holder["user"] = job->userName().str();
        }
        if (DeviceHolder held = device.holder(); !held.empty() && config.showUsers) {
            holder["client"] = held.clientTag.str();
            holder["peer"] = held.peerAddress.str();
        }
        if (!holder.empty())
            writer["holder"] = holder;
        writers.push_back(writer);
    }
    status["writers"] = writers;

    json readers = json::array();
    for (int i = 0; i < readerCount(config); ++i) {
        const int state = DeviceTable::readers()[i].state;
        json reader = {{"number", i + 1},
                       {"type", config.readerType[static_cast<std::size_t>(i)].str()},
                       {"state", stateName(state)}};
        if (std::shared_ptr<Job> job = holderJob(jobs, -1, i))
            reader["holder"] = {{"job", job->id().str()}};
        readers.push_back(reader);
    }
    status["readers"] = readers;

    json queues = json::object();
    // A queue that does not exist is left out, not shown empty.
    if (WaitQueue::deviceQueuesExist()) {
        queues["writers"] = queueJson(WaitQueue::writerQueue(), writerCount(config), jobs, now);
        queues["readers"] = queueJson(WaitQueue::readerQueue(), readerCount(config), jobs, now);
    }
    if (Store* store = Store::get())
        queues["sessions"] = queueJson(store->sessionQueue(), store->sessionSlots(), jobs, now);
    status["queues"] = queues;

    status["connections"] = {{"now", services.connections ? services.connections->load() : 0},
                             {"limit", config.maxOpenConnections}};
    json spool = {{"perSessionLimitBytes", static_cast<long long>(config.maxMBytesPerSession) * 1048576}};
    // Without a store only the limit per session remains; clients must expect the other members to
    // be absent.
    if (const Store* store = Store::get()) {
        spool["usedBytes"] = store->sizeInKBytes() * 1024;
        spool["limitBytes"] = store->maxSizeInKBytes() * 1024;
        spool["sessions"] = store->sessionsTotal();
        spool["openSessions"] = store->activeCount();
        spool["sessionSlots"] = store->sessionSlots();
    }
    status["spool"] = spool;

    ApiServices::Statistics stats = services.statistics ? services.statistics() : ApiServices::Statistics{};
    // The totals of all runs are the earlier runs plus this one: 40 burns before and 3 now give
    // 43.
    status["statistics"] = {{"burnsThisRun", stats.burnsThisRun},
                            {"burnsAllRuns", stats.burnsBefore + stats.burnsThisRun},
                            {"mbThisRun", stats.mbThisRun},
                            {"mbAllRuns", stats.mbBefore + stats.mbThisRun}};
    int waiting = 0, active = 0;
    for (const auto& job : jobs) {
        JobPhase phase = job->phase();
        waiting += phase == JobPhase::waiting ? 1 : 0;
        active += phase == JobPhase::active ? 1 : 0;
    }
    status["jobs"] = {{"waiting", waiting}, {"active", active}};
    // Copying is reported only with a configured reader; copySupport alone is not enough.
    status["features"] = {{"anonymousUse", config.anonymousUse},
                          {"audioCD", config.getActiveBoolean("audioCDSupport")},
                          {"mp3", config.MP3decoding},
                          {"copy", config.copySupport && !config.CDROMs.empty()},
                          {"verify", config.verify},
                          {"maxCopies", config.maxCopies},
                          {"maxSpeed", config.maxSpeed},
                          {"defaultSpeed", config.defaultSpeed}};
    return status;
}

// One metric family: HELP, TYPE and its samples.
class Metrics {
public:
    // The text format wants the samples of a family together after these two lines, so call
    // family() first, then sample() with the same name until the next family.
    void family(const char* name, const char* type, const char* help)
    {
        out_ << "# HELP " << name << ' ' << help << '\n' << "# TYPE " << name << ' ' << type << '\n';
    }
    // labels holds finished name="value" pairs joined by commas, as label() makes them; empty text
    // leaves the braces out.
    void sample(const char* name, long long value, const std::string& labels = "")
    {
        out_ << name;
        if (!labels.empty())
            out_ << '{' << labels << '}';
        out_ << ' ' << value << '\n';
    }
    std::string text() const { return out_.str(); }

private:
    std::ostringstream out_;
};

// A label value in the text format: backslash, quote and line end escaped.
std::string label(const char* name, const std::string& value)
{
    std::string text = std::string(name) + "=\"";
    for (char c : value) {
        // The backslash goes in before the character itself, so C:\x becomes C:\\x. A line end is
        // replaced instead, as a real one would cut the sample in two.
        if (c == '\\' || c == '"')
            text += '\\';
        if (c == '\n') {
            text += "\\n";
            continue;
        }
        text += c;
    }
    return text + "\"";
}

// Writes the families one after the other, each with its samples. Missing services or a missing
// store give samples of 0 instead of no sample, so the spool and connection series do not vanish
// from a scrape.
std::string metricsText()
{
    const Config& config = Config::get();
    ApiServices services = ApiServices::get();
    Metrics m;

    m.family("zorvel_build_info", "gauge", "The server's version.");
    m.sample("zorvel_build_info", 1, label("version", ZORVEL_VERSION));

    m.family("zorvel_config_error", "gauge", "1 while the configuration holds an error.");
    m.sample("zorvel_config_error", config.hasError() ? 1 : 0);

    JobRegistry::Totals totals = JobRegistry::get().totals();
    m.family("zorvel_jobs_total", "counter", "Jobs of the job API that ended, by kind and result.");
    // All 12 pairs are written, with 0 for those that never occurred, so a series exists before
    // its first job ends.
    for (const char* kind : {"burn", "blank", "copy", "check"}) {
        for (const char* result : {"done", "failed", "cancelled"}) {
            auto it = totals.ended.find({kind, result});
            m.sample("zorvel_jobs_total", it == totals.ended.end() ? 0 : it->second,
                     label("kind", kind) + "," + label("result", result));
        }
    }
    ApiServices::Statistics stats = services.statistics ? services.statistics() : ApiServices::Statistics{};
    m.family("zorvel_burns_total", "counter", "Successful burns and copies of every front since start.");
    m.sample("zorvel_burns_total", stats.burnsThisRun);
    m.family("zorvel_burnt_bytes_total", "counter", "Bytes of successful burns since start, in whole megabytes.");
    // Whole megabytes times 1048576: 700 MB give 734003200, and smaller steps do not show.
    m.sample("zorvel_burnt_bytes_total", stats.mbThisRun * 1048576);

    const std::vector<std::shared_ptr<Job>> jobs = JobRegistry::get().list();
    int waitingJobs = 0;
    for (const auto& job : jobs)
        waitingJobs += job->phase() == JobPhase::waiting ? 1 : 0;
    const int writers = writerCount(config);
    int queued = 0;
    // The queue also counts those who hold a writer, so they are subtracted: 5 entries and 2
    // writers leave 3 waiting.
    if (WaitQueue::deviceQueuesExist())
        queued = std::max(0, WaitQueue::writerQueue().count() - writers);
    m.family("zorvel_jobs_waiting", "gauge", "Burns, blanks and copies waiting for a writer, a reader or a disc.");
    // The larger, not the sum, because a waiting API job may stand in the writer queue too: 3
    // queued and 2 waiting jobs give 3, not 5.
    m.sample("zorvel_jobs_waiting", std::max(queued, waitingJobs));

    m.family("zorvel_writer_state", "gauge", "1 for the state each writer is in.");
    for (int i = 0; i < writers; ++i) {
        const int state = DeviceTable::writers()[i].state;
        // Seven samples per writer, with 1 for the current state and 0 for the rest; "reading" is
        // left out as the last name.
        for (int s = 0; s < stateCount - 1; ++s)
            m.sample("zorvel_writer_state", state == s ? 1 : 0,
                     label("writer", std::to_string(i + 1)) + "," + label("state", stateNames[s]));
    }
    m.family("zorvel_writer_progress_percent", "gauge", "Progress of each writer's current activity.");
    for (int i = 0; i < writers; ++i)
        m.sample("zorvel_writer_progress_percent", DeviceTable::writers()[i].percent.load(),
                 label("writer", std::to_string(i + 1)));
    m.family("zorvel_reader_state", "gauge", "1 for the state each reader is in.");
    for (int i = 0; i < readerCount(config); ++i) {
        const int state = DeviceTable::readers()[i].state;
        // A reader in a state outside these three has 0 in each sample.
        for (int s : {DeviceStatus::free, DeviceStatus::reserved, DeviceStatus::reading})
            m.sample("zorvel_reader_state", state == s ? 1 : 0,
                     label("reader", std::to_string(i + 1)) + "," + label("state", stateNames[s]));
    }

    const Store* store = Store::get();
    m.family("zorvel_spool_used_bytes", "gauge", "Bytes the spool sessions take.");
    m.sample("zorvel_spool_used_bytes", store ? store->sizeInKBytes() * 1024 : 0);
    m.family("zorvel_spool_limit_bytes", "gauge", "Bytes the spool may take.");
    m.sample("zorvel_spool_limit_bytes", store ? store->maxSizeInKBytes() * 1024 : 0);
    m.family("zorvel_session_limit_bytes", "gauge", "Bytes one session may take.");
    m.sample("zorvel_session_limit_bytes", static_cast<long long>(config.maxMBytesPerSession) * 1048576);
    m.family("zorvel_spool_sessions", "gauge", "Session folders in the spool.");
    m.sample("zorvel_spool_sessions", store ? store->sessionsTotal() : 0);
    m.family("zorvel_open_sessions", "gauge", "Sessions open now.");
    m.sample("zorvel_open_sessions", store ? store->activeCount() : 0);
    m.family("zorvel_session_slots", "gauge", "Sessions that may be open at once.");
    m.sample("zorvel_session_slots", store ? store->sessionSlots() : 0);

    m.family("zorvel_connections", "gauge", "Connections being served (writer protocol and API).");
    m.sample("zorvel_connections", services.connections ? services.connections->load() : 0);
    m.family("zorvel_connections_limit", "gauge", "Connections served at most at once.");
    m.sample("zorvel_connections_limit", config.maxOpenConnections);
    m.family("zorvel_uploads_in_progress", "gauge", "Uploads being stored right now.");
    m.sample("zorvel_uploads_in_progress", UploadCount::current());

    // The drives as the job history knows them, over every front and every run.
    std::vector<DriveHealth> drives;
    if (JobHistory* history = JobHistory::get()) {
        // A failing history query costs only the drive families; the rest of the metrics still
        // goes out.
        try {
            drives = history->drives(suspectAfterFailures());
        } catch (const Exception&) {
            // Without the history the drive families stay empty.
        }
    }
    // All four drive families carry the same two labels, so their series can be matched by drive
    // and role.
    auto driveLabels = [](const DriveHealth& d) { return label("drive", d.name) + "," + label("role", d.role); };
    m.family("zorvel_drive_jobs_total", "counter", "Jobs each drive took part in, from the job history.");
    for (const DriveHealth& d : drives)
        m.sample("zorvel_drive_jobs_total", d.jobs, driveLabels(d));
    m.family("zorvel_drive_failures_total", "counter", "Jobs that failed on each drive, from the job history.");
    for (const DriveHealth& d : drives)
        m.sample("zorvel_drive_failures_total", d.failures, driveLabels(d));
    m.family("zorvel_drive_failures_in_a_row", "gauge", "The drive's newest jobs that failed one after the other.");
    for (const DriveHealth& d : drives)
        m.sample("zorvel_drive_failures_in_a_row", d.failedInARow, driveLabels(d));
    m.family("zorvel_drive_suspect", "gauge", "1 for a writer whose last jobs all failed (suspectAfterFailures).");
    for (const DriveHealth& d : drives)
        m.sample("zorvel_drive_suspect", d.suspect ? 1 : 0, driveLabels(d));
    return m.text();
}

}  // namespace

void ApiHandlers::status(ApiCall& call)
{
    ApiReply::json(call.out, 200, statusJson());
}

void ApiHandlers::metrics(ApiCall& call)
{
    // The version parameter names the Prometheus text format, by which a scraper chooses its
    // parser.
    ApiReply::text(call.out, 200, metricsText(), "text/plain; version=0.0.4; charset=utf-8");
}
