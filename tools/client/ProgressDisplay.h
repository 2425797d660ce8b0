// What a person sees: one line per event, and for the running step (upload,
// image, writing, ...) a status line that is redrawn in place with a carriage
// return on a terminal. Without a terminal the status line becomes a plain line
// at every tenth of the way, so that logs stay short.
#pragma once

#include <cstdio>
#include <string>

#include "Event.h"

class ProgressDisplay : public Reporter {
public:
    // width: the terminal's columns (the status line is cut to fit, so that it
    // never wraps and the carriage return stays on its line).
    ProgressDisplay(std::FILE* out, std::FILE* err, bool terminal, int width, bool verbose);
    ~ProgressDisplay() override;

    void report(const Event& event) override;

    // "1:05", "1:02:03"; "" for a negative number.
    static std::string duration(long seconds);
    // "512 B", "12.3 KB", "45.6 MB", "1.2 GB" (units of 1024).
    static std::string bytes(long long count);
    // "[########............]" for the percent.
    static std::string bar(double percent, int width = 20);

private:
    void line(const std::string& text, bool toErr = false);
    // Replaces the status line; decile (0..10) decides when a non-terminal prints it.
    void status(const std::string& text, int decile);
    // Ends the status line where it stands (it stays on the screen).
    void commitStatus();
    void eraseStatus();
    void drawStatus();
    std::string stepName(const std::string& phase) const;
    // Rows of the listings and of the status report.
    void listing(const Event& event);

    std::FILE* out_;
    std::FILE* err_;
    bool terminal_;
    int width_;
    bool verbose_;
    std::string status_;
    bool statusShown_ = false;
    size_t drawnLength_ = 0;
    int lastDecile_ = -1;
    std::string phase_;
};
