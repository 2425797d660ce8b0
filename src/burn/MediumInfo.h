#pragma once

#include <optional>
#include <string>

// What one run of "cdrecord -msinfo" printed: "N,M" (both numbers), or nothing,
// which a blank disc on some drives and a closed disc give alike.
struct MultiSessionAnswer {
    bool numbers = false;
    int start = 0;  // 2048-byte blocks
    int next = 0;   // 2048-byte blocks

    // "0,0": the drive reports the disc blank.
    bool blank() const { return numbers && start == 0 && next == 0; }
};

// What a connection knows about the medium in its writer. The cdrecord and cdrdao
// parsers fill most of it while the tools run; the inquiries and the image builder
// fill the rest. It outlives the parsers and accumulates what consecutive runs on
// the same medium learned; reset() starts afresh for a newly detected medium.
// Block counts are in blocks of sectorSize bytes unless a field says otherwise.
struct MediumInfo {
    static constexpr int manufacturerUnknown = -2;
    // The manufacturer index cdrecord reports for a medium without ATIP, which is
    // what a DVD+RW in a CD writer looks like.
    static constexpr int manufacturerNone = -1;

    int blocksTotal = 0;
    int blocksCurrent = 0;
    int blocksRemaining = 0;
    int sectorSize = 2048;  // bytes
    int imageExtents = 0;   // 2048-byte extents mkisofs scheduled
    // Set by the table-of-contents inquiry before anyone reads it; until then the
    // medium counts as holding no track.
    bool noTracks = true;
    bool singleSession = false;  // the write announced closes the disc
    bool erasable = false;
    int imageKBytes = 0;          // what mkisofs wrote
    bool dataTrack = false;       // cdrdao: the master's first track holds data
    int lastSessionStart = -1;    // 2048-byte blocks; -1 not yet asked
    int nextWritable = -1;        // 2048-byte blocks; -1 not yet asked
    int manufacturerIndex = manufacturerUnknown;
    std::string manufacturer;     // the ATIP's "Manufacturer:" text; empty when not told
    int writeSpeed = 1;           // never 0
    // -msinfo's answer, taken when the medium was detected, for readMultiSessionInfo
    // to use instead of asking again.
    std::optional<MultiSessionAnswer> multiSessionAnswer;

    void reset() { *this = MediumInfo(); }
};
