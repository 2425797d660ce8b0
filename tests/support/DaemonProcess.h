#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

#include "ProtocolClient.h"
#include "TempDir.h"

// The real daemon (<build>/bin/Zorvel --fg --stdout) on a free port with a
// configuration folder of its own: config file (ZorvelConfig), pid file (pidFile),
// log, spool, home and export folders below one temporary folder, simulation on,
// and PATH leading to <build>/bin first, where the virtual drive lives. Its output
// (the log) is captured in a file. Stopped (SIGTERM, then SIGKILL) on destruction.
class DaemonProcess {
public:
    struct Options {
        // Extra "key = value" lines, appended after the defaults (a later line wins).
        std::vector<std::string> config;
        // Written as the greeting file when set; otherwise the daemon writes its default.
        bool writeGreeting = false;
        std::string greeting;
        // Prepended to PATH (before <build>/bin), for fake programs.
        std::string extraPath;
        // Not waited for when false (a test of start-up failures).
        bool waitForPort = true;
        // The virtual drive starts with a DVD-capable writer at 0,0,0 (/dev/sr0) and a
        // reader at 1,0,0 (/dev/sr1); false leaves it empty.
        bool defaultDrives = true;
        // The daemon's limit of open descriptors (RLIMIT_NOFILE); 0 keeps the test's.
        int openFileLimit = 0;
        // vdrive commands run before the daemon starts (each a word list).
        std::vector<std::vector<std::string>> vdrive;
    };

    struct CommandResult {
        int status = -1;  // exit status, -1 when it did not exit normally
        std::string output;  // standard output and error
    };
    // Runs the virtual drive's control program on this daemon's drive state.
    CommandResult vdrive(const std::vector<std::string>& args) const;
    // The folder that holds the virtual drive's state (ZORVEL_VDRIVE_DIR).
    std::string vdriveDir() const { return dir_.file("vdrive"); }

    DaemonProcess();
    explicit DaemonProcess(const Options& options);
    ~DaemonProcess();
    DaemonProcess(const DaemonProcess&) = delete;
    DaemonProcess& operator=(const DaemonProcess&) = delete;

    int port() const { return port_; }
    pid_t pid() const { return pid_; }
    const TempDir& dir() const { return dir_; }
    std::string configFile() const { return dir_.file("etc/config"); }
    std::string configDir() const { return dir_.file("etc"); }
    std::string logDir() const { return dir_.file("log"); }
    std::string spoolDir() const { return dir_.file("spool"); }
    std::string homeDir() const { return dir_.file("home"); }
    std::string exportDir() const { return dir_.file("export"); }

    // What the daemon wrote to standard output and error so far.
    std::string output() const;
    // Polls the output for text until the time is up.
    bool waitForOutput(const std::string& text, std::chrono::milliseconds timeout = std::chrono::milliseconds(10000)) const;

    // A protocol client, switched with QRLP and greeted.
    ProtocolClient connect() const { return ProtocolClient(port_); }

    // SIGTERM, and SIGKILL after ten seconds; returns the wait status (-1 when not running).
    int stop();
    bool running() const { return pid_ > 0; }
    // SIGKILL at once (no destructor runs), then a new daemon on the same folders and
    // a new port; the virtual drive keeps its state.
    void killAndRestart(std::vector<std::string> config = {});

    // "Zorvel <version>", the first line the binary prints for an unknown option.
    static std::string versionLine();
    static std::string binary();
    static std::string binDir();

private:
    void start(const Options& options);

    TempDir dir_;
    int port_ = 0;
    pid_t pid_ = -1;
};
