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

// What one track of the command line will put on the disc.
struct PlannedTrack {
    TrackArgs args;
    std::string source;     // the file to read: the track path, or a reader's medium file
    long long offset = 0;   // where the data starts in the source
    long long bytes = -1;   // data bytes, -1 when unknown (standard input without tsize)
    long sectors = 0;       // sectors of data on the disc, padding included
    long padSectors = 0;
    int secsize = 2048;
    long start = 0;
    long length = 0;        // on the disc, run-out included
};

class MediumFile;

// One write run while the data moves: the medium it started on and what it
// has done so far.
struct WriteRun {
    Medium medium;
    bool dvd = false;
    bool tao = true;
    double speed = 1;
    long limit = 0;  // the first block that cannot be written
    std::optional<Fault> writeSense;
    double seconds = 0;
    bool faultPointReached = false;
    bool failed = false;
    std::string failureText;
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
    // The steps of doWrite; an int result is the exit status that ends the run.
    int planTrack(const TrackArgs& args, size_t index, PlannedTrack& p);
    long layOut(std::vector<PlannedTrack>& plan, bool tao, bool dvd) const;
    void printTrackList(const std::vector<PlannedTrack>& plan, long totalSectors, bool dvd) const;
    int refuseClosedMedium(const std::string& startLine);
    bool reloadAnswered(const std::vector<PlannedTrack>& plan);
    std::optional<int> checkRoom(const Medium& medium, long totalSectors, bool sizeKnown, bool dvd, long& limit);
    std::optional<Track> writeTrack(PlannedTrack& p, int number, int session, MediumFile& disc, WriteRun& run);
    void printWriteTotals(const WriteRun& run, bool sizeKnown) const;
    bool fixate(bool dvd);
    void printFifoStatistics(const std::vector<PlannedTrack>& plan) const;

    Options opt_;
    std::string bus_;
    Drive drive_;
    std::string deviceShown_;
    std::unique_ptr<ScsiTrace> trace_;
};

