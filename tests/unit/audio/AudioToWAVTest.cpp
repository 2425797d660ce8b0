/*
 * Runs the audio converter against real child processes as decoders, mostly cat, so that the bytes
 * of a track can be compared with the bytes fed in. Each test announces input with addInput, takes
 * the finished pieces with a TrackFile and calls endInput, after which the remainder comes out. A
 * track begins with zero bytes in place of its header until writeHeader fills them in. The later
 * tests break this sequence on purpose: decoders that quit or hang, input that is too short, and
 * storing that stops early.
 */
#include <chrono>
#include <string>
#include <thread>

#include "audio/AudioConverters.h"
#include "audio/AudioHeaders.h"
#include "io/BufferedInputStream.h"
#include "lang/Log.h"
#include "lang/LogSettings.h"
#include "unit/audio/AudioTestSupport.h"

using namespace audiotest;

namespace {

class AudioToWAVTest : public AudioTest {
protected:
    // The 44 zero bytes a track starts with, expected wherever a test has not called writeHeader.
    std::string placeholder() const { return std::string(AudioToWAV::headerSize, '\0'); }
    std::string headerFor(uint32_t dataSize) const
    {
        auto h = AudioToWAV::header(dataSize);
        return std::string(reinterpret_cast<const char*>(h.data()), h.size());
    }
};

TEST_F(AudioToWAVTest, HeaderBytes)
{
    // The RIFF size counts everything after its own field: 10000 sample bytes plus 44 - 8 = 36
    // header bytes. A frame is 2 channels of 16 bits, so 4 bytes, and 44100 frames make 176400
    // bytes per second.
    const std::string expected = "RIFF" + le32(10036) + "WAVE" + "fmt " + le32(16) + le16(1) + le16(2) +
                                 le32(44100) + le32(176400) + le16(4) + le16(16) + "data" + le32(10000);
    EXPECT_EQ(headerFor(10000), expected);
}

TEST_F(AudioToWAVTest, PiecesOfOneAnnouncedSource)
{
    // The identity decoder makes the track the source itself, so every byte shows.
    const std::string data = noise(10000);
    // NEXT lies directly behind the track in the source. It must still be there afterwards,
    // because the converter may take only the bytes that were announced.
    Source source(dir, data, "NEXT");
    TrackFile track(dir.file("track001.wav"));
    AudioToWAV converter(stages({"cat"}));
    converter.setInput(source.get());
    converter.addInput(10000);
    std::vector<int> pieces = track.store(converter);
    converter.endInput();
    std::vector<int> last = track.store(converter);
    pieces.insert(pieces.end(), last.begin(), last.end());
    // The placeholder counts as output: 44 + 10000 = 10044 = 4096 + 4096 + 1852. The short piece
    // must come last, so a partly filled one is held back until the input has ended.
    EXPECT_EQ(pieces, (std::vector<int>{4096, 4096, 1852}));
    EXPECT_EQ(converter.state(), 3);
    EXPECT_EQ(converter.total(), 10000);
    EXPECT_EQ(source.rest(), "NEXT");
    EXPECT_EQ(track.content(), placeholder() + data);

    // The header replaces the placeholder in place, so the samples behind it must not move.
    ASSERT_TRUE(converter.writeHeader(track.get()));
    EXPECT_EQ(track.content(), headerFor(10000) + data);
    const char* piece = nullptr;
    EXPECT_EQ(converter.nextPiece(piece), 0);
}

struct FeedCase {
    const char* name;
    std::vector<std::string> decoder;
    size_t size;
    std::vector<long long> rounds;  // announced per round, repeated until the size is reached
};

TEST_F(AudioToWAVTest, FeedingInRounds)
{
    // Large sources fill every pipe at once: the decoder's input, its output and (tee)
    // its standard error. The pump must never wait on one while another is full.
    const FeedCase cases[] = {
        {"many small rounds", {"cat"}, 300000, {1, 7, 100, 4095, 4096, 4097, 13}},
        {"one large round", {"cat"}, 3000000, {3000000}},
        {"decoder flooding its messages", {"tee", "/dev/stderr"}, 3000000, {65536, 1000}},
    };
    for (const FeedCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string data = noise(c.size, 3);
        Source source(dir, data);
        TrackFile track(dir.file("track.wav"));
        AudioToWAV converter(stages(c.decoder));
        converter.setInput(source.get());
        size_t announced = 0;
        for (size_t round = 0; announced < c.size; ++round) {
            // The last round is cut to what is left, so the sum announced is exactly the size. In
            // the first case 24 full cycles of 12409 bytes and the rounds 1, 7 and 100 leave 2076
            // bytes, which replace the 4095 due next. The subtraction cannot wrap, since the loop
            // runs only while announced is below the size.
            long long n = std::min<long long>(c.rounds[round % c.rounds.size()], c.size - announced);
            converter.addInput(n);
            announced += static_cast<size_t>(n);
            track.store(converter);
        }
        converter.endInput();
        track.store(converter);
        ASSERT_TRUE(converter.writeHeader(track.get()));
        // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of noise.
        EXPECT_TRUE(track.content() == headerFor(static_cast<uint32_t>(c.size)) + data);
        EXPECT_EQ(converter.sourceBytes(), static_cast<long long>(c.size));
    }
}

TEST_F(AudioToWAVTest, ReadsFromTheConnectionStream)
{
    const std::string data = noise(50000, 5);
    Sys::Pipe pipe = Sys::pipe();
    // Writing to a pipe can block until somebody reads, so the client needs a thread of its own.
    // It uses pipe and data by reference and must be joined before they go away.
    std::thread client([&] { Sys::writeAll(pipe.writeEnd.get(), data.data(), data.size()); });
    BufferedInputStream input(pipe.readEnd.get());
    TrackFile track(dir.file("track.wav"));
    AudioToWAV converter(stages({"cat"}));
    converter.setInput(input);
    // The two announcements add up to the 50000 bytes sent. Bytes the stream has already buffered
    // beyond the first 20000 must reach the second round.
    converter.addInput(20000);
    track.store(converter);
    converter.addInput(30000);
    track.store(converter);
    converter.endInput();
    track.store(converter);
    client.join();
    EXPECT_TRUE(track.content() == placeholder() + data);
}

struct EarlyEndCase {
    const char* name;
    std::vector<std::string> decoder;
};

TEST_F(AudioToWAVTest, DecoderEndingBeforeItsInput)
{
    // More than the pipes hold, so the decoder must be gone before it has it all;
    // the rest is read from the input anyway, so that the next command is in step.
    const EarlyEndCase cases[] = {
        {"exits at once", {"true"}},
        {"exits after a little output", {"head", "-c", "1000"}},
        {"cannot be executed", {"/nonexistent/decoder"}},
    };
    for (const EarlyEndCase& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t size = 1 << 20;
        Source source(dir, noise(size), "NEXT");
        TrackFile track(dir.file("track.wav"));
        AudioToWAV converter(stages(c.decoder));
        converter.setInput(source.get());
        converter.addInput(static_cast<long long>(size));
        // The error may come only after the announced input has been consumed; otherwise the next
        // check would find noise in front of NEXT.
        EXPECT_EQ(messageOf([&] { track.store(converter); }), "unexpected end of converter");
        EXPECT_EQ(source.rest(), "NEXT");
        // Afterwards the converter has nothing more, also for input announced later.
        EXPECT_EQ(track.store(converter), std::vector<int>{});
        converter.addInput(10);
        EXPECT_EQ(messageOf([&] { track.store(converter); }), "unexpected end of converter");
        converter.endInput();
        EXPECT_EQ(track.store(converter), std::vector<int>{});
    }
}

TEST_F(AudioToWAVTest, InputEndingBeforeTheAnnouncedSize)
{
    Source source(dir, noise(100));
    TrackFile track(dir.file("track.wav"));
    AudioToWAV converter(stages({"cat"}));
    converter.setInput(source.get());
    converter.addInput(5000);
    EXPECT_EQ(messageOf([&] { track.store(converter); }), "unexpected end of inStream");
    converter.endInput();
    // The failed read does not discard what had arrived: 44 placeholder bytes and 100 samples come
    // out once the input is ended. The header must then say 100, not the 5000 announced.
    EXPECT_EQ(track.store(converter), std::vector<int>{144});
    ASSERT_TRUE(converter.writeHeader(track.get()));
    EXPECT_EQ(readWavInfo(String(dir.file("track.wav"))).dataSize, 100);
}

TEST_F(AudioToWAVTest, TrackCutShortKeepsAMatchingHeader)
{
    // Storing stops after two pieces (the session's size limit, say); the rest is
    // taken and dropped. The header describes the two pieces.
    Source source(dir, noise(20000));
    TrackFile track(dir.file("track.wav"));
    AudioToWAV converter(stages({"cat"}));
    converter.setInput(source.get());
    converter.addInput(20000);
    converter.endInput();
    // Takes the pieces by hand, because track.store would go on to the end of the output.
    for (int stored = 0; stored < 2;) {
        const char* data = nullptr;
        int n = converter.nextPiece(data);
        ASSERT_GT(n, 0);
        std::fwrite(data, 1, static_cast<size_t>(n), track.get());
        ++stored;
    }
    // With false the remaining pieces are taken from the converter but not written to the file.
    track.store(converter, false);
    // The total includes the dropped samples, so it cannot serve as the size in the header. That
    // has to be what the file holds: 8192 - 44 = 8148.
    EXPECT_EQ(converter.total(), 20000);
    ASSERT_TRUE(converter.writeHeader(track.get()));
    const std::string content = track.content();
    ASSERT_EQ(content.size(), 8192u);
    EXPECT_EQ(content.substr(0, 44), headerFor(8192 - 44));
}

TEST_F(AudioToWAVTest, DecoderMessagesAreLogged)
{
    LogSettings settings;
    settings.logLevel = 5;
    // The log is given a pointer to a local object, so it has to be reset to nullptr before this
    // test returns.
    Log::get().setSettings(&settings);
    Log::get().openFile(String(dir.file("log")));
    {
        Source source(dir, "first message\nsecond message\n");
        TrackFile track(dir.file("track.wav"));
        AudioToWAV converter(stages({"tee", "/dev/stderr"}));
        converter.setInput(source.get());
        // Both lines with their newlines: 14 + 15 bytes.
        converter.addInput(29);
        converter.endInput();
        track.store(converter);
    }
    Log::get().close();
    Log::get().setSettings(nullptr);
    const std::string log = readFile(dir.file("log"));
    // The leading space and the newline show that each message got a log line of its own, behind
    // some prefix.
    EXPECT_NE(log.find(" first message\n"), std::string::npos) << log;
    EXPECT_NE(log.find(" second message\n"), std::string::npos) << log;
}

TEST_F(AudioToWAVTest, DestructionEndsADecoderThatHangs)
{
    const auto start = std::chrono::steady_clock::now();
    {
        AudioToWAV converter(stages({"sleep", "600"}));
        // Declared after the converter and therefore destroyed before it: the converter's
        // destructor runs when its input is already gone.
        Source source(dir, "abc");
        converter.setInput(source.get());
        converter.addInput(3);
        TrackFile track(dir.file("track.wav"));
        // The decoder writes nothing and the input has not ended, so the 44 placeholder bytes do
        // not make a piece yet. The call must return instead of waiting for the sleep.
        EXPECT_EQ(track.store(converter), std::vector<int>{});
    }
    // Far below the 600 seconds of the sleep, with ample room for a slow machine.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
}

TEST_F(AudioToWAVTest, UnknownTrackType)
{
    EXPECT_EQ(messageOf([] { newAudioConverter(String("dir")); }), "no converter for dir");
}

}  // namespace
