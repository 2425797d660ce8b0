#pragma once

#include "audio/AudioToWAV.h"

// An Ogg Vorbis upload. The program of "ogg123Path" decodes at the stream's own rate
// and channel count, so its output (as a self-describing AU stream) goes through the
// program of "soxPath", which makes CD audio of it; a 22 050 Hz or mono stream would
// otherwise play at the wrong speed.
class OggToWAV : public AudioToWAV {
public:
    OggToWAV();
};
