#pragma once

#include "lang/LogSettings.h"
#include "lang/String.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>

// The process-wide log. One line per event:
//   "HHMMSS Tttttt Ln text"  (normal lines, "L*" for debug lines)
// with the kernel id of the writing thread. Identical consecutive texts are written
// once, followed by "repeated N times" when a different text comes. No operation
// reports an error: without a file, lines are dropped.
class Log {
public:
    static Log& get();

    // The threshold, topics and folder come from here; nullptr returns to built-in
    // defaults (logLevel 1, no topics, no folder). The settings must outlive their use.
    void setSettings(LogSettings* settings);
    const LogSettings& settings() const { return *settings_.load(std::memory_order_acquire); }

    void log(int level, const String& text);
    void log(int level, const char* text);
    // Formatted into 1023 characters at most; written at level 3 / 4 when the threshold allows.
    void logRequest(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void logVerbose(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // A debug line ("L*") when the topic is enabled; leaves the repetition state alone.
    void debug(const char* topic, const char* format, ...) __attribute__((format(printf, 3, 4)));
    // "topic text" as a normal line of level 9 when the topic is enabled.
    void debugText(const char* topic, const String& text);
    // Enabled when logLevel > 8 or when the topic is a substring of the debug text.
    bool isDebug(const char* topic) const;

    // Standard output, or the file "log" in logDir (appended, created when missing).
    void open(bool toStdout);
    // A given file, appended (for tools and tests).
    void openFile(const String& path);
    // Closes the file again: lines are dropped from now on.
    void close();
    // Closes and opens the file again at the current logDir (or the path given to
    // openFile); nothing happens for standard output or without a file.
    void reopen();
    // Async-signal-safe: the next line written (or the next reopen call) reopens the file.
    void requestReopen() { reopenRequested_.store(true, std::memory_order_relaxed); }
    // Async-signal-safe: writes "HHMMSS Tttttt L1 text" straight to the log's descriptor
    // with write(2), without the lock (for a crash, whose thread may hold it). The
    // time is local by the offset of the last normal line. Nothing without a file.
    void writeCrashLine(const char* text) noexcept;

    Log(const Log&) = delete;
    Log& operator=(const Log&) = delete;

private:
    Log();
    ~Log() = default;
    friend union LogHolder;

    enum class Target { none, standardOutput, logDir, givenPath };

    void writeNormal(int level, std::string text);
    void logFormatted(int level, const char* format, va_list args);
    // Callers hold lock_.
    void reopenLocked();
    void closeLocked();
    void openLocked(Target target, const std::string& path);
    void writePrefix(const char* level);
    std::string logDirPath() const;

    LogSettings defaults_;
    std::atomic<LogSettings*> settings_;
    std::atomic<bool> reopenRequested_{false};
    // The open file's descriptor (-1 without one) and the local time's offset to UTC,
    // for writeCrashLine.
    std::atomic<int> fd_{-1};
    std::atomic<long> utcOffset_{0};

    std::mutex lock_;  // guards everything below
    int repeatCount_ = 0;
    std::string lastText_;
    std::FILE* file_ = nullptr;
    Target target_ = Target::none;
    std::string path_;
};
