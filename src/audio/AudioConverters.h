#pragma once

#include <memory>

#include "audio/AudioToWAV.h"
#include "lang/String.h"

// The converter for an audio track type ("mp3", "ogg" or "wav"), its decoder
// started. Throws the configuration's texts when a decoder program is not configured
// ("mpg123Path does not exist", "invalid item in getActiveValue"), the start failures
// of the decoder, and "no converter for <type>" for any other type.
// Start-up makes it the factory through which sessions start audio tracks.
std::unique_ptr<AudioToWAV> newAudioConverter(const String& type);
