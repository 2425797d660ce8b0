/*
 * Runs the audio converters on tones made by real encoders and on crafted broken sources, then
 * checks the audio or the error that comes out. Source bytes are announced with addInput and
 * drained into a TrackFile, first as input arrives and once more after endInput; the conversion
 * test writes the WAV header last of all. The broken sources are followed by extra bytes in the
 * same stream, so those tests also see that a refused source is read exactly to its end.
 */
#include <cmath>
#include <cstdlib>
#include <string>

#include "audio/AudioConverters.h"
#include "audio/AudioHeaders.h"
#include "unit/audio/AudioTestSupport.h"

using namespace audiotest;

namespace {

class AudioConversionTest : public AudioTest {
protected:
    // A three-second tone made by sox, encoded as the track type asks.
    std::string fixture(const std::string& type, int rate, int channels)
    {
        const std::string wav = dir.file("tone.wav");
        // EXPECT and not ASSERT here and below: a fatal assertion returns without a value, which
        // does not compile in a function that returns a string.
        EXPECT_EQ(runTool({"sox", "-n", "-r", std::to_string(rate), "-c", std::to_string(channels), "-b", "16", wav,
                           "synth", "3", "sine", "440"}),
                  0);
        if (type == "wav")
            return wav;
        const std::string encoded = dir.file("tone." + type);
        if (type == "mp3")
            EXPECT_EQ(runTool({"lame", "--quiet", wav, encoded}), 0);
        else
            EXPECT_EQ(runTool({"oggenc", "-Q", "-o", encoded, wav}), 0);
        return encoded;
    }

    // Uploads a file in rounds of chunk bytes, as "putTrack" and its continuations do.
    void convert(AudioToWAV& converter, const std::string& source, size_t chunk, TrackFile& track)
    {
        Sys::File in = Sys::fopen(source.c_str(), "rb");
        converter.setInput(in.get());
        long long size = static_cast<long long>(readFile(source).size());
        // With chunk 777 a source of 2000 bytes goes in as rounds of 777, 777 and 446.
        for (long long sent = 0; sent < size; sent += static_cast<long long>(chunk)) {
            converter.addInput(std::min<long long>(static_cast<long long>(chunk), size - sent));
            track.store(converter);
        }
        // The drains in the loop cannot get what is held back until the end of input is known, so
        // one more follows here. The stream must stay open until then, because the converter was
        // given only its raw pointer.
        converter.endInput();
        track.store(converter);
    }

