/*
 * Turns a job's options, the configuration and the medium's numbers into an mkisofs call, and runs
 * it to build or measure an image. build either starts mkisofs or, on the fly, replays the lines
 * measured before the queue. Both ways lead through the same line handling, which informs the
 * client, collects the text for a failure and stores the image size in job.mediumInfo. A streamed
 * burn later needs that size for cdrecord's arguments, so build has to run before it.
 */
#include "burn/BurnSessionImage.h"

#include "burn/BurnJob.h"
#include "burn/BurnSessionProgress.h"
#include "burn/Cdrecord.h"
#include "burn/DeviceControl.h"
#include "burn/DeviceStatus.h"
#include "burn/JobEvents.h"
#include "burn/MediumInquiry.h"
#include "burn/SessionCheck.h"
#include "burn/ToolMessage.h"
#include "io/Process.h"
#include "config/Config.h"
#include "lang/Exception.h"
#include "lang/Log.h"
#include "activity/ActivityTime.h"

MkisofsImage BurnSessionImage::describe(const BurnJob& job, const String& directory, Use use)
{
    const Config& config = Config::get();
    const BurnOptions& options = job.options;
    MkisofsImage image;
    // The names in the directory are surveyed on each call, because the input character set and
    // the long Joliet names depend on them.
    const SessionCheck::NameSurvey names = SessionCheck::surveyNames(directory);
    image.inputCharset = SessionCheck::inputCharset(names);
    image.mkisofsArgs = config.mkisofsArgs;
    image.directory = directory;
    image.bootImage = options.bootImage;
    image.hfs = options.hfs;
    image.joliet = options.joliet;
    image.jolietLong = names.overJolietLength;
    image.rockRidge = options.rockRidge;
    // growisofs writes the image itself and refuses "-o".
    if (use == Use::file)
        image.outputFile = config.imageFile.at(static_cast<size_t>(job.writerNo));
    image.volumeID = options.volumeID;
    // The time of the request is used, not the current one, so that two descriptions of the same
    // job carry the same preparer time.
    image.preparer = MkisofsCommand::preparer(config.organization, job.userName,
                                              ActivityTime::readable(job.burnRequestTime));
    image.cd = options.medium == BurnOptions::mediumCDR;
    image.lastSessionStart = job.mediumInfo.lastSessionStart;
    image.nextWritable = job.mediumInfo.nextWritable;
    image.blankTOC = options.blankTOC;
    image.hideContents = options.hideContents;
    // A negative writerNo means that no writer is assigned yet, so there is no device to name.
    if (image.cd && job.writerNo >= 0)
        image.writerDevice = Cdrecord::writerDevice(job.writerNo);
    // A directory set in the job takes precedence over the configured one.
    image.defaultFilesDir = job.defaultFilesDir ? *job.defaultFilesDir : config.defaultFilesDir;
    return image;
}

void BurnSessionImage::startMkisofs(BurnJob& job, JobEvents& events, Process& process, const String& directory, Use use)
{
    const MediumInfo& info = job.mediumInfo;
    // Has to happen before describe, which copies both numbers into the image. Either one being
    // negative counts as unknown.
    if (use != Use::growisofs && job.options.medium == BurnOptions::mediumCDR
        && (info.lastSessionStart < 0 || info.nextWritable < 0))
        readMultiSessionInfo(job, events);

    process.setOutputLog(subProcessLog(job));
    MkisofsImage image = describe(job, directory, use);
    ArgList args = use == Use::measure ? MkisofsCommand::sizeArgs(image) : MkisofsCommand::imageArgs(image);
    args.addTo(process);
    process.logArgs();
    // The image or its size comes on standard output whenever mkisofs itself runs
    // without "-o" (CD or DVD+R alike); growisofs reads mkisofs's output on its own.
    const bool separateStderr = use == Use::measure || use == Use::stream;
    process.start(directory, separateStderr);
}

namespace {

// One line of mkisofs's messages, as the client and the progress see it.
void examineLine(BurnJob& job, JobEvents& events, SessionCheck::ImageMessages& messages, const char* line)
{
    sendEvent(events, JobEventKind::line, "MKISOFS", String(line));
    messages.examine(line);
    // Besides the hints, this sets imageExtents in the job's medium info, so replayed lines have
    // to pass through here too.
    MkisofsProgress::examine(job.mediumInfo, line).apply(job, events);
}

// When the measurement before the queue ran with the arguments this one would have
// (no earlier sessions of the disc, the same options and folder), its lines stand
// for a new run. A CD's multi-session numbers are asked first, as for any run.
bool reuseMeasurement(BurnJob& job, JobEvents& events, const String& directory,
                      SessionCheck::ImageMessages& messages)
{
    // On false the caller starts mkisofs itself; no line has been forwarded by then, so the client
    // sees no message twice.
    if (!job.measuredImage || job.measuredImage->directory != directory)
        return false;
    const MediumInfo& info = job.mediumInfo;
    if (job.options.medium == BurnOptions::mediumCDR && (info.lastSessionStart < 0 || info.nextWritable < 0))
        readMultiSessionInfo(job, events);
    // The call is described again with the numbers of the disc now in the writer and compared
    // argument by argument. If an earlier session on the disc changes the arguments, the old size
    // no longer counts.
    const MkisofsImage image = BurnSessionImage::describe(job, directory, BurnSessionImage::Use::measure);
    if (MkisofsCommand::sizeArgs(image).strings() != job.measuredImage->args)
        return false;
    Log::get().log(4, "mkisofs: the measurement before the queue is reused");
    for (const String& line : job.measuredImage->lines)
        examineLine(job, events, messages, line.c_str());
    return true;
}

}  // namespace

const char* BurnSessionImage::readToolLine(Process& process, const char* timeoutText)
{
    try {
        return process.readLine(silenceSeconds);
    } catch (const Exception& e) {
        if (!e.is(ErrorKind::timeout))
            throw;
        // Ended before the throw, so that a hung tool does not keep running after its burn has
        // failed.
        process.terminate();
        // Passed through "%s", so that a percent sign in the text is not read as a format.
        throw Exception("%s", timeoutText);
    }
}

void BurnSessionImage::build(BurnJob& job, JobEvents& events, const String& directory)
{
    DeviceStatus& writer = DeviceTable::writers()[job.writerNo];
    writer.percent = 0;
    writer.state = DeviceStatus::creatingImage;
    Log::get().log(2, emptyString.append("Server::run_mkisofs ").append(directory));

    const bool onTheFly = Config::get().imageOnTheFly;
    SessionCheck::ImageMessages messages;
    // Only a measurement can be replayed; without image on the fly mkisofs has to run, since
    // cdrecord reads the file it writes.
    if (onTheFly && reuseMeasurement(job, events, directory, messages))
        return;
    Process mkisofs(Config::get().getActiveValue("mkisofsPath"));
    startMkisofs(job, events, mkisofs, directory, onTheFly ? Use::measure : Use::file);

    // The output is read to its end before the result is asked for, so the messages are complete
    // when a failure text is chosen.
    while (const char* line = readToolLine(mkisofs, "mkisofs timeout"))
        examineLine(job, events, messages, line);
    const int result = mkisofs.getResult();
    if (result != 0) {
        // If mkisofs was ended by a signal, that text wins over its messages; otherwise the
        // collected messages explain the failure, with the general text handed over as well.
        const String signal = ToolMessage::signalText("mkisofs", result);
        throw Exception(!signal.isEmpty() ? signal : messages.failureText("can't make CD-image"));
    }
}
