// Config::reload: rereads the configuration file and proves that the installation
// can work, in a fixed order, so that the first problem found is the one reported.

#include "config/Config.h"

#include "BuildInfo.h"
#include "config/DeviceDetection.h"
#include "config/DirectoryChecks.h"
#include "config/ProgramChecks.h"
#include "config/SessionLimits.h"
#include "config/ToolVersionChecks.h"
#include "io/Sys.h"
#include "lang/Log.h"
#include "lang/Path.h"

#include <unistd.h>

#include <exception>
#include <mutex>

namespace {
// Status-page requests may ask for reloads at the same time; one runs at a time.
std::mutex reloadLock;

bool exists(const String& path) {
    struct stat st;
    return Sys::tryStat(Path(path).c_str(), st);
}

// Logs the items as they stand before the file is read again. reload calls this outside its try
// blocks, so the catch here keeps an Exception from ending the reload.
void dumpItems(const Config& config) {
    try {
        for (const auto& [name, value] : config.itemTexts()) {
            Log::get().log(1, emptyString.append('<').append(name).append("> <").append(value).append('>'));
        }
    } catch (const Exception& failure) {
        Log::get().log(1, failure.message());
    }
}

void checkIds(const Config& config) {
    // Comes first because a stored error says more than the mismatch of ids below. Passing it
    // through "%s" keeps percent signs in it from being read as formats.
    if (!config.privilegeError.isEmpty()) {
        throw Exception("%s", config.privilegeError.c_str());
    }
    // The effective ids of the running process must be those of the configuration; a reload does
    // not switch them, hence the call for a restart.
    if (::geteuid() != config.uid || ::getegid() != config.gid) {
        throw Exception("Restart %s as root to set user %s and group %s!", ZORVEL_PROGRAM, config.user.c_str(),
                        config.group.c_str());
    }
}

// Tests existence only; who may use the folders is left to checkServiceAccess.
void checkFolders(const Config& config) {
    if (!exists(config.homeDir)) {
        throw Exception("homeDir %s does not exist", config.homeDir.c_str());
    }
    if (!exists(config.logSettings.logDir)) {
        throw Exception("logDir %s does not exist", config.logSettings.logDir.c_str());
    }
    if (!exists(config.spoolDir)) {
        throw Exception("spoolDir %s does not exist", config.spoolDir.c_str());
    }
}

void resolvePrograms(Config& config) {
    // With cdrdao switched off its program may be missing without failing the reload.
    if (config.getActiveBoolean("cdrdao")) {
        ProgramChecks::checkProgram(config, "cdrdaoPath");
    }
    // The path stored here is the one the bus scan and the writer inquiries run later, so this
    // step must precede detectDevices.
    ProgramChecks::checkProgram(config, "cdrecordPath");
    ProgramChecks::resolveItem(config, "DVDplusRW_formatPath", true, true);
    ProgramChecks::resolveItem(config, "growisofsPath", true, true);
    ProgramChecks::checkProgram(config, "mkisofsPath");
    // The players and sox are not tested here: a name not found in PATH is stored unchanged and
    // raises no error at this point.
    ProgramChecks::resolveItem(config, "mpg123Path", false, false);
    ProgramChecks::resolveItem(config, "ogg123Path", false, false);

    // A field and not an item, so it is resolved and checked by hand, with neither a simulation
    // name nor a private copy.
    config.setSchedulerPath = ProgramChecks::resolve(config.setSchedulerPath);
    ProgramChecks::checkRunAsRoot(config, config.setSchedulerPath);
    Log::get().logVerbose("setSchedulerPath = %s", config.setSchedulerPath.c_str());

    ProgramChecks::resolveItem(config, "soxPath", false, false);

    if (config.verify) {
        // Gets the simulation name like the burning programs, and is looked at only when verify is
        // on.
        config.verifyPath = ProgramChecks::resolve(ProgramChecks::simulationName(config, config.verifyPath));
        ProgramChecks::checkRunAsRoot(config, config.verifyPath);
        Log::get().logVerbose("verifyPath = %s", config.verifyPath.c_str());
    }
}

// Only a service without root rights can be stopped by modes and owners.
void checkServiceAccess(const Config& config) {
    if (config.uid == 0) {
        return;
    }
    const char* user = config.user.c_str();
    const char* group = config.group.c_str();
    const char* configFile = config.configFile.c_str();
    // A bare file name has its folder in the working directory.
    String configDir = config.configDir.isEmpty() ? String(".") : String(Path(config.configDir));
    // Depth 0 judges the folder alone, not the files in it.
    if (!DirectoryChecks::isReadWritableTree(configDir, config.uid, config.gid, 0)) {
        Exception failure("configDir %s is not read and writable by user %s / group %s.", configDir.c_str(), user,
                          group);
        failure.setHint("Try\n<ul>\n<li>run<br>[chown %s %s]</li></ul>", user, configDir.c_str());
        throw failure;
    }
    const char* accountsFile = config.accountsFile.c_str();
    if (!DirectoryChecks::isReadWritableTree(config.accountsFile, config.uid, config.gid, 1024)) {
        Exception failure("accountsFile %s is not read and writable by user %s / group %s.", accountsFile, user,
                          group);
        failure.setHint("Try\n<ul>\n<li>run<br>[chown %s %s]</li></ul>", user, accountsFile);
        throw failure;
    }
    String logDir = Path(config.logSettings.logDir);
    // Here the files below count as well, down to 1024 levels. Links are followed, so the limit
    // also ends a loop of links.
    if (!DirectoryChecks::isReadWritableTree(logDir, config.uid, config.gid, 1024)) {
        Exception failure("logDir %s or a file below it is not read and writable by user %s / group %s.",
                          logDir.c_str(), user, group);
        failure.setHint("Try one of\n<ul>\n<li>change <b>logDir</b> in %s</li>\n<li>run<br>[chown %s %s -R]</li></ul>",
                        configFile, user, logDir.c_str());
        throw failure;
    }
    String spoolDir = Path(config.spoolDir);
    // Asks for ownership and not just access: a file that the service may write through its group
    // still fails.
    if (!DirectoryChecks::isOwnedTree(spoolDir, config.uid)) {
        Exception failure("spoolDir %s or a file below it is not owned by user %s.", spoolDir.c_str(), user);
        failure.setHint(
            "Try one of\n<ul>\n<li>change <b>spoolDir</b> in %s</li>\n<li>run<br>[chown %s %s -R]</li></ul>",
            configFile, user, spoolDir.c_str());
        throw failure;
    }
}

// The order matters: the scan fills the writer list that the loop walks and the raw devices that
// the last check examines.
void detectDevices(Config& config) {
    DeviceDetection::detectDevices(config);
    for (int writer = 0; writer < static_cast<int>(config.CDwriters.size()); ++writer) {
        DeviceDetection::inquireWriter(config, writer);
    }
    DeviceDetection::checkRawDevices(config);
}

void computeSessionLimits(Config& config) {
    // Only zero asks for a computed limit; any other value leaves maxMBytesPerSession untouched
    // too.
    if (config.maxOpenSessions != 0) {
        return;
    }
    try {
        SessionLimits limits =
            SessionLimits::compute(config.maxMBytesInSpoolDir, config.maxMBytesPerSession, config.imageOnTheFly);
        // Both limits are assigned after compute has returned, so a failure changes neither.
        config.maxMBytesPerSession = limits.maxMBytesPerSession;
        config.maxOpenSessions = limits.maxOpenSessions;
    } catch (Exception& failure) {
        failure.setHint(
            "Try\n<ul>\n<li>raise <b>maxMBytesInSpoolDir</b> or <b>maxMBytesPerSession</b> in %s</li></ul>",
            config.configFile.c_str());
        throw;
    }
}

// Every step after the file has been read; the first failure ends them.
void checkInstallation(Config& config) {
    // Cheap tests of ids, folders and files come before the steps that run programs.
    // resolvePrograms has to precede the device detection, which runs the path it stored.
    checkIds(config);
    checkFolders(config);
    resolvePrograms(config);
    checkServiceAccess(config);
    ToolVersionChecks::checkMkisofsVersion(config);
    ToolVersionChecks::checkCdrecordVersion(config);
    ToolVersionChecks::checkGracetime(config);
    detectDevices(config);
    if (config.MP3decoding) {
        ToolVersionChecks::checkMpg123(config);
    }
    if (config.getActiveBoolean("audioCDSupport")) {
        ToolVersionChecks::checkOgg123(config);
        ToolVersionChecks::checkSox(config);
    }
    computeSessionLimits(config);
}
}  // namespace

