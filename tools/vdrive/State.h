// The virtual drive's state: drives, trays, media, written tracks and the
// faults waiting to be injected. It lives in one text file in the folder named
// by ZORVEL_VDRIVE_DIR and is changed only under an exclusive flock, so that
// concurrent tool runs and control commands never lose each other's changes.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

struct Track {
    int number = 1;
    int session = 1;
    long start = 0;    // first block
    long length = 0;   // blocks of 2048 bytes, or for audio sectors of 2352 bytes; TAO run-out included
    bool audio = false;
    int mode = 1;      // data mode the TOC shows; -1 for audio
    bool preemp = false;

    long end() const { return start + length; }
};

struct Medium {
    std::string type;      // CD-R, CD-RW, DVD+R or DVD+RW
    long capacity = 0;     // blocks
    int speed = 0;         // highest write speed the medium is made for
    bool closed = false;
    bool formatted = true; // a new DVD+RW is not
    long gen = 0;          // names the medium's files
    std::vector<Track> tracks;

    bool isDvd() const;
    bool erasable() const;
    bool blank() const { return tracks.empty(); }
    int sessionCount() const;
    long leadOut() const;                // end of the last track, 0 when blank
    long sessionStart(int session) const;
    long lastSessionStart() const;       // first block of the last session's first track
    long nextWritable() const;           // -1 when closed
    int nextTrackNumber() const;
};

struct Drive {
    std::string bus;       // "bus,target,lun"
    bool writer = true;
    std::string name;      // device path as configured; empty means /dev/sr<position>
    std::string vendor;
    std::string model;
    std::string revision;
    bool dvd = true;
    int speed = 48;        // highest CD speed
    int dvdSpeed = 16;
    bool reportsBuffer = true;
    bool trayOpen = false;
    long trayOpenedAt = 0;
    int becomingReady = 0; // TEST UNIT READY says "becoming ready" this many more times
    std::string autoloadType;  // empty: no automatic medium
    long autoloadCapacity = 0;
    int autoloadCloseAfter = 3;
    int autoloadReady = 1;
    std::optional<Medium> medium;

    int busNumber() const;
    int target() const;
    int lun() const;
};

struct Fault {
    int id = 0;
    std::string kind;
    std::string tool = "*";
    std::string device = "*";  // bus id or "*"
    std::string on = "*";      // operation of the tool, or "*"
    bool persistent = false;
    int count = 1;             // runs left for a fault that is not persistent
    std::map<std::string, std::string> params;

    std::string param(const std::string& key, const std::string& fallback = "") const;
    long number(const std::string& key, long fallback) const;
};

struct State {
    std::string speed = "fast";
    long nextGen = 1;
    int nextFaultId = 1;
    std::vector<Drive> drives;  // kept in bus order, which is the scan order
    std::vector<Fault> faults;

    // Accepts "b,t,l", "ATA:b,t,l", the configured name, /dev/scdN and /dev/srN.
    Drive* find(const std::string& device);
    int position(const Drive& drive) const;
    std::string deviceName(const Drive& drive) const;
    void sortDrives();
};

std::string stateDir();
std::string mediumPath(const Medium& medium);
std::string audioPath(const Medium& medium, int trackNumber);
void discardMediumFiles(const Medium& medium);

// Runs change under the exclusive lock on the freshly read state and saves the
// state when change returns true.
void withState(const std::function<bool(State&)>& change);
// A snapshot taken under the lock.
State readState();

// "0,1,0" for "0,1,0", "ATA:0,1,0" or "0,1"; empty when the text is no bus id.
std::string normaliseBus(const std::string& text);
