/*
 * Turns configured program names into paths and tests the files behind them. checkProgram and
 * resolveItem store a path only after its tests have passed, so a program that fails leaves its
 * item as it was.
 */
#include "config/ProgramChecks.h"

#include "config/Config.h"
#include "config/ProgramCopies.h"
#include "config/UserDatabase.h"
#include "io/Sys.h"
#include "lang/Exception.h"
#include "lang/Log.h"
#include "lang/Path.h"

namespace {
bool exists(const String& path) {
    struct stat st;
    return Sys::tryStat(path.c_str(), st);
}

void logPath(int level, const String& key, const String& path) {
    Log::get().log(level, emptyString.append(key).append(" = ").append(path));
}
}  // namespace

String ProgramChecks::simulationName(const Config& config, const String& text) {
    if (config.getActiveBoolean("simulation") && !text.endsWith("-dummy")) {
        return String(text).append("-dummy");
    }
    return text;
}

String ProgramChecks::resolve(const String& name) {
    return Path(name).findInPath();
}

void ProgramChecks::checkProgram(Config& config, const String& key) {
    String path = resolve(simulationName(config, config.getActiveValue(key)));
    String name = path.substring(path.lastIndexOf('/') + 1);
    // A path ending in "/" leaves no name, and the lookup below would then find the bin folder
    // itself.
    if (!name.isEmpty()) {
        String copy = ProgramCopies::destination(config, name);
        if (exists(copy)) {
            path = copy;
        }
    }
    // Comes after the swap, so that the file that will be run is the one tested.
    checkRunAsRoot(config, path);
    config.setActiveValue(key, path);
    logPath(2, key, path);
}

void ProgramChecks::resolveItem(Config& config, const String& key, bool simulationTwin, bool mustRunAsRoot) {
    String text = config.getActiveValue(key);
    String path = resolve(simulationTwin ? simulationName(config, text) : text);
    if (mustRunAsRoot) {
        checkRunAsRoot(config, path);
    }
    config.setActiveValue(key, path);
    logPath(2, key, path);
}

void ProgramChecks::checkRunAsRoot(const Config& config, const String& path) {
    struct stat st;
    if (!Sys::tryStat(path.c_str(), st)) {
        throw Exception("Cannot find %s.", path.c_str());
    }
    if (config.uid == 0) {
        return;
    }
    // Root ownership and the set-user-id bit are needed together: either one alone does not make
    // the program run as root.
    if (st.st_uid != 0 || (st.st_mode & S_ISUID) == 0) {
        Exception failure("Cannot run %s as root.", path.c_str());
        failure.setHint(
            "Try one of\n<ul>\n<li>run<br>[chown root.%s %s<br>\nchmod 4750 %s]</li>\n"
            "<li>set <b>user=root</b> in %s</li></ul>",
            config.group.c_str(), path.c_str(), path.c_str(), config.configFile.c_str());
        throw failure;
    }
    // A root-owned file of mode 4710 passes only through its group, since others have no execute
    // bit.
    bool groupMayRun = st.st_gid == config.gid && (st.st_mode & S_IXGRP) != 0;
    if (groupMayRun || (st.st_mode & S_IXOTH) != 0) {
        return;
    }
    // Here the file is set-user-id root and only the right to execute is missing, so the hint
    // offers the file's own group.
    Exception failure("Cannot run %s as root.", path.c_str());
    failure.setHint(
        "Try one of\n<ul>\n<li>set <b>group=%s</b> in %s</li>\n<li>set <b>user=root</b> in %s</li></ul>",
        UserDatabase::groupName(st.st_gid).c_str(), config.configFile.c_str(), config.configFile.c_str());
    throw failure;
}
