#pragma once

#include <cdio/iso9660.h>

#include <cstdint>
#include <optional>

class Medium;

// Where the file systems of a multi-session medium start. Each session holds
// a complete ISO 9660 volume whose descriptors lie 16 blocks after its start
// and whose extents are addresses on the whole medium.
class Sessions {
public:
    // The primary volume descriptor of the session starting at block start.
    static std::optional<iso9660_pvd_t> primaryDescriptor(const Medium& medium, uint32_t start);

    // The first block of the last session: from the drive's table of contents,
    // or, for a medium file, by looking for volume descriptors after the end of
    // each volume; on an overwritable medium (DVD+RW) whose volume grew by
    // appended sessions, where the newest of them starts. 0 for a single
    // session or when there is no ISO volume at all.
    static uint32_t lastStart(const Medium& medium);
};
