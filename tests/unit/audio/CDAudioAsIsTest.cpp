// A WAV upload that is CD audio already is stored without the decoder: the track
// (bytes, header, pieces counted) must be exactly what the decoder makes of it.
#include <fcntl.h>

#include <string>
#include <vector>

#include "audio/AudioConverters.h"
#include "unit/audio/AudioTestSupport.h"

using namespace audiotest;
using namespace std::string_literals;

namespace {

struct Format {
    int tag = 1, channels = 2, rate = 44100, bits = 16;
    int fmtLength = 16;
};

// A RIFF WAVE file: chunks before the format chunk, the format chunk, chunks before
// the data chunk, the data chunk announcing dataSize bytes (the samples' length when
// negative), its samples, and what follows them.
std::string wavFile(const Format& f, const std::string& samples, long long dataSize = -1,
                    const std::string& beforeFormat = "", const std::string& beforeData = "",
                    const std::string& after = "")
{
    const int align = f.channels * f.bits / 8;
    std::string fmt = le16(f.tag) + le16(f.channels) + le32(f.rate) + le32(f.rate * align) + le16(align) +
                      le16(f.bits) + std::string(f.fmtLength - 16, '\0');
    const uint32_t size = dataSize < 0 ? static_cast<uint32_t>(samples.size()) : static_cast<uint32_t>(dataSize);
    std::string body = "WAVE" + beforeFormat + "fmt " + le32(f.fmtLength) + fmt + beforeData + "data" + le32(size) +
                       samples + after;
    return "RIFF" + le32(static_cast<uint32_t>(body.size())) + body;
}

std::string chunk(const std::string& id, const std::string& content)
{
    return id + le32(static_cast<uint32_t>(content.size())) + content + (content.size() % 2 ? "\0"s : ""s);
}

struct Stored {
    std::string track;  // the file, header written
    std::vector<int> pieces;
    long long total = 0;
    bool asIs = false;
    std::string message;
};

class CDAudioAsIsTest : public AudioTest {
protected:
    // Uploads the file in rounds of round bytes into a track file that the converter
    // writes itself, as a session does; with stopAfter pieces, the next piece is
    // refused as a full session refuses it.
    // The track sox makes of the file, file to file, with the daemon's arguments.
    std::string soxTrack(const std::string& wav)
    {
        const std::string in = dir.write("sox-in.wav", wav), out = dir.file("sox-out.raw");
        EXPECT_EQ(runTool({"sox", "-t", ".wav", in, "-t", ".raw", "-r", "44100", "-b", "16", "-e", "signed-integer", "-c",
                           "2", out}),
                  0);
        const std::string raw = readFile(out);
        const auto h = AudioToWAV::header(static_cast<uint32_t>(raw.size()));
        return std::string(reinterpret_cast<const char*>(h.data()), h.size()) + raw;
    }

