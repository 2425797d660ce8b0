#include "burn/WriterReservation.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <optional>
#include <string>

#include "burn/BurnJob.h"
#include "burn/DeviceControl.h"
#include "burn/DeviceStatus.h"
#include "burn/JobEvents.h"
#include "burn/MediumInquiry.h"
#include "io/WaitQueue.h"
#include "config/Config.h"
#include "io/Sys.h"
#include "lang/Exception.h"
#include "lang/Log.h"

namespace {

int deviceCount(const Config::DeviceList& devices)
{
    return std::min(static_cast<int>(devices.size()), DeviceTable::size);
}

// The job as a waiter in a queue: the front's cancellation ends the wait, the rank
// goes to the front as queued events.
WaitClient waitClient(const BurnJob& job, JobEvents& events)
{
    WaitClient client;
    client.connectionNumber = job.connectionNumber;
    client.quiet = job.quiet;
    client.inputReadable = [&events](int timeoutMs) { return events.cancelRequested(timeoutMs); };
    client.rankChanged = [&events](int rank) {
        JobEvent event;
        event.kind = JobEventKind::queued;
        event.tag = "HINT";
        event.text = emptyString.append("rank ").append(rank);
        event.rank = rank;
        events.event(event);
    };
    return client;
}

// Waits in queue and takes the first free entry of table; -1 when cancelled.
int waitAndTake(const BurnJob& job, JobEvents& events, WaitQueue& queue, DeviceTable& table, int count)
{
    if (waitForService(queue, waitClient(job, events), count - 1) == 1)
        return -1;
    int device = table.takeFirstFree(count);
    // The first count queue entries hold the count devices, so one is free here.
    if (device < 0)
        throw Exception("internal error: no free device");
    return device;
}

void replaceFirst(std::string& line, const std::string& placeholder, const std::string& value)
{
    std::string::size_type at = line.find(placeholder);
    if (at != std::string::npos)
        line.replace(at, placeholder.size(), value);
}

// Runs one step of a release; what fails there must not stop the rest.
template <typename Step>
void releaseStep(const char* what, Step step)
{
    try {
        step();
    } catch (const Exception& e) {
        Log::get().log(2, emptyString.append(what).append(": ").append(e.message()));
    } catch (const std::exception& e) {
        Log::get().log(2, emptyString.append(what).append(": ").append(e.what()));
    } catch (...) {
        Log::get().log(2, emptyString.append(what).append(": unknown failure"));
    }
}

}  // namespace

void waitForWriter(BurnJob& job, JobEvents& events)
{
    int writer = waitAndTake(job, events, WaitQueue::writerQueue(), DeviceTable::writers(),
                             deviceCount(Config::get().CDwriters));
    if (writer < 0)
        throw Exception("waiting for writer cancelled");
    job.writerNo = writer;
}

void waitForReader(BurnJob& job, JobEvents& events)
{
    int reader = waitAndTake(job, events, WaitQueue::readerQueue(), DeviceTable::readers(),
                             deviceCount(Config::get().CDROMs));
    if (reader < 0)
        throw Exception("waiting for reader cancelled");
    job.readerNo = reader;
}

String fillReservationLine(const String& line, int reservedMinutes, int writerNo, const String& writerType)
{
    // The line buffer of the message file.
    constexpr std::string::size_type lineLimit = 1023;
    std::string text = line.str();
    const std::string minutes = std::to_string(reservedMinutes);
    replaceFirst(text, "%d", minutes);
    replaceFirst(text, "$reservedMinutes", minutes);
    replaceFirst(text, "$writerNo", std::to_string(writerNo + 1));
    replaceFirst(text, "$writerType", writerType.str());
    if (text.size() > lineLimit)
        text.resize(lineLimit);
    return String(std::move(text));
}

void sendReservationMessage(const BurnJob& job, JobEvents& events)
{
    const Config& config = Config::get();
    Sys::File file = Sys::tryFopen(config.reservationFile.c_str(), "r");
    if (!file) {
        sendInfo(events, "Please insert a CD-R(W)!", JobEventKind::insertDisc);
        return;
    }
    const String writerType = job.writerNo >= 0 && job.writerNo < Config::maxDevices
                                  ? config.writerType[static_cast<size_t>(job.writerNo)]
                                  : String();
    char buffer[1024];
    // A last line without its line end is left out.
    while (std::fgets(buffer, sizeof buffer, file.get()) != nullptr && !std::feof(file.get())) {
        std::string line = fillReservationLine(String(buffer), config.waitForCD, job.writerNo, writerType).str();
        line.resize(line.find('\n') == std::string::npos ? line.size() : line.find('\n'));
        sendInfo(events, String(std::move(line)), JobEventKind::insertDisc);
    }
}

