// Short CD audio tracks: found by their size, padded with silence, the header rewritten.
#include <gtest/gtest.h>

#include <string>

#include "audio/AudioToWAV.h"
#include "burn/AudioPadding.h"
#include "support/TempDir.h"

namespace {

// A track whose header matches its length, filled with one repeated byte so that sound and silence
// are easy to tell apart.
std::string track(long long audioBytes, char sample)
{
    const auto header = AudioToWAV::header(static_cast<uint32_t>(audioBytes));
    return std::string(header.begin(), header.end()) + std::string(static_cast<size_t>(audioBytes), sample);
}

TEST(AudioPadding, PadsShortTracksOnlyAndKeepsTheirSound)
{
    const long long minimum = AudioPadding::minimumAudioBytes;
    TempDir dir;
    const std::string shortTrack = dir.write("track001.wav", track(176400, 'a'));  // one second
    // Exactly the minimum is long enough; only a smaller size counts as short.
    const std::string exact = dir.write("track002.wav", track(minimum, 'b'));
    // A track without any samples is left alone, although it is below the minimum.
    const std::string empty = dir.write("track003.wav", track(0, 'c'));
    const std::string image = dir.write("track004.iso", "tiny");
    EXPECT_TRUE(AudioPadding::isShort(shortTrack));
    EXPECT_FALSE(AudioPadding::isShort(exact));
    EXPECT_FALSE(AudioPadding::isShort(empty));
    EXPECT_FALSE(AudioPadding::isShort(image));
    EXPECT_FALSE(AudioPadding::isShort(dir.file("missing.wav")));

    // Only the paths of files that were changed come back.
    std::vector<String> padded = AudioPadding::padShortTracks({shortTrack, exact, empty, image});
    ASSERT_EQ(padded.size(), 1u);
    EXPECT_EQ(padded[0].str(), shortTrack);
    // A silent track of the minimum length with the first second of sound laid over it from byte
    // 44 on: the silence goes behind the sound, and the header states the new length.
    const std::string expected = track(minimum, '\0').replace(44, 176400, std::string(176400, 'a'));
    EXPECT_TRUE(readFile(shortTrack) == expected);
    EXPECT_EQ(readFile(exact), track(minimum, 'b'));
    // The padded file has reached the minimum, so a second run finds nothing to do.
    EXPECT_TRUE(AudioPadding::padShortTracks({shortTrack}).empty());
    EXPECT_EQ(AudioPadding::hintText(shortTrack).str(), "track001.wav is shorter than 4 seconds: padded with silence");
}

}  // namespace
