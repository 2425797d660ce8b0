#pragma once

// An engine job and a recording event sink, with no connection behind them, whose
// writer and reader are played by scripted stand-ins for cdrecord and cdrdao: each
// run appends its command line to a call list and prints the output prepared for its
// operation (and for its n-th run of that operation).

#include <gtest/gtest.h>

#include <csignal>
#include <ctime>
#include <filesystem>
#include <functional>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "burn/BurnJob.h"
#include "burn/DeviceControl.h"
#include "burn/DeviceStatus.h"
#include "io/WaitQueue.h"
#include "config/Config.h"
#include "lang/Log.h"
#include "support/RecordingEvents.h"
#include "support/TempDir.h"
#include "support/ThrownMessage.h"

namespace drive {

// What cdrecord -inq -V prints of TEST UNIT READY.
inline const std::string unitReady = "CDB:  00 00 00 00 00 00\ncmd finished after 0.000s timeout 40s\n";

inline std::string unitNotReady(const char* code, const char* qualifier, const char* reason)
{
    return std::string("CDB:  00 00 00 00 00 00\nstatus: 0x2 (CHECK CONDITION)\nSense Key: 0x2 Not Ready, Segment 0\n")
           + "Sense Code: " + code + " Qual " + qualifier + " (" + reason + ") Fru 0x0\n"
           + "cmd finished after 0.000s timeout 40s\n";
}

inline const std::string trayClosedEmpty = unitNotReady("0x3A", "0x01", "medium not present - tray closed");
inline const std::string trayOpen = unitNotReady("0x3A", "0x02", "medium not present - tray open");
inline const std::string becomingReady = unitNotReady("0x04", "0x01", "logical unit is in process of becoming ready");

// A failed write command with its reason.
inline std::string writeFailure(const char* reason)
{
    return std::string("CDB:  2A 00 00 00 0B BF 00 00 1F 00\nstatus: 0x2 (CHECK CONDITION)\n")
           + "Sense Key: 0x3 Medium Error, Segment 0\nSense Code: 0x0C Qual 0x00 (" + reason + ") Fru 0x0\n"
           + "cmd finished after 0.000s timeout 40s\n";
}

// The script: the operation is named by the arguments it was given.
inline const char* const fakeTool = R"SH(#!/bin/sh
d='@DIR@'
op=other
for a in "$@"; do
  case "$a" in
    -inq) op=inq;; -atip) op=atip;; -msinfo) op=msinfo;; -toc) op=toc;;
    -eject) op=eject;; -load) op=load;; blank=*) op=blank;; -isosize) op=copy;; copy) op=cdrdao;;
  esac
done
echo "$(basename "$0") $*" >> "$d/calls"
n=$(cat "$d/count.$op" 2>/dev/null || echo 0)
n=$((n + 1))
echo $n > "$d/count.$op"
f="$d/out/$op.$n"
[ -e "$f" ] || [ -e "$f.exit" ] || f="$d/out/$op"
[ -e "$f.sleep" ] && sleep "$(cat "$f.sleep")"
[ -e "$f" ] && cat "$f"
code=0
[ -e "$f.exit" ] && code=$(cat "$f.exit")
exit $code
)SH";

class Harness : public ::testing::Test {
protected:
    // The message of the Exception the action throws, or "(no exception)".
    static std::string failure(const std::function<void()>& action) { return messageOf(action, "(no exception)"); }

