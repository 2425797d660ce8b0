#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "lang/String.h"

// What the head of an audio file tells: whether a WAV file is already a CD audio
// track, and how long an MP3, Ogg Vorbis or WAV file plays (the file listing).
// Each reader opens the file itself and throws "Cannot open <path>" when it cannot.

// The first MPEG audio frame header of a file.
struct Mp3Info {
    int channels = 0;
    int sampleRate = 0;  // Hz; -1 for the reserved code
    int bytesPerSecond = 0;
    long long fileSize = 0;
    long long skipped = 0;  // bytes before the first frame header (ID3 data, junk)
    int version = 0;        // 1 MPEG-1, 2 MPEG-2
    int layer = 0;          // 1, 2 or 3; 0 for the reserved code
    int kbps = 0;           // free format counts as 1; 0 for the reserved layer

    // Whole seconds, truncated; 0 when the bit rate is unknown.
    long long playingSeconds() const;
};

// The Vorbis identification header and the granule position of the stream's last page.
struct OggInfo {
    int channels = 0;
    int sampleRate = 0;
    long long fileSize = 0;
    int64_t granule = 0;  // samples per channel in the whole stream
    int vorbisVersion = 0;

    long long playingSeconds() const;
};

// The format and data chunks of a RIFF WAVE file.
struct WavInfo {
    int format = 0;  // 1: PCM
    int channels = 0;
    int sampleRate = 0;
    int byteRate = 0;
    int blockAlign = 0;
    long long dataSize = 0;

    long long playingSeconds() const;
    // 44 100 Hz, 16-bit, two channels: burnt as it is, without conversion.
    bool isCDFormat() const;
};

// Throws "is not a MP3" when no frame header is found.
Mp3Info readMp3Info(const String& path);
// Throws "no Vorbis identification header", "unknown vorbis_version <n>" or
// "Unexpected end of input stream".
OggInfo readOggInfo(const String& path);
// Throws "is not a WAV" (shorter than 44 bytes, no RIFF/WAVE) or "has an invalid
// format" (not PCM, or a rate or channel count of 0).
WavInfo readWavInfo(const String& path);

// Checks the first size bytes of an upload of announced bytes in all (the whole
// upload when size covers it) before they go to the decoder, and throws the readers'
// texts where they prove the file cannot be decoded: "has an invalid format" (a WAV
// with a rate or channel count of 0), "is not a WAV", "is not a MP3" (an MP3 of tags
// only, or no frame header in a whole upload), "no Vorbis identification header",
// "unknown vorbis_version <n>". Where the bytes do not tell, it returns.
void checkAudioHead(const String& type, const unsigned char* data, size_t size, long long announced);

// Where the samples of a WAV file begin when its head shows samples that are CD audio
// already (PCM, 44 100 Hz, 16-bit, two channels, 4 bytes per sample frame), and how
// many bytes its data chunk announces. The chunks are walked as the decoder walks
// them: other chunks before and between are skipped, an odd length followed by its
// pad byte. Nothing when the head is anything else, when the format and data chunk
// headers do not lie within the size bytes given, or when the data chunk announces
// 0 bytes (which the decoder takes as no audio).
struct CDAudioData {
    size_t offset = 0;
    uint32_t size = 0;
};
std::optional<CDAudioData> findCDAudioData(const unsigned char* data, size_t size);
