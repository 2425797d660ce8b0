/*
 * Runs cdrecord and interprets its output line by line: readLine fetches a line, examine tries the
 * rules on it, and only then does the caller get it. The rules share state across lines, so a
 * decision can rest on earlier ones: the capacity and write start lines fill the MediumInfo that
 * lastChance consults, and a sense line is charged to the command named by the latest "CDB:" line.
 * A rule that throws ends the reading through readLine. After the run, failure combines the
 * gathered state and the exit result into one exception.
 */
#include "burn/Cdrecord.h"

#include <cstdio>
#include <cstring>

#include "burn/CdrecordCommand.h"
#include "config/Config.h"
#include "lang/Exception.h"

namespace {

bool contains(const char* line, const char* text)
{
    return std::strstr(line, text) != nullptr;
}

bool startsWith(const char* line, const char* text)
{
    return std::strncmp(line, text, std::strlen(text)) == 0;
}

// The blocks remaining after this write below which the next session's lead-in and
// lead-out (2.5 minutes of 75 blocks) would not fit any more.
constexpr int multiSessionReserve = 11250;

int operationCode(unsigned int value)
{
    // Codes beyond one byte name no table entry; keep them out of the table's range.
    return value > 0xFFFF ? 0xFFFF : static_cast<int>(value);
}

}  // namespace

Cdrecord::Cdrecord(int writer, MediumInfo* info)
    : Cdrecord(Config::get().getActiveValue("cdrecordPath"), writerDevice(writer), info)
{
}

Cdrecord::Cdrecord(const String& program, const String& device, MediumInfo* info) : Process(program), info_(info)
{
    addArg(CdrecordCommand::deviceArg(device));
}

String Cdrecord::writerDevice(int writer)
{
    // The range is checked before the cast to size_t, which would turn a negative number into a
    // huge index.
    const Config& config = Config::get();
    if (writer < 0 || writer >= static_cast<int>(config.CDwriters.size()))
        throw Exception("internal error: no writer %d", writer);
    return config.CDwriters[static_cast<size_t>(writer)];
}

const char* Cdrecord::readLine(int timeoutSeconds)
{
    const char* line = Process::readLine(timeoutSeconds);
    if (line != nullptr)
        examine(line);
    return line;
}

// The rules are tried in a fixed order and the first that matches decides: a line
// never counts twice, and the order settles lines that would match two rules.
void Cdrecord::examine(const char* line)
{
    lineKind_ = otherLine;
    // This runs ahead of all rules because most of them return early, and an error line must be
    // remembered whichever rule takes it.
    ownError_.examine(line);
    if (examineCapacity(line))
        return;
    if (contains(line, "Cannot read first writable address"))
        throw Exception("can't read first writable address");
    // Printed for blank and closed discs alike; they explain nothing by themselves.
    if (contains(line, "Cannot read session offset"))
        return;
    if (contains(line, "Cannot read TOC header") || contains(line, "Cannot read TOC/PMA"))
        return;
    if (examineTrace(line))
        return;
    int value = 0;
    if (std::sscanf(line, "Current Secsize: %d", &value) == 1) {
        if (info_ != nullptr)
            info_->sectorSize = value;
        return;
    }
    if (startsWith(line, "Fixating..."))
        return;
    if (contains(line, "Is erasable")) {
        if (info_ != nullptr)
            info_->erasable = true;
        return;
    }
    if (contains(line, "Is not erasable")) {
        if (info_ != nullptr)
            info_->erasable = false;
        return;
    }
    if (contains(line, "Last chance to quit")) {
        lastChance();
        return;
    }
    if (startsWith(line, "Manufacturer: ") && info_ != nullptr) {
        // 14 is the length of "Manufacturer: ", so the rest of the line is stored as the name.
        info_->manufacturer = line + 14;
        return;
    }
    if (std::sscanf(line, "Manuf. index: %d", &value) == 1) {
        if (info_ != nullptr)
            info_->manufacturerIndex = value;
        return;
    }
    if (contains(line, "may not fit on current disk")) {
        // The warning only sets a flag here; the run is stopped later, at the "Last chance to
        // quit" line. When overburning is allowed the flag stays false and the write goes on.
        mayNotFit_ = !overburnAllowed_;
        return;
    }
    // cdrecord would wait for a line on its standard input, which nobody sends.
    if (contains(line, "Re-load disk and hit <CR>"))
        throw Exception("Hardware error. Try again!");
    if (examineSense(line))
        return;
    if (examineWriteStart(line))
        return;
    if (examineTracks(line))
        return;
    if (contains(line, "Trying to use high speed medium on low speed writer."))
        throw Exception("Trying to use high speed medium on low speed writer.");
}

