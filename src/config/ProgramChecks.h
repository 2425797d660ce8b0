#pragma once

#include "lang/String.h"

class Config;

// How the reload turns the program names of the configuration into paths it can
// rely on: the simulation twin, the search through PATH, the private copy, and the
// proof that a program acting on the hardware runs as root.
namespace ProgramChecks {

    // text with "-dummy" appended when the item simulation is on and text does not
    // end with it already (so a second reload adds nothing).
    String simulationName(const Config& config, const String& text);

    // A name holding "/" unchanged; otherwise the first existing candidate of the
    // PATH folders (an empty folder entry means the name alone); when there is none,
    // or PATH is unset, the name itself.
    String resolve(const String& name);

    // For the program items that must run as root (cdrdaoPath, cdrecordPath,
    // mkisofsPath): the simulation name, resolved, replaced by the private copy in
    // homeDir/bin when one of that name exists, checked with checkRunAsRoot, stored
    // as the item's value and logged at level 2. Throws the item look-up messages
    // and those of checkRunAsRoot.
    void checkProgram(Config& config, const String& key);

    // For the program items without a private copy: the item's text (with the
    // simulation name when simulationTwin), resolved, checked with checkRunAsRoot
    // when mustRunAsRoot, stored and logged at level 2. Throws as checkProgram.
    void resolveItem(Config& config, const String& key, bool simulationTwin, bool mustRunAsRoot);

    // Throws "Cannot find %s." when the file is missing; for a service that does not
    // run as root, "Cannot run %s as root." (with a hint) unless the file is owned by
    // root, set-user-id and executable by the service's group or by others.
    void checkRunAsRoot(const Config& config, const String& path);
}  // namespace ProgramChecks
