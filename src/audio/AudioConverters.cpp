/*
 * Maps a track type to its decoder class and returns the converter, which the caller then owns.
 */
#include "audio/AudioConverters.h"

#include "audio/MP3ToWAV.h"
#include "audio/OggToWAV.h"
#include "audio/WAVToWAV.h"
#include "lang/Exception.h"

std::unique_ptr<AudioToWAV> newAudioConverter(const String& type)
{
    std::unique_ptr<AudioToWAV> converter;
    if (type == "mp3")
        converter = std::make_unique<MP3ToWAV>();
    else if (type == "ogg")
        converter = std::make_unique<OggToWAV>();
    else if (type == "wav")
        converter = std::make_unique<WAVToWAV>();
    else
        throw Exception(emptyString.append("no converter for ").append(type));
    // An unknown type has thrown by now, so converter is never null here.
    converter->checkHead(type);
    return converter;
}