bool Cdrecord::examineCapacity(const char* line)
{
    int total = 0;
    int current = 0;
    int remaining = 0;
    if (std::sscanf(line, "Blocks total: %d Blocks current: %d Blocks remaining: %d", &total, &current, &remaining) != 3)
        return false;
    if (info_ != nullptr) {
        info_->blocksTotal = total;
        info_->blocksCurrent = current;
        info_->blocksRemaining = remaining;
    }
    lineKind_ = capacityLine;
    return true;
}

// "CDB:" and "cmd finished" frame one command of the trace.
bool Cdrecord::examineTrace(const char* line)
{
    unsigned int code = 0;
    if (std::sscanf(line, "CDB: %x", &code) == 1) {
        currentCode_ = operationCode(code);
        if (validCode(currentCode_)) {
            // Clearing the entry makes it describe the latest command of this code. It also
            // replaces the initial sense key of -1, without which the zero test at "cmd finished"
            // could not succeed. The completed count is kept.
            Command& entry = commands_[static_cast<size_t>(currentCode_)];
            entry.senseKey = 0;
            entry.senseCode = 0;
            entry.qualifier = 0;
            entry.description.reset();
        }
        return true;
    }
    if (startsWith(line, "cmd finished")) {
        if (validCode(currentCode_)) {
            Command& entry = commands_[static_cast<size_t>(currentCode_)];
            // Sense lines arrive before "cmd finished", so three zeros here mean that the command
            // reported no failure. For example, a code 0 command with sense code 0x3A adds
            // nothing, and a later one without sense lines raises completed to 1.
            if (entry.senseKey == 0 && entry.senseCode == 0 && entry.qualifier == 0)
                ++entry.completed;
        }
        return true;
    }
    return false;
}

// Decides at cdrecord's last pause before writing whether to stop the run. It relies on the
// capacity line and the write start line having been examined already, since they supply
// blocksRemaining and singleSession. With a multi session write, 11249 remaining blocks stop the
// run and 11250 let it continue. The child is terminated before the throw, because it would
// otherwise start writing while the exception travels up.
void Cdrecord::lastChance()
{
    if (mayNotFit_) {
        terminate();
        throw Exception("may not fit");
    }
    if (info_ != nullptr && !info_->singleSession && info_->blocksRemaining < multiSessionReserve) {
        terminate();
        throw Exception(ErrorKind::restartWithoutMulti, "restartWithoutMulti");
    }
}

// The "Sense" lines between "CDB:" and "cmd finished" report the command's failure,
// the code line with the readable reason in parentheses.
bool Cdrecord::examineSense(const char* line)
{
    unsigned int code = 0;
    unsigned int qualifier = 0;
    if (std::sscanf(line, "Sense Code: %x Qual %x", &code, &qualifier) == 2) {
        lastSenseCode_ = static_cast<int>(code);
        lastQualifier_ = static_cast<int>(qualifier);
        if (validCode(currentCode_)) {
            // Only the first failing command is kept, since later failures are often consequences
            // of it and errorText is to name the cause.
            if (firstFailingCode_ < 0)
                firstFailingCode_ = currentCode_;
            Command& entry = commands_[static_cast<size_t>(currentCode_)];
            // The key comes from the preceding "Sense Key:" line, which is only stored until this
            // line arrives. A line such as "Sense Code: 0x3A Qual 0x00 (medium not present)" then
            // gives code 0x3A, qualifier 0 and the text between the parentheses.
            entry.senseKey = lastSenseKey_;
            entry.senseCode = lastSenseCode_;
            entry.qualifier = lastQualifier_;
            const char* open = std::strchr(line, '(');
            const char* close = open != nullptr ? std::strchr(open + 1, ')') : nullptr;
            if (close != nullptr) {
                size_t length = static_cast<size_t>(close - open - 1);
                if (length > descriptionLength)
                    length = descriptionLength;
                entry.description = String(open + 1, length);
            }
        }
        return true;
    }
    if (std::sscanf(line, "Sense Key: %x", &code) == 1) {
        lastSenseKey_ = static_cast<int>(code);
        return true;
    }
    return false;
}

