/*
 * Checks the readers of MP3, Ogg and WAV headers against crafted bytes and against files from the
 * real encoders. Small builders put together tags, pages and chunks, the fixture writes them to a
 * file, and each reader's result is compared field by field with a table row. The crafted files
 * often hold little more than the header, so the expected lengths follow from the sizes, rates and
 * granules declared there. Failing input is judged by the exact text of the exception.
 */
#include <string>

#include "audio/AudioHeaders.h"
#include "audio/AudioInput.h"
#include "unit/audio/AudioTestSupport.h"

using namespace audiotest;

namespace {

class AudioHeadersTest : public AudioTest {
protected:
    // Every call writes under the same name and replaces the content, so a file has to be read
    // before the next one is made.
    String file(const std::string& content) { return String(dir.write("crafted", content)); }
};

// ---- MP3 ----------------------------------------------------------------------

// An ID3v2.3 tag whose body holds bytes that look like a frame header.
std::string id3Tag(int bodySize)
{
    std::string body(static_cast<size_t>(bodySize), '\0');
    // Puts a valid-looking frame header at offset 15 of the file, 10 bytes of tag header plus 5. A
    // reader that searched inside the tag would stop there. bodySize must be at least 9, or the
    // replacement would throw or make the body longer than declared.
    body.replace(5, 4, bytes({0xFF, 0xFB, 0x90, 0x64}));
    // The length has 7 bits per byte: 257 is stored as 0, 0, 2, 1. Read as ordinary 8-bit bytes it
    // would come out as 513.
    return "ID3" + bytes({3, 0, 0, (bodySize >> 21) & 0x7F, (bodySize >> 14) & 0x7F, (bodySize >> 7) & 0x7F,
                          bodySize & 0x7F}) +
           body;
}

struct Mp3Case {
    const char* name;
    std::string content;
    // Bytes before the accepted frame header: tags, padding and junk.
    long long skipped;
    int version, layer, kbps, sampleRate, channels;
};

TEST_F(AudioHeadersTest, Mp3FrameHeaders)
{
    const std::string frame = bytes({0xFF, 0xFB, 0x90, 0x64});
    // The skipped counts add up from the parts. Junk: 3 + 6 = 9, with both near misses passed
    // over. Tag: 10 + 257 = 267. Two tags: 30 + 40 + 7 = 77. In the overlapping case the first
    // 0xFF pairs with the second but leads to no valid header, so the search must move on by one
    // byte, not two. A reserved layer is still accepted as a frame, with layer and bitrate 0, and
    // a reserved rate gives -1.
    const Mp3Case cases[] = {
        {"mpeg1 layer3 128k", frame, 0, 1, 3, 128, 44100, 2},
        {"mpeg1 layer2 160k mono", bytes({0xFF, 0xFD, 0x90, 0xC4}), 0, 1, 2, 160, 44100, 1},
        {"mpeg1 layer1 448k 32kHz", bytes({0xFF, 0xFF, 0xE8, 0x00}), 0, 1, 1, 448, 32000, 2},
        {"mpeg1 48kHz", bytes({0xFF, 0xFB, 0x14, 0x00}), 0, 1, 3, 32, 48000, 2},
        {"mpeg2 layer3 64k 24kHz", bytes({0xFF, 0xF3, 0x84, 0x00}), 0, 2, 3, 64, 24000, 2},
        {"mpeg2 layer2 96k 16kHz", bytes({0xFF, 0xF5, 0xA8, 0x00}), 0, 2, 2, 96, 16000, 2},
        {"mpeg2 layer1 256k 22kHz", bytes({0xFF, 0xF7, 0xE0, 0xC0}), 0, 2, 1, 256, 22050, 1},
        {"free format, reserved rate", bytes({0xFF, 0xFB, 0x0C, 0x00}), 0, 1, 3, 1, -1, 2},
        {"reserved layer", bytes({0xFF, 0xF9, 0x90, 0x00}), 0, 1, 0, 0, 44100, 2},
        {"junk and near misses first", "abc" + bytes({0xFF, 0xE0, 0xFF, 0xFB, 0xF0, 0x00}) + frame, 9, 1, 3, 128,
         44100, 2},
        {"sync overlapping a false start", bytes({0xFF}) + frame, 1, 1, 3, 128, 44100, 2},
        {"id3v2 tag with a false frame inside", id3Tag(257) + bytes({0xFF, 0xF3, 0x84, 0x00}), 267, 2, 3, 64, 24000,
         2},
        {"two id3v2 tags and padding", id3Tag(20) + id3Tag(30) + std::string(7, '\0') + frame, 77, 1, 3, 128, 44100,
         2},
    };
    for (const Mp3Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The zero bytes give the reader something after the header and cannot be taken for a
        // sync. They count in fileSize.
        Mp3Info info = readMp3Info(file(c.content + std::string(100, '\0')));
        EXPECT_EQ(info.skipped, c.skipped);
        EXPECT_EQ(info.version, c.version);
        EXPECT_EQ(info.layer, c.layer);
        EXPECT_EQ(info.kbps, c.kbps);
        // 1000 bits are 125 bytes, so 128 kbps gives 16000 bytes per second.
        EXPECT_EQ(info.bytesPerSecond, c.kbps * 125);
        EXPECT_EQ(info.sampleRate, c.sampleRate);
        EXPECT_EQ(info.channels, c.channels);
        EXPECT_EQ(info.fileSize, static_cast<long long>(c.content.size() + 100));
    }
}

TEST_F(AudioHeadersTest, Mp3PlayingTimeFromSizeAndBitrate)
{
    // The 4 header bytes are part of the size, which makes exactly 4000000 bytes, or 250 seconds
    // at 16000 bytes each.
    std::string content = bytes({0xFF, 0xFB, 0x90, 0x64}) + std::string(250 * 16000 - 4, '\0');
    Mp3Info info = readMp3Info(file(content));
    EXPECT_EQ(info.bytesPerSecond, 16000);
    EXPECT_EQ(info.playingSeconds(), 250);
    // The reserved layer has bitrate 0, and the playing time must then be 0 instead of a division
    // by zero.
    EXPECT_EQ(readMp3Info(file(bytes({0xFF, 0xF9, 0x90, 0x00}) + std::string(99999, '\0'))).playingSeconds(), 0);
}

// ---- Ogg ----------------------------------------------------------------------

std::string oggPage(int type, uint64_t granule, const std::string& body)
{
    // Serial number, sequence number and checksum follow the granule. Every page has sequence 0
    // and checksum 0, so these pages suit only a reader that does not verify them.
    std::string page = "OggS" + bytes({0, type}) + le64(granule) + le32(0x1234) + le32(0) + le32(0);
    std::string lacing;
    size_t left = body.size();
    // The lacing values add up to the body length: 250 bytes give one value of 250, and 300 give
    // 255 and 45. The loop runs at least once, so an empty body still gets a value of 0. A page
    // has room for 255 values, which limits the body to 65025 bytes.
    do {
        size_t n = std::min<size_t>(left, 255);
        lacing += static_cast<char>(n);
        left -= n;
    } while (left > 0 && lacing.size() < 255);
    return page + static_cast<char>(lacing.size()) + lacing + body;
}

std::string vorbisId(int version, int channels, int rate)
{
    // After the 7-byte packet name come the version, one byte of channels, the rate, three
    // bitrates, the block sizes and the framing bit, 30 bytes in all. A version of -1 is stored as
    // 0xFFFFFFFF.
    return bytes({1}) + "vorbis" + le32(static_cast<uint32_t>(version)) + static_cast<char>(channels) +
           le32(static_cast<uint32_t>(rate)) + le32(0) + le32(128000) + le32(0) + bytes({0xB8, 1});
}

// A stream: identification page, audio pages up to middleGranule, the last page.
std::string oggStream(int channels, int rate, uint64_t middleGranule, uint64_t lastGranule, int lastType = 0x04,
                      size_t audioPages = 2)
{
    std::string s = oggPage(0x02, 0, vorbisId(0, channels, rate));
    for (size_t i = 0; i < audioPages; ++i)
        s += oggPage(0, middleGranule * (i + 1) / audioPages, noise(250, static_cast<uint32_t>(i + 7)));
    return s + oggPage(lastType, lastGranule, noise(100));
}

struct OggCase {
    const char* name;
    std::string content;
    int channels, sampleRate;
    int64_t granule;
    // Whole seconds, rounded down: granule 300000 at 44100 Hz is 6.8 s and counts as 6.
    long long seconds;
};

TEST_F(AudioHeadersTest, OggIdentificationAndLastGranule)
{
    // A granule with all bits set means that no packet ends on the page, so the cut-off stream has
    // to fall back to the 300000 of the page before. In the last case the search fails on the 0x01
    // that follows "vo", and that same byte has to be tried again as the start of the real match.
    const OggCase cases[] = {
        {"10 s at 44.1 kHz", oggStream(2, 44100, 200000, 10 * 44100), 2, 44100, 441000, 10},
        {"7 s at 22.05 kHz mono", oggStream(1, 22050, 100000, 7 * 22050), 1, 22050, 154350, 7},
        {"long file: only its tail is read", oggStream(2, 48000, 1000000, 95 * 48000, 0x04, 300), 2, 48000, 4560000,
         95},
        {"cut off before its last page", oggStream(2, 44100, 300000, ~uint64_t(0), 0x00), 2, 44100, 300000, 6},
        {"a byte breaking a match starts the next", "\x01vo" + vorbisId(0, 2, 44100) + oggPage(0x04, 44100, noise(9)),
         2, 44100, 44100, 1},
    };
    for (const OggCase& c : cases) {
        SCOPED_TRACE(c.name);
        OggInfo info = readOggInfo(file(c.content));
        EXPECT_EQ(info.vorbisVersion, 0);
        EXPECT_EQ(info.channels, c.channels);
        EXPECT_EQ(info.sampleRate, c.sampleRate);
        EXPECT_EQ(info.granule, c.granule);
        EXPECT_EQ(info.playingSeconds(), c.seconds);
        EXPECT_EQ(info.fileSize, static_cast<long long>(c.content.size()));
    }
}

// ---- WAV ----------------------------------------------------------------------

std::string fmtChunk(int format, int channels, int rate, int bits)
{
    // Bytes per frame: 2 channels of 16 bits give 4, and 44100 frames of that give a byte rate of
    // 176400.
    int align = channels * bits / 8;
    return "fmt " + le32(16) + le16(format) + le16(channels) + le32(rate) + le32(rate * align) + le16(align) +
           le16(bits);
}

std::string wav(const std::string& chunks)
{
    // The RIFF size leaves out its own 8-byte chunk head but includes the 4 bytes of "WAVE".
    return "RIFF" + le32(static_cast<uint32_t>(chunks.size() + 4)) + "WAVE" + chunks;
}

struct WavCase {
    const char* name;
    std::string content;
    int channels, sampleRate, byteRate, blockAlign;
    long long dataSize, seconds;
    bool cdFormat;
};

TEST_F(AudioHeadersTest, WavHeaders)
{
    const std::string list = "LIST" + le32(10) + "INFOabcdef";
    // No audio follows the data chunk's head, so dataSize must be the declared length and not one
    // measured from the file: 1764000 / 176400 gives 10 seconds. The LIST rows shift the data or
    // the format chunk by 18 bytes, which only a walk over the chunks survives.
    const WavCase cases[] = {
        {"cd format", wav(fmtChunk(1, 2, 44100, 16) + "data" + le32(1764000)), 2, 44100, 176400, 4, 1764000, 10,
         true},
        {"22.05 kHz mono", wav(fmtChunk(1, 1, 22050, 16) + "data" + le32(88200)), 1, 22050, 44100, 2, 88200, 2,
         false},
        {"48 kHz stereo", wav(fmtChunk(1, 2, 48000, 16) + "data" + le32(192000)), 2, 48000, 192000, 4, 192000, 1,
         false},
        {"8-bit stereo", wav(fmtChunk(1, 2, 44100, 8) + "data" + le32(88200)), 2, 44100, 88200, 2, 88200, 1, false},
        {"LIST chunk before the data", wav(fmtChunk(1, 2, 44100, 16) + list + "data" + le32(352800)), 2, 44100,
         176400, 4, 352800, 2, true},
        {"LIST chunk before the format", wav(list + fmtChunk(1, 2, 44100, 16) + "data" + le32(529200)), 2, 44100,
         176400, 4, 529200, 3, true},
    };
    for (const WavCase& c : cases) {
        SCOPED_TRACE(c.name);
        WavInfo info = readWavInfo(file(c.content));
        EXPECT_EQ(info.format, 1);
        EXPECT_EQ(info.channels, c.channels);
        EXPECT_EQ(info.sampleRate, c.sampleRate);
        EXPECT_EQ(info.byteRate, c.byteRate);
        EXPECT_EQ(info.blockAlign, c.blockAlign);
        EXPECT_EQ(info.dataSize, c.dataSize);
        EXPECT_EQ(info.playingSeconds(), c.seconds);
        EXPECT_EQ(info.isCDFormat(), c.cdFormat);
    }
}

// ---- failures -------------------------------------------------------------------

enum class Reader { mp3, ogg, wav };

struct FailureCase {
    const char* name;
    Reader reader;
    std::string content;
    std::string message;
};

TEST_F(AudioHeadersTest, Failures)
{
    // Exactly 44 bytes: 12 for the RIFF head, 24 for the format chunk and 8 for the data head. One
    // byte less must already be refused.
    const std::string cdWav = wav(fmtChunk(1, 2, 44100, 16) + "data" + le32(0));
    const std::string id = oggPage(0x02, 0, vorbisId(0, 2, 44100));
    // The two cuts are counted from "vorbis": 8 bytes keep the name and half of the version, and
    // 13 keep the name, version, channel byte and half of the rate. The cut tag still contains its
    // false frame at offset 15, which must not be accepted when the tag runs past the end of the
    // file.
    const FailureCase cases[] = {
        {"text as mp3", Reader::mp3, "this is no audio\n", "is not a MP3"},
        {"empty mp3", Reader::mp3, "", "is not a MP3"},
        {"only near misses", Reader::mp3, bytes({0xFF, 0xE0, 0xFF, 0xFB, 0xF0, 0x00}), "is not a MP3"},
        {"id3 tag longer than the file", Reader::mp3, id3Tag(2000).substr(0, 500), "is not a MP3"},
        {"text as ogg", Reader::ogg, "OggS and no vorbis\n", "no Vorbis identification header"},
        {"vorbis version 1", Reader::ogg, oggPage(0x02, 0, vorbisId(1, 2, 44100)), "unknown vorbis_version 1"},
        {"vorbis version -1", Reader::ogg, oggPage(0x02, 0, vorbisId(-1, 2, 44100)), "unknown vorbis_version -1"},
        {"cut inside the version", Reader::ogg, id.substr(0, id.find("vorbis") + 8), "Unexpected end of input stream"},
        {"cut inside the rate", Reader::ogg, id.substr(0, id.find("vorbis") + 13), "Unexpected end of input stream"},
        {"43 bytes", Reader::wav, cdWav.substr(0, 43), "is not a WAV"},
        {"RIFX", Reader::wav, "RIFX" + cdWav.substr(4), "is not a WAV"},
        {"not WAVE", Reader::wav, cdWav.substr(0, 8) + "AVI " + cdWav.substr(12), "is not a WAV"},
        {"floating point", Reader::wav, wav(fmtChunk(3, 2, 44100, 32) + "data" + le32(0)), "has an invalid format"},
        {"a rate of 0", Reader::wav, wav(fmtChunk(1, 2, 0, 16) + "data" + le32(0)), "has an invalid format"},
        {"no channel", Reader::wav, wav(fmtChunk(1, 0, 44100, 16) + "data" + le32(0)), "has an invalid format"},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        String path = file(c.content);
        EXPECT_EQ(messageOf([&] {
                      switch (c.reader) {
                      case Reader::mp3: readMp3Info(path); break;
                      case Reader::ogg: readOggInfo(path); break;
                      case Reader::wav: readWavInfo(path); break;
                      }
                  }),
                  c.message);
    }

    const std::string missing = dir.file("missing.wav");
    // A file that cannot be opened is reported with its path, unlike the errors about content
    // above.
    EXPECT_EQ(messageOf([&] { readMp3Info(String(missing)); }), "Cannot open " + missing);
    EXPECT_EQ(messageOf([&] { readOggInfo(String(missing)); }), "Cannot open " + missing);
    EXPECT_EQ(messageOf([&] { readWavInfo(String(missing)); }), "Cannot open " + missing);
}

TEST_F(AudioHeadersTest, InputHelpers)
{
    // Two whole numbers and one stray byte: the second number checks the sign, and the stray byte
    // makes the third read fail instead of returning a partial value.
    Source source(dir, bytes({0x78, 0x56, 0x34, 0x12, 0xFE, 0xFF, 0xFF, 0xFF, 0x01}));
    EXPECT_EQ(readInt32LE(source.get()), 0x12345678);
    EXPECT_EQ(readInt32LE(source.get()), -2);
    EXPECT_EQ(messageOf([&] { readInt32LE(source.get()); }), "Unexpected end of input stream");

    Source big(dir, noise(40000), "rest");
    AudioInput input = fileInput(big.get());
    EXPECT_EQ(skipInput(input, 40000), 40000);
    // Nothing beyond the 40000 bytes may have been taken from the stream. Reading the rest also
    // brings it to its end, so the next skip returns 0 and does not throw.
    EXPECT_EQ(big.rest(), "rest");
    EXPECT_EQ(skipInput(input, 10), 0);
}

// ---- files made by the encoders ----------------------------------------------------------

struct EncodedCase {
    const char* name;
    int rate, channels;
    // 44.1 kHz belongs to MPEG-1, while its half, 22.05 kHz, belongs to MPEG-2.
    int mpegVersion;
};

TEST_F(AudioHeadersTest, FilesFromTheEncoders)
{
    const EncodedCase cases[] = {
        {"44.1 kHz stereo", 44100, 2, 1},
        {"22.05 kHz mono", 22050, 1, 2},
    };
    for (const EncodedCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string wavFile = dir.file("tone.wav"), mp3File = dir.file("tone.mp3"),
                          taggedFile = dir.file("tagged.mp3"), oggFile = dir.file("tone.ogg");
        ASSERT_EQ(runTool({"sox", "-n", "-r", std::to_string(c.rate), "-c", std::to_string(c.channels), "-b", "16",
                           wavFile, "synth", "3", "sine", "440"}),
                  0);
        ASSERT_EQ(runTool({"lame", "--quiet", wavFile, mp3File}), 0);
        ASSERT_EQ(runTool({"lame", "--quiet", "--add-id3v2", "--tt", "A title", "--ta", "An artist", wavFile,
                           taggedFile}),
                  0);
        ASSERT_EQ(runTool({"oggenc", "-Q", "-o", oggFile, wavFile}), 0);

        WavInfo w = readWavInfo(String(wavFile));
        EXPECT_EQ(w.channels, c.channels);
        EXPECT_EQ(w.sampleRate, c.rate);
        // 529200 bytes for the stereo case and 132300 for the mono one.
        EXPECT_EQ(w.dataSize, 3LL * c.rate * c.channels * 2);
        EXPECT_EQ(w.playingSeconds(), 3);
        EXPECT_EQ(w.isCDFormat(), c.rate == 44100 && c.channels == 2);

        Mp3Info m = readMp3Info(String(mp3File));
        EXPECT_EQ(m.skipped, 0);
        EXPECT_EQ(m.version, c.mpegVersion);
        EXPECT_EQ(m.layer, 3);
        EXPECT_EQ(m.sampleRate, c.rate);
        EXPECT_EQ(m.channels, c.channels);

        // The tag's own header says how long it is.
        const std::string tagged = readFile(taggedFile);
        ASSERT_EQ(tagged.substr(0, 3), "ID3");
        // 10 bytes of tag header plus the length at 7 bits per byte. The masks also remove the
        // sign extension of a negative char.
        long long tagSize = 10 + ((tagged[6] & 0x7F) << 21 | (tagged[7] & 0x7F) << 14 | (tagged[8] & 0x7F) << 7 |
                                  (tagged[9] & 0x7F));
        Mp3Info t = readMp3Info(String(taggedFile));
        EXPECT_EQ(t.skipped, tagSize);
        EXPECT_EQ(t.sampleRate, c.rate);
        EXPECT_EQ(t.channels, c.channels);

        OggInfo o = readOggInfo(String(oggFile));
        EXPECT_EQ(o.channels, c.channels);
        EXPECT_EQ(o.sampleRate, c.rate);
        // The granule counts samples per channel, so the channel count does not enter: 132300 at
        // 44.1 kHz, even in stereo.
        EXPECT_EQ(o.granule, 3LL * c.rate);
        EXPECT_EQ(o.playingSeconds(), 3);
    }
}

}  // namespace
