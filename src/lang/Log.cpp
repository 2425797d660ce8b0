#include "lang/Log.h"

#include <ctime>

#include <unistd.h>

// The log lives as long as the process: detached connection threads may still log
// while static objects are destroyed at exit.
union LogHolder {
    Log log;
    LogHolder() : log() {}
    ~LogHolder() {}
};

Log& Log::get() {
    static LogHolder holder;
    return holder.log;
}

Log::Log() : settings_(&defaults_) {}

void Log::setSettings(LogSettings* settings) {
    settings_.store(settings != nullptr ? settings : &defaults_, std::memory_order_release);
}

bool Log::isDebug(const char* topic) const {
    if (topic == nullptr) {
        return false;
    }
    const LogSettings& s = settings();
    if (s.logLevel > 8) {
        return true;
    }
    return !s.debug.isEmpty() && s.debug.str().find(topic) != std::string::npos;
}

void Log::log(int level, const String& text) {
    if (level > settings().logLevel) {
        return;
    }
    writeNormal(level, text.str());
}

void Log::log(int level, const char* text) {
    if (level > settings().logLevel) {
        return;
    }
    writeNormal(level, text != nullptr ? std::string(text) : std::string("<null>"));
}

void Log::logFormatted(int level, const char* format, va_list args) {
    // Formatted before the level test, into 1024 bytes: longer texts are cut to 1023.
    char buffer[1024];
    if (std::vsnprintf(buffer, sizeof buffer, format, args) < 0) {
        buffer[0] = '\0';
    }
    if (settings().logLevel >= level) {
        writeNormal(level, buffer);
    }
}

void Log::logRequest(const char* format, ...) {
    va_list args;
    va_start(args, format);
    logFormatted(3, format, args);
    va_end(args);
}

void Log::logVerbose(const char* format, ...) {
    va_list args;
    va_start(args, format);
    logFormatted(4, format, args);
    va_end(args);
}

void Log::debug(const char* topic, const char* format, ...) {
    if (!isDebug(topic)) {
        return;
    }
    char buffer[1024];
    va_list args;
    va_start(args, format);
    if (std::vsnprintf(buffer, sizeof buffer, format, args) < 0) {
        buffer[0] = '\0';
    }
    va_end(args);

    std::lock_guard<std::mutex> guard(lock_);
    if (reopenRequested_.exchange(false, std::memory_order_relaxed)) {
        reopenLocked();
    }
    if (file_ == nullptr) {
        return;
    }
    // Debug lines stand apart from the repetition state.
    writePrefix("*");
    std::fputs(buffer, file_);
    std::fputc('\n', file_);
    std::fflush(file_);
}

void Log::debugText(const char* topic, const String& text) {
    if (!isDebug(topic)) {
        return;
    }
    std::string line(topic);
    line += ' ';
    line += text.str();
    writeNormal(9, std::move(line));
}

void Log::writePrefix(const char* level) {
    std::time_t now = std::time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    utcOffset_.store(local.tm_gmtoff, std::memory_order_relaxed);
    std::fprintf(file_, "%02d%02d%02d T%05d L%s ", local.tm_hour, local.tm_min, local.tm_sec,
                 static_cast<int>(::gettid()), level);
}

void Log::writeNormal(int level, std::string text) {
    // One line per event: newlines become "<br>".
    for (std::size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 4)) {
        text.replace(at, 1, "<br>");
    }
    std::lock_guard<std::mutex> guard(lock_);
    if (reopenRequested_.exchange(false, std::memory_order_relaxed)) {
        reopenLocked();
    }
    if (file_ == nullptr) {
        return;
    }
    if (text == lastText_) {
        ++repeatCount_;
    } else {
        if (repeatCount_ > 0) {
            std::fprintf(file_, "repeated %d times\n", repeatCount_);
            repeatCount_ = 0;
        }
        char number[16];
        std::snprintf(number, sizeof number, "%d", level);
        writePrefix(number);
        std::fwrite(text.data(), 1, text.size(), file_);
        std::fputc('\n', file_);
        lastText_.swap(text);
    }
    // Flushed under the lock: a reopen may close the stream as soon as it is released.
    std::fflush(file_);
}

