/*
 * Compares a disc with the manifest of an earlier burn by running an external verification program
 * on the raw device. checkDisc gets hold of a reader or the writer first, because the device path
 * depends on the number the job then carries. compare settles the reference job, by the given id
 * or by the volume found on the disc, and hands its manifest over in a temporary file. The
 * program's lines supply progress and the count of differences; success ends with a "finished"
 * event and everything else with an exception.
 */
#include "burn/DiscCheck.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "burn/BurnJob.h"
#include "burn/BurnSessionProgress.h"
#include "burn/DeviceControl.h"
#include "burn/DeviceStatus.h"
#include "burn/JobEvents.h"
#include "burn/WriterReservation.h"
#include "config/Config.h"
#include "history/JobHistory.h"
#include "io/Sha256.h"
#include "io/Process.h"
#include "io/Sys.h"
#include "lang/Exception.h"
#include "lang/Log.h"
#include "spool/Store.h"

namespace {

JobHistory& history()
{
    JobHistory* history = JobHistory::get();
    if (history == nullptr)
        throw Exception("no job history");
    return *history;
}

// The manifest as the verification program reads it, in a file of its own that goes
// with the check.
class ManifestFile {
public:
    explicit ManifestFile(const std::string& text)
    {
        // Process id and counter keep the names of simultaneous checks apart, as in
        // ".check-4711-1" and ".check-4711-2". O_EXCL makes an existing file of that name an error
        // instead of overwriting it.
        static std::atomic<int> counter{0};
        const Store* store = Store::get();
        std::string folder = store != nullptr ? store->spoolDirectory().str() : std::string("/tmp");
        path_ = folder + "/.check-" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
        Fd fd = Sys::tryOpen(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
        if (!fd)
            throw Exception("cannot write the manifest for the check");
        Sys::writeAll(fd.get(), text.data(), text.size());
    }
    // The file goes when the object leaves its scope, also by an exception, so the object must
    // live until the program has ended. Copying is ruled out because a copy would delete the file
    // under the other's feet.
    ~ManifestFile() { Sys::tryUnlink(path_.c_str()); }
    ManifestFile(const ManifestFile&) = delete;
    ManifestFile& operator=(const ManifestFile&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// The lines of one run of the verification program; the front may cancel it.
class CheckRun {
public:
    CheckRun(BurnJob& job, JobEvents& events) : job_(job), events_(events) {}

    // Runs the program with the arguments; calls onLine for each line.
    int run(const std::vector<String>& args, const std::function<void(const char*)>& onLine)
    {
        Process program(Config::get().verifyPath);
        for (const String& arg : args)
            program.addArg(arg);
        program.logArgs();
        program.setOutputLog(subProcessLog(job_));
        program.start();
        program.closeStdin();
        for (;;) {
            // Cancelling is looked at before each read, and the short read timeout brings the loop
            // back here while the program is silent. A quiet job is never asked.
            if (!job_.quiet && events_.cancelRequested(0)) {
                program.terminate();
                throw Exception("check cancelled");
            }
            try {
                const char* line = program.readLine(1);
                if (line == nullptr)
                    break;
                onLine(line);
            } catch (const Exception& e) {
                // A timeout only means that no line has come yet. This also covers onLine, so a
                // callback must not use the timeout kind for an error of its own.
                if (!e.is(ErrorKind::timeout))
                    throw;
            }
        }
        return program.getResult();
    }

private:
    BurnJob& job_;
    JobEvents& events_;
};

// created stays empty when the program prints no such line, which is different from a time of 0.
struct Identity {
    std::string volume;
    std::optional<long long> created;
};

Identity identify(CheckRun& run, const String& device)
{
    Identity identity;
    std::string last;
    int result = run.run({"identify=on", device}, [&](const char* line) {
        // "volume: BACKUP" gives "BACKUP", as the prefix is 8 characters long. Other lines that
        // are not empty are kept, the last one serving as the error text if the run fails.
        if (std::strncmp(line, "volume: ", 8) == 0)
            identity.volume = line + 8;
        else if (std::strncmp(line, "created: ", 9) == 0)
            identity.created = std::atoll(line + 9);
        else if (*line != '\0')
            last = line;
    });
    if (result != 0)
        throw Exception(String(last.empty() ? "cannot read the disc" : last));
    return identity;
}

// The job to compare with, one of this user's burns with a manifest.
JobRecord referenceJob(const BurnJob& job, long long id)
{
    std::optional<JobRecord> record = history().job(id);
    // Another user's job gets the same answer as a missing one, so the message does not tell that
    // it exists.
    if (!record || record->user != job.userName.str())
        throw Exception("no such job");
    if (record->manifestFiles == 0)
        throw Exception("job %lld has no manifest", id);
    return *record;
}

String deviceOf(const BurnJob& job, bool fromReader)
{
    const Config& config = Config::get();
    if (fromReader)
        return config.readerRawDevice.at(static_cast<size_t>(job.readerNo));
    return config.writerRawDevice.at(static_cast<size_t>(job.writerNo));
}

void compare(BurnJob& job, JobEvents& events, const DiscCheckRequest& request)
{
    const String device = deviceOf(job, request.fromReader);
    CheckRun run(job, events);
    long long id = 0;
    if (request.jobId) {
        id = *request.jobId;
    } else {
        Identity identity = identify(run, device);
        std::optional<long long> found = history().findByVolume(identity.volume, identity.created);
        std::optional<JobRecord> record = found ? history().job(*found) : std::nullopt;
        // The lookup goes by volume and time alone, so the owner is compared here; a burn of
        // another user counts as no match.
        if (!record || record->user != job.userName.str())
            throw Exception("no burn with a manifest for volume %s", identity.volume.c_str());
        id = *found;
        sendInfo(events, emptyString.append("the disc was burnt by job ").append(String::valueOf(id)));
    }
    JobRecord reference = referenceJob(job, id);
    // Done before the program runs, so the link to the reference job is kept even if the disc
    // turns out to differ. A job without a history entry has no positive id and is passed over.
    if (job.historyId > 0) {
        JobRecord link;
        link.id = job.historyId;
        link.checkedJob = id;
        link.volumeId = reference.volumeId;
        history().update(link);
    }

    Manifest manifest = history().manifest(id);
    std::string text = manifest.checkText();
    if (reference.manifestOnDisc) {
        // The disc's own SHA256SUMS is expected too, with exactly the text it was given.
        std::string sums = manifest.sumsText();
        text += Sha256::ofText(sums) + " " + std::to_string(sums.size()) + " SHA256SUMS\n";
    }
    ManifestFile file(text);

    // Only the writer is marked here; a reader was already set to reading by checkDisc.
    if (!request.fromReader) {
        DeviceStatus& writer = DeviceTable::writers()[job.writerNo];
        writer.percent = 0;
        writer.state = DeviceStatus::verifying;
    }
    sendHint(events, "verifying", JobEventKind::verifying);
    // At least 1, since a manifest below one MB would otherwise make the percentage divide by
    // zero.
    const long long totalMB = std::max(manifest.totalBytes() / 1048576, 1LL);
    int differences = 0;
    std::string last;
    std::vector<String> args;
    const Config& config = Config::get();
    if (!config.isDefault("maxVerifySpeed"))
        args.push_back(emptyString.append("maxSpeed=").append(config.getActiveInt("maxVerifySpeed")));
    args.push_back(String("manifest=" + file.path()));
    args.push_back(device);
    int result = run.run(args, [&](const char* line) {
        if (*line != '\0')
            sendEvent(events, JobEventKind::line, "Kestrify", String(line));
        int megabytes = 0;
        if (std::sscanf(line, "%d MB checked", &megabytes) == 1) {
            // 300 of 1200 MB give 300 * 100 / 1200 = 25. The cap is needed because the total is
            // rounded down: a disc of 1.9 MB counts as 1, and "2 MB checked" would give 200.
            int percent = static_cast<int>(std::min<long long>(megabytes * 100 / totalMB, 100));
            ProgressUpdate update;
            update.progress(percentDoneHint(percent), percent, megabytes * 1048576LL, manifest.totalBytes());
            update.apply(job, events);
        } else if (std::strncmp(line, "error:", 6) == 0) {
            // Counted rather than thrown, so the program runs on and each difference gets into the
            // log.
            ++differences;
            Log::get().log(2, String(line));
        } else if (std::strncmp(line, "volume: ", 8) != 0 && std::strncmp(line, "created: ", 9) != 0) {
            last = line;
        }
    });
    // Tested before the exit code, so that found differences are reported with their number
    // instead of the program's last line.
    if (differences > 0)
        throw Exception("%d differences from job %lld", differences, id);
    if (result != 0)
        throw Exception(String(last.empty() ? "the disc could not be checked" : last));
    sendEvent(events, JobEventKind::finished, "OK", emptyString.append("disc matches job ").append(String::valueOf(id)));
}

}  // namespace

void checkDisc(BurnJob& job, JobEvents& events, const DiscCheckRequest& request)
{
    // A wrong id fails here, before the job queues for a device. compare looks the record up again
    // once the wait is over.
    if (request.jobId)
        referenceJob(job, *request.jobId);
    if (request.fromReader) {
        const Config& config = Config::get();
        if (config.CDROMs.empty())
            throw Exception("not supported");
        ReaderReservation reader(job, events);
        reader.waitForReader();
        // Devices count from 0 in the code and from 1 for people: readerNo 0 is shown as No. 1.
        sendInfo(events, emptyString.append("reading the disc in the CD-ROM drive No. ").append(job.readerNo + 1));
        DeviceTable::readers()[job.readerNo].state = DeviceStatus::reading;
        compare(job, events, request);
        reader.release();
        return;
    }
    WriterReservation writer(job, events);
    writer.waitForWriter();
    writer.reserve();
    compare(job, events, request);
    // The tray opens while the writer is still held by this job, and only after a match; a failed
    // comparison throws past this and leaves the disc inside.
    if (Config::get().ejectOnDone)
        eject(job);
    writer.release();
}
