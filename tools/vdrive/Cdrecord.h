// cdrecord-dummy: the command line and the state of one run. The write
// path lives in CdrecordWrite.cpp, everything else in Cdrecord.cpp.
#pragma once

#include "Device.h"
#include "ScsiTrace.h"
#include "State.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

inline constexpr int cdSectorBytes = 2352;
inline constexpr int dataBlockBytes = 2048;
inline constexpr long long mib = 1048576;

extern const char* const cdrecordCannotOpen;
extern const char* const cdrecordInvisibleTrack;

struct TrackArgs {
    std::string path;  // "-" is standard input
    bool audio = false;
    bool pad = false;
    bool swab = false;
    bool isosize = false;
    bool preemp = false;
    bool copy = false;
    bool scms = false;
    bool shorttrack = false;
    bool xa = false;
    long long tsize = -1;   // bytes
    long long padsize = 0;  // bytes
};

struct Options {
    std::string dev;
    int speed = -1;
    int gracetime = -1;
    long long fifo = 12582912;
    std::string blank;
    int verbose = 0;
    int scsiVerbose = 0;
    bool silent = false;
    bool dummy = false;
    bool multi = false;
    bool force = false;
    bool overburn = false;
    bool eject = false;
    bool load = false;
    bool inq = false;
    bool atip = false;
    bool toc = false;
    bool msinfo = false;
    bool scanbus = false;
    bool devices = false;
    bool version = false;
    bool help = false;
    bool fix = false;
    std::string mode;  // TAO, SAO, RAW/R16, RAW/R96P, RAW/R96R, PACKET
    std::vector<TrackArgs> tracks;
};

// cdrecord's number syntax: a count of bytes, or with a unit (s = sectors).
// A number as cdrecord reads it: bytes, or with a unit (s = sectors).
bool parseSize(const std::string& text, long long sectorBytes, long long& bytes);
std::string paddedField(const std::string& text, size_t width);
std::string msfText(long lba);

class Cdrecord {
public:
    int run(int argc, char** argv);

private:
    bool parse(int argc, char** argv);
    bool applyOption(const std::string& key, const std::string& value, bool hasValue, TrackArgs& next);
    std::string operation() const;

    bool openDevice();
    void printVerboseStderr() const;
    void inquiry(bool silentProbe);
    void printProfiles() const;
    void printDriver(const std::optional<Medium>& medium) const;
    void printAtip(const Medium& medium) const;
    bool waitReady();
    std::optional<Medium> mediumNow();
    double effectiveSpeed(const Medium& medium) const;
    void countdown(const std::string& word) const;
    std::string writeWord() const;

    int doScanbus();
    int doDevices();
    int doInquiry();
    int doTray();
    int doAtip();
    int doToc();
    int doMsinfo();
    int doBlank();
    int doWrite();
    int writeFailure(const std::string& why);

    Options opt_;
    std::string bus_;
    Drive drive_;
    std::string deviceShown_;
    std::unique_ptr<ScsiTrace> trace_;
};

