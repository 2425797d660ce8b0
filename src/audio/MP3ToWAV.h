#pragma once

#include "audio/AudioToWAV.h"

// An MP3 upload, decoded by the program of "mpg123Path", which resamples and mixes
// to CD format itself.
class MP3ToWAV : public AudioToWAV {
public:
    MP3ToWAV();
};
