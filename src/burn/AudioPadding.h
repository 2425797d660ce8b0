#pragma once

#include <vector>

#include "lang/String.h"

// CD audio tracks shorter than the four seconds a CD track needs at least
// (cdrecord refuses them with "Bad audio track size"), padded with silence when
// they are burned: only then is a track complete, since an upload in pieces
// ("putTrack continue") may still lengthen it and a decoder may still be
// converting it when its upload command has been answered.
namespace AudioPadding {

// Four seconds of 44 100 Hz 16-bit stereo: 300 sectors of 2352 bytes.
constexpr long long minimumAudioBytes = 300LL * 2352;

// True for a stored audio track file (a 44-byte WAV header and its audio) that
// holds audio, but less than the minimum. A file that cannot be read is not short.
bool isShort(const String& trackFile);

// Appends silence to every short track among the track files up to the minimum
// and rewrites its WAV header; returns the files it padded. Throws "cannot pad
// <file>" when a short track cannot be written.
std::vector<String> padShortTracks(const std::vector<String>& trackFiles);

// The HINT text for a short track: "<name> is shorter than 4 seconds: padded with
// silence" with the track's file name.
String hintText(const String& trackFile);

}  // namespace AudioPadding