    // Duration as sox reads the finished track: a second opinion on its header.
    double soxDuration(const std::string& path)
    {
        Process p{String("sox")};
        for (const char* arg : {"--i", "-D"})
            p.addArg(String(arg));
        p.addArg(String(path));
        p.start();
        const char* line = p.readLine(30);
        // No line gives -1, which lies outside every tolerance around 3.0, so the caller's check
        // fails and no null pointer is parsed.
        double seconds = line != nullptr ? std::atof(line) : -1;
        EXPECT_EQ(p.getResult(), 0);
        return seconds;
    }
};

struct ConversionCase {
    const char* name;
    const char* type;
    int rate, channels;
    // Bytes per round. 777 is not a multiple of the 4-byte stereo frame, so its rounds end in the
    // middle of frames.
    size_t chunk;
    double tolerance;  // seconds; MP3 frames and the resampler add a little
};

TEST_F(AudioConversionTest, TracksBecomeCDAudioOfTheSourceLength)
{
    const ConversionCase cases[] = {
        {"wav 44.1 kHz stereo", "wav", 44100, 2, 16384, 0.001},
        {"wav 22.05 kHz mono", "wav", 22050, 1, 16384, 0.001},
        {"wav 48 kHz stereo, small rounds", "wav", 48000, 2, 777, 0.001},
        {"mp3 44.1 kHz stereo", "mp3", 44100, 2, 16384, 0.1},
        {"mp3 22.05 kHz mono, small rounds", "mp3", 22050, 1, 1000, 0.1},
        {"ogg 44.1 kHz stereo", "ogg", 44100, 2, 16384, 0.001},
        {"ogg 22.05 kHz mono", "ogg", 22050, 1, 16384, 0.001},
        {"ogg 48 kHz stereo, small rounds", "ogg", 48000, 2, 500, 0.001},
    };
    for (const ConversionCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string source = fixture(c.type, c.rate, c.channels);
        const std::string trackPath = dir.file("track001.wav");
        {
            // The inner block ends the track's life before the file is read back: the pieces go
            // through a stdio buffer, while readFile and sox open the path on their own. Opening
            // with "w+b" also empties what the previous case left under this name.
            TrackFile track(trackPath);
            std::unique_ptr<AudioToWAV> converter = newAudioConverter(String(c.type));
            convert(*converter, source, c.chunk, track);
            EXPECT_EQ(converter->state(), 3);
            ASSERT_TRUE(converter->writeHeader(track.get()));
        }
        const std::string content = readFile(trackPath);
        WavInfo info = readWavInfo(String(trackPath));
        EXPECT_TRUE(info.isCDFormat());
        // 44100 frames of 2 channels with 2 bytes each, whatever rate and channel count the source
        // had.
        EXPECT_EQ(info.byteRate, 176400);
        EXPECT_EQ(info.blockAlign, 4);
        EXPECT_EQ(info.dataSize, static_cast<long long>(content.size()) - 44);
        // Three seconds are 529200 bytes. A tolerance of 0.001 s allows about 176 bytes, or 44
        // frames, either way.
        EXPECT_NEAR(static_cast<double>(info.dataSize) / 176400, 3.0, c.tolerance);
        EXPECT_NEAR(soxDuration(trackPath), 3.0, c.tolerance);
        // A tone, not silence, in both channels.
        int loudLeft = 0, loudRight = 0;
        // Looks at the second second only, 44100 frames after the 44-byte header and one second of
        // audio, which keeps clear of effects at the start and end of the tone. The bound on the
        // content size keeps a short track from being read past its end.
        for (size_t i = 44 + 176400; i + 4 <= content.size() && i < 44 + 2 * 176400; i += 4) {
            // Joins two little-endian bytes. Without the casts to unsigned char a low byte such as
            // 0xF0 would be sign-extended where char is signed and overwrite the high byte.
            auto sample = [&](size_t at) {
                return static_cast<int16_t>(static_cast<unsigned char>(content[at]) |
                                            static_cast<unsigned char>(content[at + 1]) << 8);
            };
            loudLeft += std::abs(sample(i)) > 8000;
            loudRight += std::abs(sample(i + 2)) > 8000;
        }
        // A full-scale sine is above 8000 for about 84 percent of the time, some 37000 of the
        // 44100 frames, so 10000 leaves a wide margin.
        EXPECT_GT(loudLeft, 10000);
        EXPECT_GT(loudRight, 10000);
    }
}

struct GarbageCase {
    const char* name;
    const char* type;
    size_t size;
    const char* message;
};

TEST_F(AudioConversionTest, GarbageGetsAnError)
{
    // Text is refused by its head before any decoder sees it, except a long MP3, whose
    // frame header could come later: it outlasts the decoder's patience. Either way
    // the rest of the source is read and dropped.
    const GarbageCase cases[] = {
        {"short mp3", "mp3", 3000, "is not a MP3"},
        {"short ogg", "ogg", 3000, "no Vorbis identification header"},
        {"short wav", "wav", 3000, "is not a WAV"},
        {"long mp3", "mp3", 1 << 20, "unexpected end of converter"},
        {"long ogg", "ogg", 1 << 20, "no Vorbis identification header"},
        {"long wav", "wav", 1 << 20, "is not a WAV"},
    };
    std::string text;
    // Each line has 30 bytes, so the 3000-byte cases get 100 whole lines. The text is plain ASCII
    // and holds no 0xFF byte that could start an MP3 frame.
    while (text.size() < (1 << 20))
        text += "This is a letter, not a song.\n";
    for (const GarbageCase& c : cases) {
        SCOPED_TRACE(c.name);
        Source source(dir, text.substr(0, c.size), "NEXT");
        TrackFile track(dir.file("track.wav"));
        std::unique_ptr<AudioToWAV> converter = newAudioConverter(String(c.type));
        converter->setInput(source.get());
        converter->addInput(static_cast<long long>(c.size));
        // The error may come from either drain. When the first one throws, the endInput in here is
        // skipped, which is why it is called again below.
        std::string message = messageOf([&] {
            track.store(*converter);
            converter->endInput();
            track.store(*converter);
        });
        EXPECT_EQ(message, c.message);
        EXPECT_EQ(source.rest(), "NEXT");
        EXPECT_TRUE(converter->producedNoAudio());
        converter->endInput();
        // Once the error has been reported, a further drain must give no pieces and must not throw
        // again.
        EXPECT_EQ(track.store(*converter), std::vector<int>{});
    }
}

// A RIFF WAVE head: a format chunk (after a LIST chunk when listFirst), then the
// data chunk and its bytes.
std::string wavHead(int format, int channels, int rate, bool listFirst, size_t data)
{
    std::string fmt = "fmt " + le32(16) + le16(format) + le16(channels) + le32(rate) + le32(rate * channels * 2) +
                      le16(channels * 2) + le16(16);
    // The LIST chunk takes 12 bytes and moves the format chunk from offset 12 to 24, so the bad
    // rate is found only by walking the chunks.
    std::string list = listFirst ? "LIST" + le32(4) + "INFO" : "";
    // The RIFF size counts from "WAVE" on: without LIST and with 4000 data bytes it is 4 + 24 + 8
    // + 4000 = 4036.
    std::string body = "WAVE" + list + fmt + "data" + le32(static_cast<uint32_t>(data)) + std::string(data, '\x11');
    return "RIFF" + le32(static_cast<uint32_t>(body.size())) + body;
}

// An ID3v2.4 tag of size bytes after its header.
std::string id3Tag(size_t size)
{
    const std::string frame = "TIT2" + std::string(4, '\0') + "\x03";  // never a frame sync
    // The size is stored with 7 bits per byte, the top bit clear: 300 becomes 0, 0, 2, 44, as 2 *
    // 128 + 44 = 300.
    std::string tag = "ID3" + bytes({4, 0, 0, static_cast<int>(size >> 21 & 0x7F), static_cast<int>(size >> 14 & 0x7F),
                                     static_cast<int>(size >> 7 & 0x7F), static_cast<int>(size & 0x7F)});
    return tag + (frame + std::string(size, 'a')).substr(0, size);
}

struct HeadCase {
    const char* name;
    const char* type;
    std::string source;
    const char* message;  // nullptr: converted
};

TEST_F(AudioConversionTest, HeadsThatCannotBeDecodedAreRefusedBeforeTheDecoder)
{
    const std::string tone = fixture("wav", 44100, 2);
    // readWavInfo refuses floating point, but the converter has to let it through, since sox can
    // decode it.
    const std::string floatTone = dir.file("float.wav");
    ASSERT_EQ(runTool({"sox", tone, "-e", "floating-point", "-b", "32", floatTone}), 0);
    const std::string taggedMp3 = dir.file("tagged.mp3");
    ASSERT_EQ(runTool({"lame", "--quiet", "--add-id3v2", "--tt", "A title", tone, taggedMp3}), 0);
    // The sources are read into memory in list order, so it does no harm that later fixture calls
    // write tone.wav again. In the vorbis version case, "OggS" and 24 zero bytes stand for the
    // 27-byte page header and one lacing byte.
    const HeadCase cases[] = {
        {"wav rate 0", "wav", wavHead(1, 2, 0, false, 4000), "has an invalid format"},
        {"wav channels 0", "wav", wavHead(1, 0, 44100, false, 4000), "has an invalid format"},
        {"wav rate 0 after a LIST chunk", "wav", wavHead(1, 2, 0, true, 100000), "has an invalid format"},
        {"wav shorter than its head", "wav", "RIFF" + le32(4) + "WAVE", "is not a WAV"},
        {"mp3 of an ID3 tag only", "mp3", id3Tag(300), "is not a MP3"},
        {"mp3 of a tag longer than the head read", "mp3", id3Tag(200000), "is not a MP3"},
        {"ogg of junk", "ogg", "OggS" + std::string(3000, '\x07'), "no Vorbis identification header"},
        {"ogg of an unknown vorbis version", "ogg",
         "OggS" + std::string(24, '\0') + "\x01vorbis" + le32(1) + std::string(100, '\0'), "unknown vorbis_version 1"},
        {"wav", "wav", readFile(tone), nullptr},
        {"float wav, left to the decoder", "wav", readFile(floatTone), nullptr},
        {"mp3", "mp3", readFile(fixture("mp3", 44100, 2)), nullptr},
        {"mp3 with an ID3 tag", "mp3", readFile(taggedMp3), nullptr},
        {"ogg", "ogg", readFile(fixture("ogg", 44100, 2)), nullptr},
    };
    for (const HeadCase& c : cases) {
        SCOPED_TRACE(c.name);
        Source source(dir, c.source, "NEXT");
        TrackFile track(dir.file("track.wav"));
        // Declared after source and track, so it is destroyed before the stream it points to.
        std::unique_ptr<AudioToWAV> converter = newAudioConverter(String(c.type));
        converter->setInput(source.get());
        converter->addInput(static_cast<long long>(c.source.size()));
        std::vector<int> pieces;
        std::string message = messageOf([&] {
            pieces = track.store(*converter);
            converter->endInput();
            auto rest = track.store(*converter);
            pieces.insert(pieces.end(), rest.begin(), rest.end());
        });
        EXPECT_EQ(source.rest(), "NEXT");
        if (c.message != nullptr) {
            EXPECT_EQ(message, c.message);
            EXPECT_TRUE(pieces.empty());
        } else {
            EXPECT_EQ(message, "");
            EXPECT_GT(converter->total(), 176400);  // more than a second of audio
        }
    }
}

}  // namespace
