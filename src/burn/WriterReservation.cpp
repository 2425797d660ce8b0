#include "burn/WriterReservation.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <string>

#include "burn/DeviceControl.h"
#include "burn/DeviceStatus.h"
#include "burn/MediumInquiry.h"
#include "io/WaitQueue.h"
#include "config/Config.h"
#include "io/Sys.h"
#include "lang/Exception.h"
#include "lang/Log.h"
#include "protocol/Server.h"

namespace {

int deviceCount(const Config::DeviceList& devices)
{
    return std::min(static_cast<int>(devices.size()), DeviceTable::size);
}

// Waits in queue and takes the first free entry of table; -1 when cancelled.
int waitAndTake(Server& server, WaitQueue& queue, DeviceTable& table, int count)
{
    if (waitForService(queue, server.waitClient(), count - 1) == 1)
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

void waitForWriter(Server& server)
{
    int writer = waitAndTake(server, WaitQueue::writerQueue(), DeviceTable::writers(),
                             deviceCount(Config::get().CDwriters));
    if (writer < 0)
        throw Exception("waiting for writer cancelled");
    server.writerNo = writer;
}

void waitForReader(Server& server)
{
    int reader = waitAndTake(server, WaitQueue::readerQueue(), DeviceTable::readers(),
                             deviceCount(Config::get().CDROMs));
    if (reader < 0)
        throw Exception("waiting for reader cancelled");
    server.readerNo = reader;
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

void sendReservationMessage(Server& server)
{
    const Config& config = Config::get();
    Sys::File file = Sys::tryFopen(config.reservationFile.c_str(), "r");
    if (!file) {
        server.sendTagged("INFO", "Please insert a CD-R(W)!");
        return;
    }
    const String writerType = server.writerNo >= 0 && server.writerNo < Config::maxDevices
                                  ? config.writerType[static_cast<size_t>(server.writerNo)]
                                  : String();
    char buffer[1024];
    // A last line without its line end is left out.
    while (std::fgets(buffer, sizeof buffer, file.get()) != nullptr && !std::feof(file.get())) {
        String line = fillReservationLine(String(buffer), config.waitForCD, server.writerNo, writerType);
        server.sendTagged("INFO", "%s", line.c_str());
    }
}

void reserveWriter(Server& server)
{
    const Config& config = Config::get();
    if (config.ejectOnReservation)
        eject(server);
    sendReservationMessage(server);
    if (server.options.burnOffline)
        server.sendOK("burning offline");
    else
        server.sendTagged("HINT", "writer reserved");
    server.quiet = server.options.burnOffline;

    DeviceStatus& writer = DeviceTable::writers()[server.writerNo];
    writer.deadline = std::time(nullptr) + static_cast<time_t>(config.waitForCD) * 60;
    writer.holder = &server;
    writer.setHolderText(server.waitClient().label, std::time(nullptr));
    writer.state = DeviceStatus::reserved;
    Log::get().log(2, "writer reserved - waiting for CD");

    WaitClient client = server.waitClient();
    bool cancelled = false;
    bool timedOut = false;
    for (;;) {
        if (noDisc(server, true) == 0)
            break;
        if (cancelled || timedOut)
            break;
        const int pollMs = MediumWaits::get().reservationPollMs;
        if (server.quiet)
            pauseMs(pollMs);
        else
            cancelled = client.inputReadable(pollMs);
        timedOut = std::time(nullptr) > writer.deadline;
    }
    if (cancelled || timedOut) {
        // The inquiry may have opened the tray.
        loadTray(server);
        if (cancelled)
            throw Exception("reservation cancelled");
        throw Exception("reservation timeout");
    }
    server.sendTagged("HINT", "CD detected");
    server.mediumInfo.reset();
}

// --- WriterReservation ---------------------------------------------------------------------

WriterReservation::WriterReservation(Server& server, FailureEject failureEject)
    : server_(server), failureEject_(failureEject)
{
    WaitQueue::writerQueue().enqueue(server.connectionNumber, server.waitClient().label);
}

WriterReservation::~WriterReservation()
{
    if (released_)
        return;
    if (taken_) {
        releaseStep("release after failure", [this] {
            if (noDisc(server_, false) == 0
                && (failureEject_ == FailureEject::always || Config::get().ejectOnDone))
                eject(server_);
        });
    }
    giveBack();
}

void WriterReservation::waitForWriter()
{
    ::waitForWriter(server_);
    taken_ = true;
}

void WriterReservation::reserve()
{
    reserveWriter(server_);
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
        // The status page must not reach a connection that may be gone.
        writer.holder = nullptr;
        writer.setHolderText(String(), 0);
        if (releaseAction_)
            releaseStep("release", releaseAction_);
    }
    releaseStep("release", [this] { WaitQueue::writerQueue().dequeue(server_.connectionNumber); });
}

DeviceStatus& WriterReservation::status() const
{
    return DeviceTable::writers()[server_.writerNo];
}

// --- ReaderReservation ---------------------------------------------------------------------

ReaderReservation::ReaderReservation(Server& server) : server_(server)
{
    WaitQueue::readerQueue().enqueue(server.connectionNumber);
}

ReaderReservation::~ReaderReservation()
{
    if (released_)
        return;
    if (taken_) {
        releaseStep("release after failure", [this] { ejectReader(server_); });
        status().state = DeviceStatus::free;
    }
    releaseStep("release", [this] { WaitQueue::readerQueue().dequeue(server_.connectionNumber); });
}

void ReaderReservation::waitForReader()
{
    ::waitForReader(server_);
    taken_ = true;
}

void ReaderReservation::release()
{
    if (released_)
        return;
    released_ = true;
    if (taken_)
        status().state = DeviceStatus::free;
    WaitQueue::readerQueue().dequeue(server_.connectionNumber);
}

DeviceStatus& ReaderReservation::status() const
{
    return DeviceTable::readers()[server_.readerNo];
}
