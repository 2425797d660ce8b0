#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "io/ArgList.h"
#include "lang/String.h"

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

// The argument lists of every cdrecord run of the engine: the one place that knows
// its command line for writing, blanking, copying and asking the medium (the reload's
// runs that learn what the tool is are config/ToolProbes). Runs on one device go
// through the Cdrecord parser, which adds the device argument ("dev=...") itself;
// the lists here follow it. cdrecord (wodim) prints all its messages on standard
// error, so every run is started with standard error merged into the lines read.
namespace CdrecordCommand {

    // "dev=<device>": always the first argument of a run on one device.
    String deviceArg(const String& device);

    // Runs on the device of a Cdrecord (after its "dev=" argument).
    ArgList mediumInquiry();      // "-inq", "-V" (the SCSI trace)
    ArgList atip();               // "-atip"
    ArgList multiSessionInfo();   // "-msinfo"
    ArgList toc();                // "-toc"
    ArgList eject();              // "-eject"
    ArgList load();               // "-load"

    // mode: "all", "fast", "session" or "help".
    ArgList blank(const CdrecordSettings& settings, const String& mode, bool laserOff, int speed);

    // A writing run up to "-v"; the tracks follow (below). The caller marks the parser
    // overburnAllowed when run.overburn is on.
    ArgList write(const CdrecordSettings& settings, const CdrecordRun& run);
    // The tracks of a writing run:
    // an ISO image of imageExtents 2048-byte extents arriving on standard input;
    ArgList imageFromStdin(int imageExtents);
    // an image file;
    ArgList imageFile(const String& path);
    // the track files of a track session, in order: audio when the first path
    // contains ".wav", data otherwise.
    ArgList trackFiles(const std::vector<String>& paths, bool dao);

    // Copying the ISO track of a master straight from the reader's raw device.
    ArgList copy(const CdrecordSettings& settings, const CdrecordRun& run, const String& readerRawDevice);

}  // namespace CdrecordCommand