    // Extra configuration lines follow the defaults of the bench.
    void start(const std::vector<std::string>& configLines = {})
    {
        std::signal(SIGPIPE, SIG_IGN);
        std::string script = fakeTool;
        script.replace(script.find("@DIR@"), 5, dir.path());
        dir.makeDir("out");
        dir.write("bin/cdrecord", script, 0755);
        dir.write("bin/cdrdao", script, 0755);
        std::string text = "logDir = " + dir.makeDir("log") + "\n" + "homeDir = " + dir.makeDir("home") + "\n"
                           + "exportDir = " + dir.makeDir("export") + "\n" + "spoolDir = " + dir.makeDir("spool")
                           + "\n" + "logLevel = 4\n" + "cdrecordPath = " + dir.file("bin/cdrecord") + "\n"
                           + "cdrdaoPath = " + dir.file("bin/cdrdao") + "\n"
                           + "CDwriters = 0,1,0\nCDROMs = 1,0,0\nejectOnReservation = off\nejectOnDone = off\n";
        for (const std::string& line : configLines)
            text += line + "\n";
        dir.write("etc/config", text);
        Config::install(std::make_unique<Config>(String(dir.file("etc/config"))));
        Config& config = Config::get();
        ASSERT_FALSE(config.hasError()) << config.error()->message().str();
        for (int i = 0; i < static_cast<int>(config.CDwriters.size()); ++i)
            config.writerType[static_cast<size_t>(i)] = "VENDOR MODEL 1.0A";
        for (int i = 0; i < static_cast<int>(config.CDROMs.size()); ++i)
            config.readerRawDevice[static_cast<size_t>(i)] = String("/dev/scd").append(i + 1);
        Log::get().openFile(String(dir.file("daemon.log")));

        WaitQueue::createDeviceQueues(10);
        for (WaitQueue* queue : {&WaitQueue::writerQueue(), &WaitQueue::readerQueue()}) {
            for (int number : queue->entries())
                queue->dequeue(number);
            queue->setPollInterval(std::chrono::milliseconds(20));
        }
        DeviceTable::writers().resetAll();
        DeviceTable::readers().resetAll();
        MediumWaits& waits = MediumWaits::get();
        waits.absentMs = 30;
        waits.loadingMs = 5;
        waits.reservationPollMs = 30;

        job = newJob();
        events = std::make_unique<RecordingEvents>();
    }

    void TearDown() override
    {
        MediumWaits& waits = MediumWaits::get();
        waits.absentMs = 1000;
        waits.loadingMs = 2000;
        waits.reservationPollMs = 5000;
        Log::get().close();
        Config::install(nullptr);
    }

    // A job as a front would start it; each has a connection number of its own.
    static BurnJob newJob()
    {
        static int counter = 100;
        BurnJob fresh;
        fresh.connectionNumber = ++counter;
        fresh.connectTime = std::time(nullptr);
        return fresh;
    }

    // The output of every run of op, or of its run-th run only.
    void output(const std::string& op, const std::string& text, int exitCode = 0, int run = 0)
    {
        const std::string name = "out/" + op + (run > 0 ? "." + std::to_string(run) : "");
        dir.write(name, text);
        dir.write(name + ".exit", std::to_string(exitCode) + "\n");
    }
    void slowOutput(const std::string& op, int seconds) { dir.write("out/" + op + ".sleep", std::to_string(seconds)); }

    // The command lines run so far, "cdrecord dev=0,1,0 -inq -V" and so on.
    std::vector<std::string> calls() const
    {
        std::vector<std::string> lines;
        std::istringstream in(dir.read("calls"));
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }
    void clearCalls() const { dir.write("calls", ""); }

    // Forgets every prepared output, the run counts and the calls.
    void resetDrive() const
    {
        for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
            const std::string name = entry.path().filename().string();
            if (name.rfind("count.", 0) == 0)
                std::filesystem::remove(entry.path());
        }
        std::filesystem::remove_all(dir.file("out"));
        dir.makeDir("out");
        clearCalls();
    }

    // The lines the protocol front would have sent since the previous call.
    std::vector<std::string> received() { return events->take(); }

    // The job's writer for the tests that skip the queue.
    void holdWriter(int writer = 0)
    {
        job.writerNo = writer;
        DeviceTable::writers()[writer].state = DeviceStatus::reserved;
    }

    std::string log() const { return dir.read("daemon.log"); }

    TempDir dir{"zorvel-drive"};
    BurnJob job;
    std::unique_ptr<RecordingEvents> events = std::make_unique<RecordingEvents>();
};

inline const std::string inquiry = "cdrecord dev=0,1,0 -inq -V";
inline const std::string ejectWriter = "cdrecord dev=0,1,0 -eject";
inline const std::string loadWriter = "cdrecord dev=0,1,0 -load";

}  // namespace drive
