#pragma once

#include "audio/AudioToWAV.h"

// A WAV upload in any format, resampled and mixed to CD format by the program of
// "soxPath". Samples that are CD audio already are stored as they are, without the
// decoder, when the track file is written directly (see storeCDAudioAsIs).
class WAVToWAV : public AudioToWAV {
public:
    WAVToWAV();
};
