#include "daemon/Daemon.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>

#include "BuildInfo.h"
#include "audio/AudioConverters.h"
#include "io/WaitQueue.h"
#include "config/Config.h"
#include "config/ProgramCopies.h"
#include "burn/DeviceStatus.h"
#include "daemon/CommandLine.h"
#include "daemon/Signals.h"
#include "daemon/Zorvel.h"
#include "history/HistoryStartup.h"
#include "io/ServerSocket.h"
#include "io/Sys.h"
#include "lang/Exception.h"
#include "lang/Log.h"
#include "protocol/Accounts.h"
#include "protocol/Server.h"
#include "spool/Session.h"
#include "spool/Store.h"
#include "status/Status.h"
#include "web/HTTPServer.h"

std::atomic<bool>& Daemon::configError = ::configError;

namespace {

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
    for (const char* name : {"connects", "log"}) {
        std::string path = config.logSettings.logDir.str() + "/" + name;
        Sys::tryChown(path.c_str(), config.uid, config.gid);
    }
}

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

[[noreturn]] void acceptLoop(ServerSocket& server) {
    for (int number = 1;; ++number) {
        Log::get().log(4, "waiting for request...");
        std::unique_ptr<Socket> socket = server.accept();
        Log::get().log(4, emptyString.append("Connection ").append(number).append(" accepted"));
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
    configError = config.hasError();
    Store::install(nullptr);
    Status::startStatusService(&Daemon::initServices);
    if (!configError)
        initServices();
}

void Daemon::initServices() {
    Config& config = Config::get();
    configError = config.hasError();
    WaitQueue::createDeviceQueues(config.maxOpenConnections);
    String writer = config.CDwriters.empty() ? String() : config.CDwriters[0];
    Log::get().log(1, emptyString.append("CD-writer used: \"").append(writer).append("\""));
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

    if (!line.foreground) {
        pid_t pid = fork();
        if (pid > 0)
            _exit(0);
    }
    writePidFile();
    chownLogs(config);
    ProgramCopies::prepareAll();
    int port = config.getActiveInt("portNo") & 0xffff;
    ServerSocket server(port);

    [[maybe_unused]] int ignored = setgid(config.gid);
    ignored = setuid(config.uid);
    umask(077);
    unsetenv("HOME");

    Log::get().open(line.toStdout);
    logBanner();
    initServer();
    Signals::install();
    Zorvel::setHttpHandler(HTTPServer::serve);
    HTTPServer::setProtocolSession(runProtocolSession);
    acceptLoop(server);
}
