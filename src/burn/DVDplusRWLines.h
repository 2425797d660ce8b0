#pragma once

#include <optional>

#include "burn/BurnSessionProgress.h"
#include "burn/MediumInfo.h"
#include "lang/String.h"

// The rules for the output of growisofs and dvd+rw-format.
//
// growisofs reports failures in lines that begin with ":-(" (it gave up) and ":-["
// (a drive command failed, "... failed with SK=3h/WRITE ERROR]: ..."). After a write
// error on a DVD+RW it still finishes the disc and exits with 0, and some of its
// failures end with exit codes other than 1; so the lines, not the exit code alone,
// decide whether a write worked.
class GrowisofsLines {
public:
    // The capacity of a DVD+RW in 2048-byte blocks.
    static constexpr int dvdCapacity = 2295104;

    // info is the connection's medium information, rawDevice the writer's raw device.
    GrowisofsLines(MediumInfo& info, const String& rawDevice);

    // One line of a write. Throws "unable to open <raw device>" (ErrorKind::deviceNotOpened) when growisofs cannot
    // open the device, and the line itself for a ":-[" line (a failed drive command).
    ProgressUpdate examine(const char* line);

    // After the output ended: the capacity hint and its log line.
    ProgressUpdate finish() const;

    // What a non-zero exit result means: "growisofs failed" for 1; for other values the
    // last ":-(" line growisofs printed, or "growisofs failed" when it printed none.
    String failureText(int result) const;

    // True for growisofs's refusal to append to a medium without a file system
    // (":-( <device> doesn't look like isofs..."): nothing was written.
    static bool meansNoFileSystem(const String& complaint);

    // One line of a blank run: the failure rules of a write (a ":-[" line is thrown,
    // a ":-(" line kept for failureText) and the percentage of a "done/total" count.
    ProgressUpdate examineBlank(const char* line);

    // The percentage of "done/total" in bytes, computed as (done/1024)*100/(total/1024);
    // none when the line is no such count or total is not above 0.
    static std::optional<long long> bytePercent(const char* line, long long* total = nullptr);

private:
    // Throws a ":-[" line; keeps a ":-(" line.
    void checkComplaint(const char* line);

    MediumInfo& info_;
    String rawDevice_;
    // The mkisofs percentage that counts as 0 after an append; -1 until it is seen.
    double base_ = 0;
    String lastComplaint_;
};

// The rules for the output of dvd+rw-format. The tool exits with 0 whatever happened;
// its ":-(" and ":-[" lines are the only sign of a failure.
class DVDplusRWFormatLines {
public:
    // "* formatting <p>%": the percentage.
    ProgressUpdate examine(const char* line);
    // The first complaint ("" when there was none).
    const String& failure() const { return failure_; }

private:
    String failure_;
};
