#pragma once

#include <functional>
#include <memory>

#include "lang/String.h"

// Turns an audio upload ("wav", "mp3", "ogg") into a CD audio track while it
// arrives. The audio subsystem implements it and installs the factory that
// Session::newTrack calls; the spool itself knows no decoder.
class TrackConverter {
public:
    virtual ~TrackConverter() = default;
};

// Builds the converter for an audio track type, its decoder already started.
// Throws the configuration's texts when the decoder program is not configured.
using TrackConverterFactory = std::function<std::unique_ptr<TrackConverter>(const String& type)>;
