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

    // Before the first input: lets the decoder write the track into trackFd itself (the
    // empty track file, open for appending), which spares a copy of every byte. True
    // when it does so; nextPiece then hands out pieces that are in the file already
    // (data is nullptr), only to be counted.
    virtual bool writeInto(int trackFd) { (void)trackFd; return false; }
    // When the decoder writes the track itself: stops it, and cuts the track file back
    // to the pieces handed out, after a piece could not be stored.
    virtual void discardUnstored() {}
};

// Builds the converter for an audio track type, its decoder already started.
// Throws the configuration's texts when the decoder program is not configured.
using TrackConverterFactory = std::function<std::unique_ptr<TrackConverter>(const String& type)>;
