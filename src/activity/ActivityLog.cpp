/*
 * Appends one line per finished connection or burn to plain text files in the log folder, and
 * mails an error text when a burn failed. Settings and clock are functions asked again for each
 * entry, so a changed folder or address takes effect without a restart. A burn passes through
 * logBurn, which writes its line, hands the same values to the statistics receiver, adds the
 * medium's line through logCDinfo and, once the lock is released, may call sendErrorMail. Each
 * file has its own mutex; sessionsLock_ is held while cdinfosLock_ is taken, so the reverse order
 * could deadlock.
 */
#include "activity/ActivityLog.h"

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <string>

#include "io/Process.h"
#include "config/Config.h"
#include "io/Sys.h"
#include "lang/Exception.h"
#include "lang/Log.h"
#include "activity/ActivityTime.h"
#include "activity/SafeName.h"

namespace {

ActivitySettings fromConfiguration()
{
    ActivitySettings settings;
    settings.logDir = Log::get().settings().logDir;
    // Until a configuration is installed the address stays empty, and logBurn then sends no mail.
    if (Config::isInstalled())
        settings.eMailOnError = Config::get().eMailOnError;
    return settings;
}

// One line, written in one piece so that other writers of the file never split it.
void appendLine(const String& path, const std::string& line)
{
    Sys::File file = Sys::tryFopen(path.c_str(), "a");
    if (!file)
        return;
    std::fwrite(line.data(), 1, line.size(), file.get());
}

// GCC takes an attribute after the parameter list on a declaration but not on a definition, hence
// the separate declaration. It lets the compiler check the arguments against the format.
std::string printed(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string printed(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    // Longer results are cut to 127 characters, so this is for short fields such as numbers; names
    // and messages are joined as strings instead.
    char buffer[128];
    vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    return buffer;
}

// "%-20s": padded, never cut.
std::string padded(const String& text, size_t width)
{
    std::string s = text.str();
    if (s.size() < width)
        s.append(width - s.size(), ' ');
    return s;
}

}  // namespace

ActivityLog& ActivityLog::get()
{
    // Passes the function itself, not its result, so that each entry reads the configuration
    // current at that moment.
    static ActivityLog instance(fromConfiguration);
    return instance;
}

// Both functions are also called without a lock held, so they must bear calls from several threads
// at once.
ActivityLog::ActivityLog(std::function<ActivitySettings()> settings, std::function<time_t()> clock)
    : settings_(std::move(settings)), clock_(std::move(clock))
{
}

void ActivityLog::setStatistics(ActivityStatistics* statistics)
{
    // Waits for a logBurn in progress, so once this returns the previous receiver gets no further
    // rows and may be destroyed.
    std::lock_guard<std::mutex> guard(sessionsLock_);
    statistics_ = statistics;
}

long long ActivityLog::burnedBytes(const ActivityMedium& medium)
{
    if (medium.blocksCurrent <= medium.blocksRemaining)
        return 0;
    long long blocks = static_cast<long long>(medium.blocksCurrent) - medium.blocksRemaining;
    // The sector size counts in whole 512-byte units, two of which make a kilobyte. With 2048-byte
    // sectors, 1000 current and 400 remaining blocks: 4 * 600 / 2 * 1024 = 1228800 bytes. A sector
    // size of 2352 also gives 4 units, so such blocks count as 2048 bytes.
    return (medium.sectorSize / 512) * blocks / 2 * 1024;
}

// Client text as one word: blanks would split it into columns for the readers of
// these files (the status page replays "sessions"), a line end would split the line.
static std::string oneWord(const String& text)
{
    std::string word = text.str();
    for (char& ch : word) {
        if (ch == ' ' || ch == '\n' || ch == '\r')
            ch = '_';
    }
    return word;
}

void ActivityLog::logConnection(const ActivityConnection& c)
{
    ActivitySettings settings = settings_();
    time_t now = clock_();
    std::string line = ActivityTime::readable(c.connectTime).str() + " " + padded(oneWord(c.userName), 20) + " " +
                       ActivityTime::duration(static_cast<long long>(now - c.connectTime)).str() + " " +
                       printed("%10lld", c.bytesReceived) + "\n";
    std::lock_guard<std::mutex> guard(connectsLock_);
    appendLine(emptyString.append(settings.logDir).append("/connects"), line);
}

void ActivityLog::logBurn(const ActivityConnection& c, const ActivityMedium& medium, const String& kind,
                          const String& result)
{
    ActivitySettings settings = settings_();
    const std::string plain = oneWord(result);
    const String resultWord(plain);
    const long long size = burnedBytes(medium);
    // Stays false when "sessions" cannot be opened; then the statistics row, the CDinfos line and
    // the mail are skipped as well.
    bool logged = false;
    {
        std::lock_guard<std::mutex> sessionsGuard(sessionsLock_);
        time_t now = clock_();
        Sys::File file = Sys::tryFopen(emptyString.append(settings.logDir).append("/sessions").c_str(), "a");
        if (file) {
            // The first duration runs from opening the session to the burn request, the second
            // from the start of writing until now.
            std::string line = ActivityTime::readable(c.connectTime).str() + " " + padded(oneWord(c.userName), 20) + " " +
                               ActivityTime::duration(static_cast<long long>(c.burnRequestTime - c.sessionOpenTime)).str() +
                               " " + ActivityTime::duration(static_cast<long long>(now - c.burnStartTime)).str() + " " +
                               printed("%10lld", size) + " " + kind.str() + " " + plain + "\n";
            std::fwrite(line.data(), 1, line.size(), file.get());
            file.reset();
            logged = true;
            Log::get().debug("SEGV0104", "3");

            // The row as the status page reads it back from this line after a restart.
            if (statistics_ != nullptr) {
                // Relies on the fixed layout of readable(): "20240305 14:07:09" gives the date
                // from positions 0 to 7 and the time from 9 to 16, leaving out the blank at 8.
                String stamp = ActivityTime::readable(c.connectTime);
                statistics_->addSessionRow(stamp.substring(0, 8), stamp.substring(9, 17), String(oneWord(c.userName)),
                                           size, resultWord);
            }
            logCDinfo(settings.logDir, medium, resultWord);
        }
    }
    // Outside the lock: a slow mail program must not hold up every other burn's line.
    if (logged && !result.equals("OK") && !settings.eMailOnError.isEmpty()) {
        // The mail carries the user name and the message with their blanks, since nobody splits it
        // into columns.
        sendErrorMail(settings, emptyString.append(ActivityTime::readable(c.connectTime))
                                    .append(" ")
                                    .append(c.userName)
                                    .append(" ")
                                    .append(kind)
                                    .append(" ")
                                    .append(result)
                                    .append("\n"));
    }
}

void ActivityLog::logCDinfo(const String& logDir, const ActivityMedium& m, const String& text)
{
    std::lock_guard<std::mutex> guard(cdinfosLock_);
    char fields[160];
    // Even with every int at its full 11 characters the fields need 87, so nothing is cut. The
    // result text has no such bound and is therefore appended outside the buffer.
    snprintf(fields, sizeof fields, "%-4d %4d %4d %14s %2s %6d %6d %6d %2d", m.manufacturerIndex, -1, -1, "unknown",
             m.erasable ? "RW" : "R", m.blocksTotal, m.blocksCurrent, m.blocksRemaining, m.writeSpeed);
    appendLine(emptyString.append(logDir).append("/CDinfos"), std::string(fields) + " " + text.str() + "\n");
}

void ActivityLog::sendErrorMail(const ActivitySettings& settings, const String& text)
{
    // A mail program that hangs is given up after this long.
    constexpr auto limit = std::chrono::seconds(60);
    try {
        Process mail(settings.mailProgram);
        mail.addArg("-s");
        mail.addArg("CD-Writer-Error");
        mail.addArg(settings.eMailOnError);
        mail.start();
        const auto deadline = std::chrono::steady_clock::now() + limit;
        // Never negative: once the deadline has passed it gives 0, which ends the loop.
        auto leftMs = [&] {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            return left.count() > 0 ? static_cast<int>(left.count()) : 0;
        };
        // Both directions without blocking: the program may write before it reads.
        const std::string& body = text.str();
        // The text must not be empty, because stdin is closed only in the step that writes its
        // last byte. logBurn's text ends with a line end, so it has at least one.
        size_t written = 0;
        bool outputEnded = false;
        char discard[1024];
        while (leftMs() > 0 && !outputEnded) {
            if (written < body.size()) {
                ssize_t n = mail.writeStdin(body.data() + written, body.size() - written);
                if (n > 0)
                    written += static_cast<size_t>(n);
                if (written == body.size())
                    mail.closeStdin();
            }
            // The output is thrown away but must be drained, or a program blocked on a full pipe
            // would never finish. 0 means it ended; a negative count leads to a wait for at most
            // the time left.
            ssize_t n = mail.readStdout(discard, sizeof discard);
            if (n == 0)
                outputEnded = true;
            else if (n < 0 && mail.waitIo(leftMs()) == 0)
                break;
        }
        if (outputEnded)
            mail.getResult();
        else
            mail.terminate();
    } catch (const Exception&) {
        // Not reported: the burn's own result stands.
    }
}

String ActivityLog::subProcessLogPath(const String& userName, time_t connectTime, int& subProcessCount) const
{
    // The caller keeps the counter for its connection: starting at 0, the first call gives ".001".
    // Three digits are a minimum, so the 1000th name ends in ".1000".
    ++subProcessCount;
    char count[16];
    snprintf(count, sizeof count, ".%03d", subProcessCount);
    return emptyString.append(settings_().logDir)
        .append("/")
        .append(safeName(userName))
        .append("/")
        .append(ActivityTime::compact(connectTime))
        .append(count);
}
