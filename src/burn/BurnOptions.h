#pragma once

#include <optional>

#include "lang/String.h"

// What a client asked for before its burn: the medium, the speed, the copies, the
// image's extensions and a few switches. One record per connection; the burns only
// read it. The protocol version the client declared lives here as well, because the
// defaults depend on it.
struct BurnOptions {
    static constexpr int mediumCDR = 0;
    static constexpr int mediumDVDplusRW = 2;
    static constexpr int mediumDVDplusR = 3;

    int protocol = 1;  // kept by reset
    bool blankTOC = false;
    std::optional<String> bootImage;  // relative to the session, never "/..." or with ".."
    bool burnOffline = false;
    bool closeCD = true;
    int copies = 1;
    bool dao = false;
    bool dvdVideo = false;
    bool format = false;
    bool hfs = false;
    bool hideContents = false;
    bool joliet = true;
    bool laserOff = false;
    bool manifestOnDisc = false;  // a data burn also writes its SHA256SUMS into the disc's root
    int medium = mediumCDR;
    bool overburn = false;
    bool rockRidge = true;
    int speed = 4;
    bool verify = false;
    std::optional<String> volumeID;  // kept by reset; at most 32 characters
    bool warnIfNotEmpty = false;

    // Every field to its default for the current protocol version; protocol and
    // volumeID keep their values. Version 1 clients get a closed disc with Joliet
    // and Rock Ridge, newer ones choose.
    void reset(int defaultSpeed);
};