namespace {

// -msinfo's "0,0" when the writer holds a blank CD, ready in its closed tray. Asked
// in an order that never moves the tray: the table of contents first, as -msinfo
// reloads a closed disc. A drive that answers nothing for a blank disc, and any
// failure to ask, count as not blank: the tray opens as it always did.
std::optional<MultiSessionAnswer> blankCDInWriter(BurnJob& job)
{
    if (job.options.medium != BurnOptions::mediumCDR)
        return std::nullopt;
    try {
        if (!writerReady(job))
            return std::nullopt;
        readToc(job);
        if (!job.mediumInfo.noTracks)
            return std::nullopt;
        const MultiSessionAnswer answer = askMultiSessionInfo(job);
        if (answer.blank())
            return answer;
    } catch (const Exception& e) {
        Log::get().log(4, emptyString.append("the medium in the writer is not known to be blank: ").append(e.message()));
    }
    return std::nullopt;
}

}  // namespace

void reserveWriter(BurnJob& job, JobEvents& events, FoundMedium found)
{
    const Config& config = Config::get();
    // A blank CD that is ready needs no eject: the user would only have to close the
    // tray over it again.
    std::optional<MultiSessionAnswer> blankCD;
    if (config.ejectOnReservation) {
        if (found == FoundMedium::keepBlankCD)
            blankCD = blankCDInWriter(job);
        if (!blankCD)
            eject(job);
    }
    sendReservationMessage(job, events);
    if (job.options.burnOffline)
        sendEvent(events, JobEventKind::burningOffline, "OK", "burning offline");
    else
        sendHint(events, "writer reserved", JobEventKind::writerReserved);
    job.quiet = job.options.burnOffline;

    DeviceStatus& writer = DeviceTable::writers()[job.writerNo];
    writer.deadline = std::time(nullptr) + static_cast<time_t>(config.waitForCD) * 60;
    writer.setHolder(DeviceHolder{job.clientTag, job.peerAddress, std::time(nullptr)});
    writer.state = DeviceStatus::reserved;
    Log::get().log(2, "writer reserved - waiting for CD");

    bool cancelled = false;
    bool timedOut = false;
    for (;;) {
        // The blank CD was found ready a moment ago.
        if (blankCD || noDisc(job, true) == 0)
            break;
        if (cancelled || timedOut)
            break;
        const int pollMs = MediumWaits::get().reservationPollMs;
        if (job.quiet)
            pauseMs(pollMs);
        else
            cancelled = events.cancelRequested(pollMs);
        timedOut = std::time(nullptr) > writer.deadline;
    }
    if (cancelled || timedOut) {
        // The inquiry may have opened the tray.
        loadTray(job);
        if (cancelled)
            throw Exception("reservation cancelled");
        throw Exception("reservation timeout");
    }
    sendHint(events, "CD detected", JobEventKind::discDetected);
    job.mediumInfo.reset();
    job.mediumInfo.multiSessionAnswer = blankCD;
}

// --- WriterReservation ---------------------------------------------------------------------

WriterReservation::WriterReservation(BurnJob& job, JobEvents& events, FailureEject failureEject)
    : job_(job), events_(events), failureEject_(failureEject)
{
    WaitQueue::writerQueue().enqueue(job.connectionNumber, emptyString.append(job.clientTag).append("@").append(job.peerAddress));
}

WriterReservation::~WriterReservation()
{
    if (released_)
        return;
    if (taken_) {
        releaseStep("release after failure", [this] {
            if (noDisc(job_, false) == 0
                && (failureEject_ == FailureEject::always || Config::get().ejectOnDone))
                eject(job_);
        });
    }
    giveBack();
}

void WriterReservation::waitForWriter()
{
    ::waitForWriter(job_, events_);
    taken_ = true;
}

void WriterReservation::reserve(FoundMedium found)
{
    reserveWriter(job_, events_, found);
}

void WriterReservation::release()
{
    if (!released_)
        giveBack();
}

void WriterReservation::giveBack()
{
    released_ = true;
    if (taken_) {
        DeviceStatus& writer = status();
        writer.state = DeviceStatus::free;
        writer.clearHolder();
        if (releaseAction_)
            releaseStep("release", releaseAction_);
    }
    releaseStep("release", [this] { WaitQueue::writerQueue().dequeue(job_.connectionNumber); });
}

DeviceStatus& WriterReservation::status() const
{
    return DeviceTable::writers()[job_.writerNo];
}

// --- ReaderReservation ---------------------------------------------------------------------

ReaderReservation::ReaderReservation(BurnJob& job, JobEvents& events) : job_(job), events_(events)
{
    WaitQueue::readerQueue().enqueue(job.connectionNumber);
}

ReaderReservation::~ReaderReservation()
{
    if (released_)
        return;
    if (taken_) {
        releaseStep("release after failure", [this] { ejectReader(job_); });
        status().state = DeviceStatus::free;
    }
    releaseStep("release", [this] { WaitQueue::readerQueue().dequeue(job_.connectionNumber); });
}

void ReaderReservation::waitForReader()
{
    ::waitForReader(job_, events_);
    taken_ = true;
}

void ReaderReservation::release()
{
    if (released_)
        return;
    released_ = true;
    if (taken_)
        status().state = DeviceStatus::free;
    WaitQueue::readerQueue().dequeue(job_.connectionNumber);
}

DeviceStatus& ReaderReservation::status() const
{
    return DeviceTable::readers()[job_.readerNo];
}
