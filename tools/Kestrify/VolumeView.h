#pragma once

#include "UniqueFd.h"

#include <cstdint>
#include <string>

class Medium;

// What libiso9660 opens to read the volume of one session.
//
// libiso9660 always takes the volume descriptors from block 16 and reads
// every extent at its address from the start of what it opened. A later
// session of a multi-session disc has its descriptors 16 blocks after the
// session's start, while its extents are addresses on the whole medium, so
// no single offset fits both. For such a session the view is a sparse
// in-memory file as large as the medium up to the session's end: the
// session's descriptors are copied to block 16, and each directory extent is
// copied to its own address before libiso9660 is asked to read it. File
// contents are never copied; they are read from the medium itself.
// For the first session the view is simply the medium.
class VolumeView {
public:
    // Throws Fatal when the session's descriptors cannot be copied.
    VolumeView(const Medium& medium, uint32_t sessionStart, uint32_t sessionEnd);

    // The path to hand to libiso9660; a new open sees everything provided.
    const std::string& path() const { return path_; }

    // Makes the directory extent at lsn readable through the view.
    // Throws Fatal when it lies beyond the session.
    void provide(uint32_t lsn, uint64_t bytes, const std::string& name);

private:
    void copy(uint32_t from, uint32_t to, uint32_t blocks);

    const Medium& medium_;
    uint32_t start_;
    uint32_t end_;
    UniqueFd view_;
    std::string path_;
};
