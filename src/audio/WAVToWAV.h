#pragma once

#include "audio/AudioToWAV.h"

// A WAV upload in any format, resampled and mixed to CD format by the program of
// "soxPath".
class WAVToWAV : public AudioToWAV {
public:
    WAVToWAV();
};