bool Cdrecord::examineWriteStart(const char* line)
{
    // Older cdrecord says "CD/DVD", newer ones "CD/DVD/BD"; the speed may be "16" or " 16.0".
    int speed = 0;
    if (std::sscanf(line, "Starting to write CD/DVD at speed %d", &speed) == 1
        || std::sscanf(line, "Starting to write CD/DVD/BD at speed %d", &speed) == 1) {
        if (info_ != nullptr) {
            // A speed printed as 0 is stored as 1, so that readers of writeSpeed find at least 1.
            // For "16.0" the scan stops at the point and gives 16.
            info_->writeSpeed = speed > 0 ? speed : 1;
            if (contains(line, "multi session"))
                info_->singleSession = false;
            else if (contains(line, "single session"))
                info_->singleSession = true;
        }
        return true;
    }
    return false;
}

bool Cdrecord::examineTracks(const char* line)
{
    int track = 0;
    int size = 0;
    if (std::sscanf(line, "Track %d: audio %d", &track, &size) == 2
        || std::sscanf(line, "Track %d: data %d", &track, &size) == 2) {
        // The announcements add up to the total that progressMBytes reports, so each track must be
        // announced once.
        totalMBytes_ += size;
        return true;
    }
    int written = 0;
    int trackSize = 0;
    int fifo = 0;
    int n = std::sscanf(line, "Track %d: %d of %d MB written (fifo %d", &track, &written, &trackSize, &fifo);
    if (n < 3)
        return false;
    lineKind_ = progressLine;
    // A finished track moves from the current count to the finished one. With tracks of 100 and
    // 200 MB, "100 of 100" makes 100 finished and 0 current; "30 of 200" on the next track then
    // gives 130 of 300. If the "100 of 100" line is repeated, completedTrack_ keeps the sum at
    // 100.
    if (written == trackSize) {
        if (track != completedTrack_)
            finishedMBytes_ += written;
        completedTrack_ = track;
        currentTrackMBytes_ = 0;
    } else {
        currentTrackMBytes_ = written;
    }
    fifo_ = n >= 4 ? fifo : 100;
    return true;
}

String Cdrecord::errorText() const
{
    // A failing command decides the text alone: if its sense line carried no reason in
    // parentheses, the result is empty and the later explanations are not tried.
    if (validCode(firstFailingCode_)) {
        const Command& entry = commands_[static_cast<size_t>(firstFailingCode_)];
        return entry.description ? *entry.description : String();
    }
    if (mayNotFit_)
        return "may not fit";
    if (info_ != nullptr && info_->manufacturerIndex == MediumInfo::manufacturerNone)
        return "perhaps a DVD+RW";
    return String();
}

Exception Cdrecord::failure(int result) const
{
    String reason = errorText();
    if (reason.isEmpty()) {
        const String signal = ToolMessage::signalText("cdrecord", result);
        if (!signal.isEmpty())
            return Exception(signal);
        if (!ownError_.text().isEmpty())
            return Exception(ownError_.text());
        return Exception("unknown cdrecord error");
    }
    // The reason is not empty here, so without a failing command and without the fit warning it
    // can only be errorText's last case, the missing manufacturer index. Callers can tell that
    // case by its kind instead of comparing texts.
    const bool noAtip = !validCode(firstFailingCode_) && !mayNotFit_;
    return Exception(noAtip ? ErrorKind::perhapsDVDplusRW : ErrorKind::general, reason);
}

Cdrecord::Progress Cdrecord::progressMBytes() const
{
    return Progress{finishedMBytes_ + currentTrackMBytes_, totalMBytes_};
}

bool Cdrecord::unitReady() const
{
    // The completed count is never reset, so one success keeps this true for the rest of the run,
    // even if a later command of the same code fails. The sense values used by the queries below
    // follow the latest command instead.
    return commands_[0].completed > 0;
}

bool Cdrecord::becomingReady() const
{
    return commands_[0].senseCode == 0x04 && commands_[0].qualifier == 0x01;
}

bool Cdrecord::mediumAbsent() const
{
    // Any qualifier counts here, while trayClosedOrReady accepts this sense code only with
    // qualifier 0x01.
    return commands_[0].senseCode == 0x3A;
}

bool Cdrecord::trayClosedOrReady() const
{
    return (commands_[0].senseCode == 0x3A && commands_[0].qualifier == 0x01) || unitReady();
}
