#pragma once

#include "DiscTree.h"

#include <cstdint>

class Medium;

// The Rock Ridge tree of one ISO 9660 volume, read from the directory records
// themselves: names, modes and link targets from the System Use entries,
// continuation areas (CE) followed, so that long names and many attributes
// are complete; directories that mkisofs relocated below "rr_moved" to keep
// within eight levels are found at their place (CL) and not a second time
// (RE). The root is the volume's root directory extent; all addresses are
// blocks of the whole medium.
class RockRidgeTree {
public:
    // Throws Fatal when a directory cannot be read.
    static DiscNode read(const Medium& medium, uint32_t rootLsn, uint32_t rootBytes);
};