std::string Log::logDirPath() const {
    // Plain std::string: no String operation (which may log itself) runs under the lock.
    return settings().logDir.str() + "/" + "log";
}

void Log::closeLocked() {
    fd_.store(-1, std::memory_order_relaxed);
    if (file_ != nullptr && file_ != stdout) {
        std::fclose(file_);
    }
    file_ = nullptr;
}

void Log::openLocked(Target target, const std::string& path) {
    closeLocked();
    target_ = target;
    path_ = path;
    if (target == Target::standardOutput) {
        file_ = stdout;
    } else if (target != Target::none) {
        // "e": the log is never inherited by the programs the daemon runs.
        file_ = std::fopen(path.c_str(), "ae");
    }
    fd_.store(file_ != nullptr ? fileno(file_) : -1, std::memory_order_relaxed);
}

void Log::reopenLocked() {
    // Also retried after a reopen that failed, so that the next SIGHUP can recover.
    if (target_ == Target::logDir) {
        openLocked(Target::logDir, logDirPath());
    } else if (target_ == Target::givenPath) {
        openLocked(Target::givenPath, path_);
    }
}

void Log::open(bool toStdout) {
    std::string path = toStdout ? std::string() : logDirPath();
    std::lock_guard<std::mutex> guard(lock_);
    // A fresh start: nothing logged before counts as the last text.
    repeatCount_ = 0;
    lastText_.clear();
    openLocked(toStdout ? Target::standardOutput : Target::logDir, path);
}

void Log::openFile(const String& path) {
    std::lock_guard<std::mutex> guard(lock_);
    repeatCount_ = 0;
    lastText_.clear();
    openLocked(Target::givenPath, path.str());
}

void Log::close() {
    std::lock_guard<std::mutex> guard(lock_);
    closeLocked();
    target_ = Target::none;
    repeatCount_ = 0;
    lastText_.clear();
}

void Log::reopen() {
    reopenRequested_.store(false, std::memory_order_relaxed);
    std::lock_guard<std::mutex> guard(lock_);
    reopenLocked();
}

namespace {
// Appends the decimal digits of value, at least width of them, without the C library.
char* putNumber(char* out, long value, int width) {
    char digits[24];
    int count = 0;
    unsigned long rest = value < 0 ? 0UL : static_cast<unsigned long>(value);
    do {
        digits[count++] = static_cast<char>('0' + rest % 10);
        rest /= 10;
    } while (rest != 0 && count < 20);
    while (count < width && count < 20) {
        digits[count++] = '0';
    }
    while (count > 0) {
        *out++ = digits[--count];
    }
    return out;
}
}  // namespace

void Log::writeCrashLine(const char* text) noexcept {
    int fd = fd_.load(std::memory_order_relaxed);
    if (fd < 0) {
        return;
    }
    struct timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    long seconds = static_cast<long>((now.tv_sec + utcOffset_.load(std::memory_order_relaxed)) % 86400);
    if (seconds < 0) {
        seconds += 86400;
    }
    char line[512];
    char* out = line;
    out = putNumber(out, seconds / 3600, 2);
    out = putNumber(out, seconds / 60 % 60, 2);
    out = putNumber(out, seconds % 60, 2);
    *out++ = ' ';
    *out++ = 'T';
    out = putNumber(out, static_cast<long>(::gettid()), 5);
    const char* level = " L1 ";
    while (*level != '\0') {
        *out++ = *level++;
    }
    char* end = line + sizeof line - 1;
    while (*text != '\0' && out < end) {
        *out++ = *text++;
    }
    *out++ = '\n';
    // One write; a short one is not repeated, there is nothing better to do in a crash.
    [[maybe_unused]] ssize_t n = ::write(fd, line, static_cast<size_t>(out - line));
}
