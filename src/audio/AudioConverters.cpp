#include "audio/AudioConverters.h"

#include "audio/MP3ToWAV.h"
#include "audio/OggToWAV.h"
#include "audio/WAVToWAV.h"
#include "lang/Exception.h"

std::unique_ptr<AudioToWAV> newAudioConverter(const String& type)
{
    if (type == "mp3")
        return std::make_unique<MP3ToWAV>();
    if (type == "ogg")
        return std::make_unique<OggToWAV>();
    if (type == "wav")
        return std::make_unique<WAVToWAV>();
    throw Exception(emptyString.append("no converter for ").append(type));
}