    Stored store(const std::string& wav, size_t round, bool asIs, int stopAfter = -1)
    {
        Stored result;
        const std::string path = dir.file(asIs ? "as-is.wav" : "decoded.wav");
        Source source(dir, wav, "NEXT");
        {
            Fd fd = Sys::tryOpen(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_TRUNC, 0666);
            std::unique_ptr<AudioToWAV> converter = newAudioConverter(String("wav"));
            converter->storeCDAudioAsIs(asIs);
            EXPECT_TRUE(converter->writeInto(fd.get()));
            converter->setInput(source.get());
            bool stopped = false;
            auto take = [&] {
                const char* data = nullptr;
                for (int n; !stopped && (n = converter->nextPiece(data)) > 0;) {
                    EXPECT_EQ(data, nullptr);
                    if (static_cast<int>(result.pieces.size()) == stopAfter) {
                        converter->discardUnstored();
                        stopped = true;
                        break;
                    }
                    result.pieces.push_back(n);
                }
                while (stopped && converter->nextPiece(data) > 0) {
                }
            };
            result.message = messageOf([&] {
                for (size_t sent = 0; sent < wav.size(); sent += round) {
                    converter->addInput(static_cast<long long>(std::min(round, wav.size() - sent)));
                    take();
                }
                converter->endInput();
                take();
            });
            Sys::File file = Sys::fopen(path.c_str(), "r+b");
            EXPECT_TRUE(converter->writeHeader(file.get()));
            result.total = converter->total();
            result.asIs = converter->storesAsIs();
        }
        EXPECT_TRUE(source.rest() == "NEXT") << "the source was not read to its end: " << result.message;
        result.track = readFile(path);
        return result;
    }
};

struct AsIsCase {
    const char* name;
    std::string wav;
    bool asIs;
    size_t round = 1 << 20;
    // Bytes follow the data chunk: the decoder stops reading at its end, and whether
    // the bytes after it still went into its pipe depends on timing ("unexpected end
    // of converter" and a cut track when not). Compared with sox file to file only.
    bool after = false;
};

TEST_F(CDAudioAsIsTest, StoredAsItIsOrDecodedTheTrackIsTheDecodersTrack)
{
    const std::string samples = noise(100000, 3);
    const Format cd;
    Format extended = cd;
    extended.fmtLength = 18;
    const AsIsCase cases[] = {
        {"CD format", wavFile(cd, samples), true},
        {"CD format, uploaded in small rounds", wavFile(cd, samples), true, 5000},
        {"CD format, the data chunk after the first round",
         wavFile(cd, samples, -1, "", chunk("LIST", std::string(100, 'i'))), false, 100},
        {"CD format, a format chunk of 18 bytes", wavFile(extended, samples), true},
        {"chunks of odd length before the format and the data", wavFile(cd, samples, -1, chunk("junk", "abc"),
                                                                          chunk("LIST", "INFOISFT" + le32(3) + "ab")),
         true},
        {"a chunk after the data", wavFile(cd, samples, -1, "", "", chunk("LIST", std::string(100, 'x'))), true,
         1 << 20, true},
        {"an odd number of sample bytes", wavFile(cd, samples + "\x01\x02\x03"), true},
        {"a data size larger than the file", wavFile(cd, samples, 0xFFFFFFFF), true},
        {"a data size larger than the file, odd bytes at the end", wavFile(cd, samples + "\x05", 1 << 20), true},
        {"a data size smaller than the samples, more than a pipe holds after them",
         wavFile(cd, samples + noise(100000, 4), 50001), true, 1 << 20, true},
        {"a data size of 0", wavFile(cd, samples, 0), false},
        {"48 kHz", wavFile(Format{1, 2, 48000, 16}, samples), false},
        {"mono", wavFile(Format{1, 1, 44100, 16}, samples), false},
        {"8-bit", wavFile(Format{1, 2, 44100, 8}, samples), false},
        {"data before the format", "RIFF" + le32(0) + "WAVE" + chunk("data", samples) +
                                       chunk("fmt ", wavFile(cd, "").substr(20, 16)),
         false},
    };
    for (const AsIsCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Stored asIs = store(c.wav, c.round, true);
        EXPECT_EQ(asIs.asIs, c.asIs);
        if (c.asIs) {
            EXPECT_EQ(asIs.message, "");
            EXPECT_TRUE(asIs.track == soxTrack(c.wav));
        }
        if (c.after)
            continue;
        const Stored decoded = store(c.wav, c.round, false);
        EXPECT_FALSE(decoded.asIs);
        EXPECT_EQ(asIs.message, decoded.message);
        EXPECT_EQ(asIs.total, decoded.total);
        EXPECT_EQ(asIs.pieces, decoded.pieces);
        // The resampler dithers: two runs of the decoder differ in their samples.
        if (c.asIs)
            EXPECT_TRUE(asIs.track == decoded.track) << asIs.track.size() << " bytes, decoded " << decoded.track.size();
        else
            EXPECT_EQ(asIs.track.size(), decoded.track.size());
    }
}

TEST_F(CDAudioAsIsTest, ARefusedPieceCutsTheTrackAsTheDecodersTrackIsCut)
{
    // A session that is full after six pieces: the track keeps the five stored before.
    const std::string wav = wavFile(Format{}, noise(200000, 5));
    const Stored decoded = store(wav, wav.size(), false, 5);
    const Stored asIs = store(wav, wav.size(), true, 5);
    EXPECT_TRUE(asIs.asIs);
    EXPECT_EQ(asIs.pieces, (std::vector<int>(5, 4096)));
    EXPECT_EQ(asIs.pieces, decoded.pieces);
    EXPECT_EQ(asIs.track.size(), 5u * 4096);
    EXPECT_EQ(asIs.message, decoded.message);
    EXPECT_TRUE(asIs.track == decoded.track);
}

}  // namespace
