/*
 * Brings the daemon up in a fixed order and then accepts connections until the process ends. main
 * first does what may need root (pid file, log ownership, listening ports), then switches user and
 * only afterwards opens the log, so a failed switch is kept as text until it can be logged.
 * initServer loads the configuration and runs initServices unless it holds an error; the services
 * then wait for a later call, from the status service or reloadIfChanged. noteReload remembers the
 * file's time and assignments, which reloadIfChanged compares with the file on the next SIGHUP.
 */
#include "daemon/Daemon.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <thread>

#include "BuildInfo.h"
#include "audio/AudioConverters.h"
#include "io/WaitQueue.h"
#include "config/Config.h"
#include "config/ProgramCopies.h"
#include "burn/DeviceStatus.h"
#include "daemon/CommandLine.h"
#include "daemon/ApiStartup.h"
#include "daemon/Signals.h"
#include "daemon/TlsPort.h"
#include "daemon/Zorvel.h"
#include "history/HistoryStartup.h"
#include "io/ServerSocket.h"
#include "io/Sys.h"
#include "lang/Exception.h"
#include "lang/Log.h"
#include "protocol/Accounts.h"
#include "protocol/Server.h"
#include "spool/Session.h"
#include "spool/SpoolRecovery.h"
#include "spool/Store.h"
#include "status/Status.h"
#include "web/HTTPServer.h"

std::atomic<bool>& Daemon::configError = ::configError;

