/*
 * Turns the current state of a BurnJob into a history record and hands it to the JobHistory as the
 * job starts, changes and ends. The constructor opens the row and keeps its number in id_; the
 * later calls write to that row and do nothing while id_ is 0. Full records come from fill, which
 * reads the job afresh each time, so writer and medium appear once the engine has set them. An
 * Exception from the history is logged and goes no further.
 */
#include "burn/JobRecorder.h"

#include <ctime>

#include "burn/BurnJob.h"
#include "config/Config.h"
#include "lang/Exception.h"
#include "lang/Log.h"
#include "spool/Session.h"

namespace {

void logFailure(const Exception& e) { Log::get().log(1, e.message()); }

// Devices are numbered from 0: with two configured, 0 and 1 give a name, while -1 and 2 give an
// empty string.
std::string deviceName(const Config::DeviceList& devices, int number)
{
    if (number < 0 || number >= static_cast<int>(devices.size()))
        return {};
    return devices[static_cast<size_t>(number)].str();
}

}  // namespace

std::string JobRecorder::mediumType(const BurnJob& job)
{
    switch (job.options.medium) {
    case BurnOptions::mediumDVDplusRW:
        return "DVD+RW";
    case BurnOptions::mediumDVDplusR:
        return "DVD+R";
    // Whatever is not one of the two DVD kinds counts as a CD, and the erasable flag picks the
    // name.
    default:
        return job.mediumInfo.erasable ? "CD-RW" : "CD-R";
    }
}

std::string JobRecorder::optionsText(const BurnJob& job)
{
    const BurnOptions& o = job.options;
    std::string text = "medium=" + mediumType(job) + " speed=" + std::to_string(o.speed) +
                       " copies=" + std::to_string(o.copies);
    // Only options that are on leave a word, so a burn with dao and verify ends in "copies=1 dao
    // verify".
    auto flag = [&](const char* name, bool on) {
        if (on)
            text += std::string(" ") + name;
    };
    flag("closeCD", o.closeCD);
    flag("dao", o.dao);
    flag("verify", o.verify);
    flag("laserOff", o.laserOff);
    flag("blankTOC", o.blankTOC);
    flag("joliet", o.joliet);
    flag("rockRidge", o.rockRidge);
    flag("hfs", o.hfs);
    flag("dvdVideo", o.dvdVideo);
    flag("format", o.format);
    flag("overburn", o.overburn);
    flag("hideContents", o.hideContents);
    flag("burnOffline", o.burnOffline);
    flag("manifestOnDisc", o.manifestOnDisc);
    if (o.bootImage)
        text += " bootImage=" + o.bootImage->str();
    return text;
}

JobRecord JobRecorder::fill(const BurnJob& job) const
{
    const Config& config = Config::get();
    JobRecord record;
    record.id = id_;
    record.user = job.userName.str();
    record.clientTag = job.clientTag.str();
    record.peer = job.peerAddress.str();
    if (job.session != nullptr)
        record.session = job.session->name().str();
    record.writer = deviceName(config.CDwriters, job.writerNo);
    record.reader = deviceName(config.CDROMs, job.readerNo);
    record.options = optionsText(job);
    record.copies = job.options.copies;
    if (job.options.volumeID && isBurn_)
        record.volumeId = job.options.volumeID->str();
    if (job.burnRequestTime > 0)
        record.requested = job.burnRequestTime;
    if (job.burnStartTime > 0)
        record.started = job.burnStartTime;
    // mediumType gives an answer even without a writer, so the field stays unset until one is
    // known.
    if (job.writerNo >= 0)
        record.mediumType = mediumType(job);
    const MediumInfo& medium = job.mediumInfo;
    if (medium.blocksTotal > 0)
        record.capacityBlocks = medium.blocksTotal;
    record.atipManufacturer = medium.manufacturer;
    return record;
}

JobRecorder::JobRecorder(const BurnJob& job, const char* kind) : history_(JobHistory::get())
{
    // Must come before fill, which copies the volume ID only for a burn.
    isBurn_ = std::string(kind) == "burn";
    if (history_ == nullptr)
        return;
    try {
        JobRecord record = fill(job);
        record.kind = kind;
        // fill leaves this unset when the job carries no request time; the row then counts from
        // now.
        if (!record.requested)
            record.requested = static_cast<long long>(std::time(nullptr));
        // If begin throws, id_ stays 0 and the recorder is inert for the rest of the job.
        id_ = history_->begin(record);
    } catch (const Exception& e) {
        logFailure(e);
    }
}

JobRecorder::~JobRecorder()
{
    if (id_ == 0 || finished_)
        return;
    // The destructor may run while another exception unwinds the stack, where a second one
    // escaping would end the process.
    try {
        JobOutcome outcome;
        outcome.state = "failed";
        outcome.result = "internal error";
        history_->finish(id_, outcome);
    } catch (const Exception& e) {
        logFailure(e);
    }
}

void JobRecorder::update(const BurnJob& job)
{
    if (id_ == 0)
        return;
    try {
        history_->update(fill(job));
    } catch (const Exception& e) {
        logFailure(e);
    }
}

void JobRecorder::setCheckedJob(long long id)
{
    if (id_ == 0)
        return;
    try {
        JobRecord record;
        record.id = id_;
        record.checkedJob = id;
        history_->update(record);
    } catch (const Exception& e) {
        logFailure(e);
    }
}

void JobRecorder::storeManifest(const Manifest& manifest, bool onDisc)
{
    if (id_ == 0)
        return;
    try {
        history_->storeManifest(id_, manifest, onDisc);
    } catch (const Exception& e) {
        logFailure(e);
    }
}

void JobRecorder::finish(const BurnJob& job, const std::string& state, const std::string& result, long long bytes,
                         bool verifyFailed)
{
    if (id_ == 0 || finished_)
        return;
    // Set before the history is called: should that throw, the destructor does not try to close
    // the row again.
    finished_ = true;
    try {
        // Saves what the job learned since the last update before the row is completed.
        history_->update(fill(job));
        JobOutcome outcome;
        outcome.state = state;
        outcome.result = result;
        outcome.bytes = bytes;
        outcome.verifyFailed = verifyFailed;
        history_->finish(id_, outcome);
    } catch (const Exception& e) {
        logFailure(e);
    }
}

std::optional<JobRecord> JobRecorder::record() const
{
    if (id_ == 0)
        return std::nullopt;
    try {
        return history_->job(id_);
    } catch (const Exception& e) {
        logFailure(e);
        return std::nullopt;
    }
}
