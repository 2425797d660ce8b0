/*
 * Wraps a job's body so that its course and outcome end up in the history. A RecordingEvents
 * object stands between the body and the front: it forwards each event and remembers bytes,
 * verification, cancellation and the final text, from which the closing record is made. For a burn
 * the manifest is prepared first, through the same event object and under the same error handling,
 * so a failure there is recorded like a failure of the burn itself.
 */
#include "burn/RecordedJob.h"

#include <algorithm>

#include "burn/BurnJob.h"
#include "burn/BurnSession.h"
#include "burn/JobEvents.h"
#include "burn/JobRecorder.h"
#include "config/Config.h"
#include "history/ManifestBuilder.h"
#include "history/UploadDigests.h"
#include "io/Dir.h"
#include "io/Sys.h"
#include "lang/Exception.h"
#include "lang/Log.h"
#include "lang/Path.h"
#include "spool/Session.h"
#include "spool/SpoolFs.h"

namespace {

// Passes every event on and notes what the history wants to know of them.
class RecordingEvents : public JobEvents {
public:
    RecordingEvents(JobEvents& front, JobRecorder& recorder, BurnJob& job)
        : front_(front), recorder_(recorder), job_(job)
    {
    }

    void event(const JobEvent& event) override
    {
        switch (event.kind) {
        case JobEventKind::writerReserved:
        case JobEventKind::discDetected:
        case JobEventKind::burningOffline:
            recorder_.update(job_);
            break;
        case JobEventKind::progress:
            // The highest count is kept, so a count that starts again lower, for instance for
            // another copy, does not reduce the total.
            bytes_ = std::max(bytes_, event.bytesDone);
            break;
        case JobEventKind::verifying:
            verifying_ = true;
            break;
        case JobEventKind::finished:
            finalText_ = event.text.str();
            break;
        default:
            break;
        }
        front_.event(event);
    }

    bool cancelRequested(int timeoutMs) override
    {
        bool cancelled = front_.cancelRequested(timeoutMs);
        // Once true it stays true: the front may report the request in one call only, and the
        // failure that follows is judged later by this flag.
        cancelled_ = cancelled_ || cancelled;
        return cancelled;
    }

    long long bytes() const { return bytes_; }
    bool verifying() const { return verifying_; }
    bool cancelled() const { return cancelled_; }
    const std::string& finalText() const { return finalText_; }

private:
    // These are references, so the front, the recorder and the job must outlive this object.
    JobEvents& front_;
    JobRecorder& recorder_;
    BurnJob& job_;
    long long bytes_ = 0;
    bool verifying_ = false;
    bool cancelled_ = false;
    std::string finalText_;
};

// The data track of a session whose first track is a folder; nullopt otherwise.
std::optional<String> dataTrack(BurnJob& job)
{
    if (job.session == nullptr)
        return std::nullopt;
    std::optional<String> first = job.session->firstTrack();
    if (!first || !BurnSession::isDirectory(*first))
        return std::nullopt;
    return first;
}

// The folder mkisofs merges into the root beside the session for a burn with its
// manifest on the disc: SHA256SUMS and a link to every default file, so that the
// verification, which takes one folder of extra files, expects both.
String manifestFolder(const Session& session, const Manifest& manifest, const String& defaults)
{
    std::string folder = session.directory().str() + "/manifest";
    // Clears what an earlier burn of the same session left, so that no old link gets into the
    // image.
    SpoolFs::removeTree(folder);
    Path(folder).mkdirs();
    std::string sums = manifest.sumsText();
    if (!SpoolFs::replaceFile((folder + "/SHA256SUMS").c_str(), sums.c_str()))
        throw Exception("cannot write SHA256SUMS");
    if (!defaults.isEmpty()) {
        if (std::optional<Dir> dir = Dir::tryOpen(defaults.c_str())) {
            while (const struct dirent* entry = dir->next()) {
                std::string name = entry->d_name;
                if (name == "SHA256SUMS")
                    continue;
                // mkisofs runs with "-follow-links", so the image receives the linked files'
                // contents. A link that cannot be made is passed over without stopping the burn.
                Sys::trySymlink((defaults.str() + "/" + name).c_str(), (folder + "/" + name).c_str());
            }
        }
    }
    return String(folder);
}

// Records the manifest of a data burn; with manifestOnDisc also lets the image carry it.
void prepareManifest(BurnJob& job, JobRecorder& recorder, JobEvents& events)
{
    const Config& config = Config::get();
    if (!config.burnManifests)
        return;
    std::optional<String> track = dataTrack(job);
    if (!track)
        return;
    std::vector<std::string> roots{track->str()};
    const String& defaults = config.defaultFilesDir;
    struct stat st;
    // A configured path that is missing or no directory counts as no defaults, both for the
    // manifest and for the folder of links.
    bool haveDefaults = !defaults.isEmpty() && Sys::tryStat(defaults.c_str(), st) && S_ISDIR(st.st_mode);
    if (haveDefaults)
        roots.push_back(defaults.str());
    ManifestBuilder builder(UploadDigests::instance());
    Manifest manifest = builder.build(roots);
    Log::get().log(3, emptyString.append("manifest: ").append(static_cast<int>(manifest.entries.size()))
                          .append(" files, ").append(builder.filesFromUpload()).append(" hashed during the upload"));
    bool onDisc = job.options.manifestOnDisc;
    if (onDisc) {
        // A file of that name in the session's root would clash with ours in the image.
        bool clash = std::any_of(manifest.entries.begin(), manifest.entries.end(),
                                 [](const ManifestEntry& e) { return e.path == "SHA256SUMS"; });
        if (clash) {
            sendInfo(events, "SHA256SUMS is not written: the session has a file of that name");
            onDisc = false;
        } else {
            // The job has room for one folder of extra files, so this one stands in for the
            // configured defaults and links to them.
            job.defaultFilesDir = manifestFolder(*job.session, manifest, haveDefaults ? defaults : String());
        }
    }
    // The manifest is stored even when the disc does not carry it; onDisc records which. Storing
    // comes after the folder is made, so a failure to write SHA256SUMS leaves no claim that it is
    // on the disc.
    recorder.storeManifest(manifest, onDisc);
}

}  // namespace

void runRecordedJob(const char* kind, BurnJob& job, JobEvents& events, const JobBody& body)
{
    JobRecorder recorder(job, kind);
    // Set before the body runs, so the body can already refer to its history record.
    job.historyId = recorder.id();
    RecordingEvents sink(events, recorder, job);
    try {
        if (std::string(kind) == "burn")
            prepareManifest(job, recorder, sink);
        body(job, sink);
    } catch (const Exception& e) {
        // A cancelled job also ends in an exception, so the flag and not the exception tells the
        // two outcomes apart. Only the bytes reported so far are recorded, since not every copy
        // need have been written.
        recorder.finish(job, sink.cancelled() ? "cancelled" : "failed", e.message().str(), sink.bytes(),
                        sink.verifying());
        throw;
    }
    long long bytes = sink.bytes();
    // Progress may have reported less than was written, so the image size times the copies serves
    // as a lower bound. 700000 KB in 4 copies is 2867200000 bytes, beyond a 32-bit int, hence the
    // cast before multiplying.
    if (job.mediumInfo.imageKBytes > 0)
        bytes = std::max(bytes, static_cast<long long>(job.mediumInfo.imageKBytes) * 1024 * job.options.copies);
    recorder.finish(job, "ok", sink.finalText().empty() ? "OK" : sink.finalText(), bytes);
}
