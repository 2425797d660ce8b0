#pragma once

#include <optional>

#include "burn/CdrecordCommand.h"
#include "lang/String.h"

// What one ISO 9660 image is made of. The caller fills it from the connection's burn
// options, the configuration and the medium information.
struct MkisofsImage {
    // How the session's file names are encoded (SessionCheck::inputCharset). Without
    // it mkisofs assumes the locale's charset and aborts the Joliet tree half-way on a
    // Latin-1 name. Empty: not given.
    String inputCharset{};
    String mkisofsArgs{};  // configuration words, first after the charset
    // The session's data directory: mkisofs's working directory, whose contents "."
    // become the image; the boot image's path is taken relative to it.
    String directory{};
    std::optional<String> bootImage{};
    bool hfs = false;
    bool joliet = true;
    bool jolietLong = false;  // "-joliet-long" after "-joliet": names up to 103 characters
    bool rockRidge = true;
    String outputFile{};  // "-o" file; empty: the image goes to standard output
    std::optional<String> volumeID{};
    String preparer{};  // see MkisofsCommand::preparer
    // Multi-session: a CD whose next writable block is known and above 0 gets "-C"
    // with both numbers, and "-M" with the writer's device unless the earlier
    // sessions are to be hidden (blankTOC, hideContents).
    bool cd = true;
    int lastSessionStart = -1;
    int nextWritable = -1;
    bool blankTOC = false;
    bool hideContents = false;
    String writerDevice{};
    // Added (its trailing slashes removed) when it exists: its contents go onto every disc.
    String defaultFilesDir{};
};

// One line of mkisofs's messages, as far as the burn relies on it.
struct MkisofsLine {
    // "Total extents scheduled to be written = N" (the size measurement).
    std::optional<int> scheduledExtents{};
    // A line beginning with a number N followed by a blank: N extents of 2048 bytes
    // written so far.
    std::optional<long> extents{};
    // That number is followed by " extents written": the image is complete.
    bool complete = false;
    // A line beginning with a number followed by ".": a percentage ("12.34% done, ...").
    std::optional<double> percent{};

    static MkisofsLine parse(const char* line);
};

// The argument lists of mkisofs for an image: the one place that knows its command
// line (its version run is config/ToolProbes). growisofs is given the same image
// arguments.
namespace MkisofsCommand {

    // Everything that describes the image, in mkisofs's order, ending with the
    // default files directory (when it exists) and ".". Examines the boot image's
    // size and the default files directory; what cannot be examined counts as
    // absent (size 0, no directory).
    ArgList imageArgs(const MkisofsImage& image);
    // The size measurement: "-print-size" and the image arguments without "-o".
    ArgList sizeArgs(const MkisofsImage& image);

    // The boot emulation argument for a boot image of this many bytes: nothing for
    // the floppy sizes, "-no-emul-boot" up to 10485759 bytes, "-hard-disk-boot"
    // beyond. Empty text: no argument.
    String bootEmulation(long long bytes);

    // "Org: <organization>, User: <user>, <startTime>, Zorvel <version>", cut to 4095
    // characters; startTime in the form "YYYYMMDD HH:MM:SS".
    String preparer(const String& organization, const String& user, const String& startTime);

}  // namespace MkisofsCommand
