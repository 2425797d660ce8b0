#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "lang/String.h"

class Process;

// An argument vector being built. Every entry becomes exactly one argument of the
// program, whatever blanks or quotes it holds: client text (volume IDs, paths) is
// added as a whole entry and never split, and nothing here reaches a shell.
class ArgList {
public:
    ArgList() = default;
    ArgList(std::initializer_list<String> args) : args_(args) {}

    ArgList& add(const String& arg);
    // Splits text at blanks and tabs (runs of them separate; empty words are
    // dropped) and adds each word unchanged. Only for configuration text.
    ArgList& addWords(const String& text);
    ArgList& addAll(const ArgList& other);

    // Adds every entry to the process, in order. Throws what Process::addArg throws.
    void addTo(Process& process) const;

    const std::vector<String>& items() const { return args_; }
    std::vector<std::string> strings() const;
    bool empty() const { return args_.empty(); }
    int size() const { return static_cast<int>(args_.size()); }

private:
    std::vector<String> args_;
};

// What the configuration contributes to cdrecord's writing, copying and blanking runs.
struct CdrecordSettings {
    String cdrecordArgs{};
    String overburnSupportArgs = "-dao -overburn";
    bool burnProof = false;
    bool laser = true;  // off: every run only simulates
    // Present only when the configuration file or the reload's check set the item:
    // an untouched default is left to cdrecord.
    std::optional<int> gracetime{};

    // From the installed configuration. Throws the configuration's item messages.
    static CdrecordSettings fromConfig();
};

// The client's choices for one writing or copying run.
struct CdrecordRun {
    bool laserOff = false;  // simulate
    bool closeCD = true;    // off: leave the disc open for another session
    bool overburn = false;
    int speed = 4;
};

// The argument lists of every cdrecord run: the one place that knows cdrecord's
// command line. Runs on one device go through the Cdrecord parser, which adds the
// device argument ("dev=...") itself; the lists here follow it. cdrecord (wodim)
// prints its version, its help and all its messages on standard error, so every
// run is started with standard error merged into the lines read.
class CdrecordCommand {
public:
    CdrecordCommand() = delete;

    // "dev=<device>": always the first argument of a run on one device.
    static String deviceArg(const String& device);

    // Runs without a device.
    static ArgList version();  // "-version"
    static ArgList help();     // "-help"
    static ArgList scanbus();  // "-scanbus"
    // The writer inquiry of the detection, which runs on a plain process:
    // "dev=<device>", "-inq".
    static ArgList writerInquiry(const String& device);

    // Runs on the device of a Cdrecord (after its "dev=" argument).
    static ArgList mediumInquiry();      // "-inq", "-V" (the SCSI trace)
    static ArgList atip();               // "-atip"
    static ArgList multiSessionInfo();   // "-msinfo"
    static ArgList toc();                // "-toc"
    static ArgList eject();              // "-eject"
    static ArgList load();               // "-load"

    // mode: "all", "fast", "session" or "help".
    static ArgList blank(const CdrecordSettings& settings, const String& mode, bool laserOff, int speed);

    // A writing run up to "-v"; the tracks follow (below). The caller marks the parser
    // overburnAllowed when run.overburn is on.
    static ArgList write(const CdrecordSettings& settings, const CdrecordRun& run);
    // The tracks of a writing run:
    // an ISO image of imageExtents 2048-byte extents arriving on standard input;
    static ArgList imageFromStdin(int imageExtents);
    // an image file;
    static ArgList imageFile(const String& path);
    // the track files of a track session, in order: audio when the first path
    // contains ".wav", data otherwise.
    static ArgList trackFiles(const std::vector<String>& paths, bool dao);

    // Copying the ISO track of a master straight from the reader's raw device.
    static ArgList copy(const CdrecordSettings& settings, const CdrecordRun& run, const String& readerRawDevice);

    // Reading the replies of the runs without a parser:
    // the version text of the first "-version" line: its first two words joined by
    // a blank; empty when the line has fewer than two.
    static String versionText(const char* line);
    // Whether a "-help" line offers the grace-time option.
    static bool offersGracetime(const char* line);
};

// Collects the writer's description from the lines of a writer inquiry: vendor,
// model and revision, each as cdrecord quotes it without its padding, joined by
// blanks ("OPTIDRV DVDRW OD-4816A 1.07"). Older cdrecord names the model
// "Identifikation", wodim "Identification"; both are read.
class WriterInquiry {
public:
    void examine(const char* line);
    // The description; empty when no field was found.
    String description() const;

private:
    std::vector<std::string> fields_;
};