namespace {

// The environment variable pidFile overrides the default path. A file that cannot be opened or
// written does not stop the start, and nothing is reported, as the log is not open yet when main
// calls this. It must run after the fork, or getpid would give the parent that is about to exit.
void writePidFile() {
    const char* path = std::getenv("pidFile");
    if (path == nullptr)
        path = "/var/run/Zorvel.pid";
    Fd fd = Sys::tryOpen(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (!fd)
        return;
    std::string text = std::to_string(getpid()) + "\n";
    Sys::tryWrite(fd.get(), text.data(), text.size());
}

// The log and the connections log must stay writable after the switch to the
// service user.
void chownLogs(const Config& config) {
    // Needs root to give the files away, so main calls this before dropPrivileges.
    for (const char* name : {"connects", "log"}) {
        std::string path = config.logSettings.logDir.str() + "/" + name;
        Sys::tryChown(path.c_str(), config.uid, config.gid);
    }
}

// Called after the user switch, so the ids in the second line show what the switch really
// achieved. ctime_r needs at least 26 bytes and ends its text with a newline.
void logBanner() {
    std::time_t now = std::time(nullptr);
    char timeText[64];
    ctime_r(&now, timeText);
    Log::get().log(1, emptyString.append("*** ").append(ZORVEL_PROGRAM " ").append(ZORVEL_VERSION)
                          .append(", ").append(timeText));
    Log::get().log(1, emptyString.append("uid = ").append(static_cast<int>(getuid()))
                          .append(", euid = ").append(static_cast<int>(geteuid()))
                          .append(", gid = ").append(static_cast<int>(getgid()))
                          .append(", egid = ").append(static_cast<int>(getegid())));
}

// The configuration file's change time and its assignments at the last reload;
// guarded by reloadStateLock.
std::mutex reloadStateLock;
struct timespec lastReloadTime {};
// False until a noteReload could read the file's time; while it is false, reloadIfChanged reloads
// without comparing times.
bool lastReloadKnown = false;
std::map<std::string, std::string> lastAssignments;

// Leaves time untouched when the file cannot be examined, so a caller may use it only after true.
bool configFileTime(const Config& config, struct timespec& time) {
    struct stat st;
    if (!Sys::tryStat(config.configFile.c_str(), st))
        return false;
    time = st.st_mtim;
    return true;
}

// "name = value" lines of the file, the last one of a name winning, as the reload reads them.
std::map<std::string, std::string> assignments(const Config& config) {
    // A file that cannot be opened gives an empty map, the same as a file without assignments.
    // Lines for which splitLine yields no name are skipped.
    std::map<std::string, std::string> values;
    Sys::File file = Sys::tryFopen(config.configFile.c_str(), "r");
    if (!file)
        return values;
    char line[4096];
    while (std::fgets(line, sizeof line, file.get()) != nullptr) {
        String name, value;
        Config::splitLine(String(line), name, value);
        if (!name.isEmpty())
            values[name.str()] = value.str();
    }
    return values;
}

// Takes reloadStateLock itself, and the mutex is not recursive, so a caller must not hold it.
void noteReload(const Config& config) {
    std::lock_guard<std::mutex> guard(reloadStateLock);
    lastReloadKnown = configFileTime(config, lastReloadTime);
    lastAssignments = assignments(config);
}

// One log line for each assignment that the file gained, lost or changed.
void logChanges(const std::map<std::string, std::string>& before, const std::map<std::string, std::string>& after) {
    // The first pass finds gained and changed names, the second lost ones. With before {a=1, b=2}
    // and after {a=3, c=4}, it logs a as changed from 1, c as not set before, and then b as
    // removed.
    for (const auto& [name, value] : after) {
        auto old = before.find(name);
        if (old == before.end())
            Log::get().log(1, emptyString.append("configuration changed: ").append(name).append(" = ").append(value)
                                  .append(" (was not set)"));
        else if (old->second != value)
            Log::get().log(1, emptyString.append("configuration changed: ").append(name).append(" = ").append(value)
                                  .append(" (was ").append(old->second).append(")"));
    }
    for (const auto& [name, value] : before) {
        if (after.find(name) == after.end())
            Log::get().log(1, emptyString.append("configuration changed: ").append(name).append(" removed (was ")
                                  .append(value).append(")"));
    }
}

[[noreturn]] void acceptLoop(ServerSocket& server) {
    // True from the first failed accept until the next one that succeeds. An outage of a minute
    // thus gives about sixty attempts, one per second, but a single log line; a new outage after a
    // success is logged again.
    bool failing = false;
    for (;;) {
        Log::get().log(4, "waiting for request...");
        std::unique_ptr<Socket> socket;
        try {
            socket = Zorvel::acceptNext(server);
        } catch (const Exception& e) {
            // The listener is never given up; a failure that lasts is logged once.
            if (!failing)
                Log::get().log(1, e.message());
            failing = true;
            std::this_thread::sleep_for(std::chrono::seconds(1));
            continue;
        }
        failing = false;
        // Counted before the start is attempted, so a connection that gets no thread still uses up
        // a number, and the log line below can name it.
        const int number = Zorvel::countAccepted();
        int err = Zorvel::startConnection(std::move(socket));
        if (err != 0)
            Log::get().log(1, emptyString.append("cannot start a thread for connection ")
                                  .append(number).append(": ").append(Sys::errorText(err)));
    }
}

}  // namespace

void Daemon::initServer() {
    const char* path = std::getenv("PATH");
    Log::get().logRequest("PATH=%s", path ? path : "");
    Config& config = Config::get();
    config.reload();
    noteReload(config);
    configError = config.hasError();
    // No store exists until initServices installs one. This comes before the status service
    // starts, since that gets initServices as its callback and may call it.
    Store::install(nullptr);
    Status::startStatusService(&Daemon::initServices);
    if (!configError)
        initServices();
}

// May run more than once in a process: at the start, from the status service, and from
// reloadIfChanged after an error has cleared. Each step must therefore bear being repeated.
void Daemon::initServices() {
    Config& config = Config::get();
    configError = config.hasError();
    WaitQueue::createDeviceQueues(config.maxOpenConnections);
    String writer = config.CDwriters.empty() ? String() : config.CDwriters[0];
    Log::get().log(1, emptyString.append("CD-writer used: \"").append(writer).append("\""));
    // Once per process, before the store counts the spool: later calls come while
    // connections hold sessions.
    static std::atomic<bool> recovered{false};
    // exchange returns the old value, so just the first caller sees false and runs the recovery,
    // even if two threads arrive together.
    if (!recovered.exchange(true))
        SpoolRecovery::recover(config.spoolDir);
    // When fromConfig throws, install is not reached: the store installed before stays (none on
    // the first start) and the remaining services are still set up.
    try {
        Store::install(Store::fromConfig([] { return DeviceTable::writers().writerNeedsDisk(); }));
    } catch (const Exception& e) {
        Log::get().log(1, e.message());
    }
    Accounts::get();
    Session::setConverterFactory(
        [](const String& type) -> std::unique_ptr<TrackConverter> { return newAudioConverter(type); });
    installJobHistory();
}

int Daemon::main(int argc, char** argv) {
    CommandLine line = CommandLine::parse(argc, argv);
    if (line.showUsage) {
        std::fputs(CommandLine::usage(argv[0]).c_str(), stdout);
        return 0;
    }
    Config::install(Config::fromEnvironment());
    Config& config = Config::get();

    // The parent leaves with _exit, which skips exit handlers and does not flush stdio buffers
    // that the child holds as well. The fork must come before the first thread starts, because a
    // child gets only the thread that called fork.
    if (!line.foreground) {
        pid_t pid = fork();
        if (pid > 0)
            _exit(0);
    }
    writePidFile();
    chownLogs(config);
    ProgramCopies::prepareAll();
    // Keeps the low 16 bits, the range of a port number: 70000 becomes 4464.
    int port = config.getActiveInt("portNo") & 0xffff;
    // Both listeners are opened before the user switch, since ports below 1024 normally need root.
    // server is a local that other threads use too; it stays valid because acceptLoop never
    // returns.
    ServerSocket server(port);
    std::unique_ptr<TlsPort> tlsPort = TlsPort::open(config);

    config.privilegeError = dropPrivileges(config.user, config.uid, config.gid);
    // Files created from here on are accessible to the service user alone. The pid file was made
    // earlier and is not affected.
    umask(077);
    unsetenv("HOME");

    Log::get().open(line.toStdout);
    logBanner();
    initServer();
    if (!config.privilegeError.isEmpty())
        Log::get().log(1, config.privilegeError);
    // Must follow initServer: without its noteReload the first SIGHUP would reload an unchanged
    // file and log each assignment as new.
    Signals::install(&Daemon::reloadIfChanged);
    installApiServices();
    // Both handlers are set before the TLS port and the accept loop begin to take connections that
    // may need them.
    Zorvel::setHttpHandler(HTTPServer::serve);
    HTTPServer::setProtocolSession(runProtocolSession);
    TlsPort::serve(std::move(tlsPort));
    Zorvel::acceptAlsoOnThreads(server);
    acceptLoop(server);
}

String Daemon::dropPrivileges(const String& user, uid_t uid, gid_t gid) {
    auto failure = [&](const char* call) {
        // errno is saved first, because building the text may change it.
        int err = errno;
        return String(emptyString.append("Cannot switch to user ").append(user).append(" / group id ")
                          .append(static_cast<int>(gid)).append(": ").append(call).append(" failed: ")
                          .append(std::strerror(err)));
    };
    // Only root has supplementary groups to give up, and only root may set them. The
    // service user's own groups (none beyond gid for an unknown user) replace root's.
    if (::geteuid() == 0 && ::initgroups(user.c_str(), gid) != 0)
        return failure("initgroups");
    // The group goes before the user: once setuid has given up root, the process may no longer
    // change to a foreign group.
    if (::setgid(gid) != 0)
        return failure("setgid");
    if (::setuid(uid) != 0)
        return failure("setuid");
    // A switch away from root must be for good.
    if (uid != 0 && (::setuid(0) == 0 || ::geteuid() != uid))
        return String(emptyString.append("Cannot switch to user ").append(user).append(": root rights remain"));
    return String();
}

void Daemon::reloadIfChanged() {
    Config& config = Config::get();
    struct timespec now {};
    if (!configFileTime(config, now))
        return;
    std::map<std::string, std::string> before;
    {
        std::lock_guard<std::mutex> guard(reloadStateLock);
        // Any difference counts, not just a later time, so putting back an older copy of the file
        // also causes a reload. Nanoseconds are compared to catch two edits within one second.
        if (lastReloadKnown && now.tv_sec == lastReloadTime.tv_sec && now.tv_nsec == lastReloadTime.tv_nsec)
            return;
        // Copied now, because noteReload overwrites lastAssignments. The lock is released before
        // the reload, as noteReload takes it again.
        before = lastAssignments;
    }
    // Read before the reload so that the change from faulty to correct can be seen below. Only
    // that change starts the services here; a reload from one correct configuration to another
    // leaves them as they are.
    bool hadError = configError.load();
    Log::get().log(1, "sigHupHandler: the configuration file changed, reloading it");
    config.reload();
    noteReload(config);
    {
        std::lock_guard<std::mutex> guard(reloadStateLock);
        logChanges(before, lastAssignments);
    }
    if (config.hasError()) {
        configError = true;
        return;
    }
    if (hadError) {
        Log::get().log(1, "configuration error cleared: starting the services");
        initServices();
    }
    configError = false;
}
