#pragma once

#include <cstdio>
#include <functional>
#include <memory>

#include "lang/String.h"

class BufferedInputStream;

// Turns an audio upload ("wav", "mp3", "ogg") into a CD audio track while it
// arrives. The audio subsystem implements it, the spool uses it, and start-up
// installs the factory that Session::newTrack calls; the spool itself knows no decoder.
//
// Use: setInput, any number of addInput + nextPiece rounds, endInput, nextPiece
// until it returns 0, writeHeader. The pieces are the track file's content in order.
class TrackConverter {
public:
    virtual ~TrackConverter() = default;

    // The source from now on; it must outlive its use here.
    virtual void setInput(FILE* input) = 0;
    virtual void setInput(BufferedInputStream& input) = 0;
    // count more source bytes are to be read from the input.
    virtual void addInput(long long count) = 0;
    // No more input will be announced.
    virtual void endInput() = 0;
    // The next piece of the track; its length is returned, data points to it.
    virtual int nextPiece(const char*& data) = 0;
    // Writes the header that describes what the track file holds.
    virtual bool writeHeader(FILE* track) const = 0;
    // The decoder ended and found no audio in a non-empty source.
    virtual bool producedNoAudio() const = 0;
};

// Builds the converter for an audio track type, its decoder already started.
// Throws the configuration's texts when the decoder program is not configured.
using TrackConverterFactory = std::function<std::unique_ptr<TrackConverter>(const String& type)>;
