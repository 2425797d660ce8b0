#pragma once

#include "lang/String.h"

class Config;

// The private copies of the programs that drive the hardware (cdrdao, cdrecord,
// mkisofs) in homeDir/bin: owned by root and the service group, set-user-id, and
// executable by that group only, so that the daemon can drive the devices after it
// has given up root. Made at every start, while the daemon still runs as root.
namespace ProgramCopies {

    // homeDir/bin
    String binDir(const Config& config);
    // homeDir/bin/<name>: where the copy of a program of that name lives.
    String destination(const Config& config, const String& name);

    // Copies the program of the item key (resolved through PATH) to its destination,
    // replacing whatever was there, with owner root, the service group and mode 4710;
    // homeDir/bin gets mode 755. A missing program, or a directory, is skipped, and
    // so is a program that already is its own copy (it would be removed before it was
    // copied). Never throws: a copy that failed shows in the reload's checks.
    void prepareCopy(const Config& config, const String& key);

    // prepareCopy of cdrdaoPath, cdrecordPath and mkisofsPath of the installed
    // configuration, in that order.
    void prepareAll();
}  // namespace ProgramCopies