void Config::reload() {
    // Held until the function returns, on the early returns as well, so a second reload waits for
    // the whole run.
    std::lock_guard<std::mutex> guard(reloadLock);
    Log::get().logRequest("Config::reload() started");
    dumpItems(*this);
    // From here on an error is stored only by a failure of this run, so a reload that succeeds
    // leaves none behind.
    clearError();
    try {
        read();
    } catch (const Exception& failure) {
        // read() has stored the error and logged a bad line already.
        if (!failure.is(ErrorKind::badConfigLine)) {
            Log::get().log(1, failure.message());
        }
        // Without a readable configuration the installation checks would judge stale or partial
        // values, so they are skipped.
        return;
    } catch (const std::exception& failure) {
        setError(Exception("%s", failure.what()));
        return;
    }
    // A failure does not undo the earlier steps: paths and device tables already stored stay, and
    // the stored error marks the configuration as unproved.
    try {
        checkInstallation(*this);
    } catch (const Exception& failure) {
        setError(failure);
        Log::get().log(1, failure.message());
    } catch (const std::exception& failure) {
        // Catches what the standard library throws, such as the out_of_range from at() in
        // inquireWriter, so that it too becomes a stored error instead of leaving reload.
        setError(Exception("%s", failure.what()));
        Log::get().log(1, failure.what());
    }
}
