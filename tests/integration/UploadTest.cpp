// Uploads into the real daemon over TCP: files and their limits, listings, audio
// tracks through the real decoders, and clients that go away in the middle.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "support/DaemonProcess.h"
#include "support/Noise.h"
#include "support/ProtocolClient.h"
#include "support/WaitFor.h"

namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

// The stored hash of the password "secret".
const std::string secretHash = "H7ZPWCv/2V6";

// The size named in the line must equal the length of data: with fewer bytes the daemon would wait
// for more, and with extra ones it would read the rest as commands.
Lines upload(ProtocolClient& client, const std::string& line, const std::string& data)
{
    client.send(line + "\n" + data);
    return client.readReply();
}

// Returns the program's exit status, 127 if it cannot be executed and -1 if a signal ended it. The
// child leaves with _exit() so that it does not flush output buffers copied from the test process.
int run(const std::vector<std::string>& args)
{
    pid_t pid = ::fork();
    if (pid == 0) {
        std::vector<char*> argv;
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Reads n bytes, at most 4, as a little-endian number, starting with the highest: 44 AC 00 00
// gives 0xAC44 = 44100. The cast to unsigned char stops bytes from 0x80 up from being
// sign-extended. The caller must make sure that at + n lies within the string.
uint32_t le(const std::string& s, size_t at, int n)
{
    uint32_t v = 0;
    for (int i = n - 1; i >= 0; --i)
        v = (v << 8) | static_cast<unsigned char>(s[at + static_cast<size_t>(i)]);
    return v;
}

// Only wraps the configuration lines; the accounts file itself is written by start().
DaemonProcess::Options withAccounts(std::vector<std::string> config = {})
{
    DaemonProcess::Options options;
    options.config = std::move(config);
    return options;
}

class UploadTest : public ::testing::Test {
protected:
    // Must run before anything else in a test, since daemon is null until then. The accounts file
    // can only follow the construction, because its folder is reached through the daemon object;
    // login() comes after both.
    void start(std::vector<std::string> config = {})
    {
        daemon = std::make_unique<DaemonProcess>(withAccounts(std::move(config)));
        daemon->dir().write("etc/accounts", "bob:" + secretHash + ":bob@example.org\n", 0600);
    }
    // Uses EXPECT rather than ASSERT because an ASSERT returns without a value, which a function
    // returning a client cannot do.
    ProtocolClient login()
    {
        ProtocolClient client = daemon->connect();
        EXPECT_EQ(client.greeting().back(), "OK connected");
        EXPECT_EQ(client.command("setProtocol 4"), Lines{"OK "});
        EXPECT_EQ(client.command("login bob secret"), Lines{"OK LOGIN completed"});
        return client;
    }
    // The folder name joins user and session: "newSession files" by bob gives "bob-files".
    fs::path sessionDir(const std::string& name) const { return fs::path(daemon->spoolDir()) / name; }

    std::unique_ptr<DaemonProcess> daemon;
};

TEST_F(UploadTest, FilesCountKilobytesAndTheSessionLimitKeepsTheConnectionInStep)
{
    start({"maxMBytesPerSession = 1"});
    ProtocolClient client = login();
    EXPECT_EQ(client.command("newSession files"), Lines{"OK "});
    EXPECT_EQ(upload(client, "putFile empty 0 644 0", ""), Lines{"OK file stored"});
    EXPECT_EQ(upload(client, "putFile three 3000 644 0", noise(3000, 5)), Lines{"OK file stored"});
    EXPECT_EQ(client.command("putFileStart two"), Lines{"OK file created"});
    EXPECT_EQ(upload(client, "putFileContinue 1500", noise(1500, 5)), Lines{"OK file continued"});
    EXPECT_EQ(upload(client, "putFileContinue 1500", noise(1500, 5)), Lines{"OK file continued"});
    EXPECT_EQ(client.command("putFileEnd 644 1000000000"), Lines{"OK file closed"});
    // 1013760 is 990 x 1024, so this file fills exactly 990 kilobytes.
    EXPECT_EQ(upload(client, "putFile fill 1013760 644 0", noise(1013760, 5)), Lines{"OK file stored"});
    // 7 + 990 kilobytes are stored: 30 000 more bytes would pass 1024.
    EXPECT_EQ(upload(client, "putFile over 30000 644 0", std::string(30000, '\n')), Lines{"ERR session to big (over not stored)"});
    EXPECT_EQ(client.command("noop"), Lines{"OK "});
    EXPECT_EQ(client.command("closeSession"), Lines{"OK "});
    // The refused file is not stored: it neither counts nor stays.
    EXPECT_EQ(client.command("getSessionInfo files"), (Lines{"HINT files 4", "HINT tracks 1", "OK "}));
    // A reply whose lines are ready together comes in one write, so in one read.
    client.sendLine("getSessionInfo files");
    // Waits for the first bytes with a limit, so that a missing reply fails here instead of
    // blocking recv().
    pollfd ready{client.fd(), POLLIN, 0};
    ASSERT_EQ(::poll(&ready, 1, 10000), 1);
    char bytes[4096];
    const ssize_t got = ::recv(client.fd(), bytes, sizeof bytes, 0);
    // A failed recv() gives -1, which must not become a string length; it is compared as an empty
    // string instead.
    EXPECT_EQ(std::string(bytes, got > 0 ? static_cast<size_t>(got) : 0), "HINT files 4\nHINT tracks 1\nOK \n");
    fs::path dir = sessionDir("bob-files");
    EXPECT_EQ(daemon->dir().read("spool/bob-files/Zorvel.info"), "sizeInKBytes=997\nfiles=4\ntracks=1\n");
    EXPECT_EQ(fs::file_size(dir / "track001" / "empty"), 0u);
    EXPECT_EQ(fs::file_size(dir / "track001" / "two"), 3000u);
    EXPECT_FALSE(fs::exists(dir / "track001" / "over"));
}

// A client that sends many upload commands at once, each with its data, and reads
// the replies afterwards: one reply per command, in order, a refused one among
// them, and the command after them answered too.
TEST_F(UploadTest, UploadsSentWithoutWaitingAreAnsweredInOrder)
{
    // The 300 small files of 1000 bytes stay well below the limit of 1 MB, while the one of
    // 2000000 bytes exceeds it by itself.
    start({"maxMBytesPerSession = 1"});
    ProtocolClient client = login();
    EXPECT_EQ(client.command("newSession pipe"), Lines{"OK "});
    std::string stream = "mkdir d 755 1000000000\n";
    Lines expected{"OK directory created"};
    for (int i = 0; i < 300; ++i) {
        // The large file goes in halfway, so that 150 more uploads depend on its data being
        // skipped to the exact byte.
        if (i == 150) {
            stream += "putFile d/big 2000000 644 0\n" + std::string(2000000, 'B');
            expected.push_back("ERR session to big (d/big not stored)");
        }
        // Blocks of ten alternate between the top folder and d: 0 to 9 give top0 to top9, 10 to 19
        // give d/f10 to d/f19, and 299 gives d/f299, as 29 is odd.
        std::string name = (i / 10 % 2 ? "d/f" : "top") + std::to_string(i);
        stream += "putFile " + name + " 1000 644 1000000000\n" + noise(1000, i);
        expected.push_back("OK file stored");
    }
    stream += "noop\n";
    expected.push_back("OK ");
    client.send(stream);
    Lines replies;
    // An empty reply would leave the count unchanged, so the ASSERT is what ends this loop when no
    // more replies come.
    while (replies.size() < expected.size()) {
        Lines reply = client.readReply();
        ASSERT_FALSE(reply.empty());
        replies.insert(replies.end(), reply.begin(), reply.end());
    }
    EXPECT_EQ(replies, expected);
    EXPECT_EQ(client.command("closeSession"), Lines{"OK "});
    EXPECT_EQ(client.command("getSessionInfo pipe"), (Lines{"HINT files 300", "HINT tracks 1", "OK "}));
    fs::path track = sessionDir("bob-pipe") / "track001";
    EXPECT_EQ(daemon->dir().read("spool/bob-pipe/track001/top0"), noise(1000, 0));
    EXPECT_EQ(daemon->dir().read("spool/bob-pipe/track001/d/f299"), noise(1000, 299));
    EXPECT_FALSE(fs::exists(track / "d" / "big"));
    EXPECT_FALSE(fs::exists(sessionDir("bob-pipe") / "Zorvel.partial"));
}

TEST_F(UploadTest, ListShowsPlayingTimesAndEncodedNames)
{
    start();
    // Only these four bytes are not zero, so the playing time has to come from them and the file
    // size: 250 x 16000 = 4000000 bytes at 16000 bytes a second are the 250 seconds in the
    // listing.
    std::string frames = std::string("\xFF\xFB\x90\x64", 4);
    frames.resize(250 * 16000, '\0');
    daemon->dir().write("export/song.mp3", frames);
    // The literal is split before the e, since that is a hex digit and would be read as part of
    // \x9F. The name is UTF-8 on disk and listed as percent-encoded Latin-1: C3 BC becomes %FC and
    // C3 9F becomes %DF.
    daemon->dir().write("export/Gr\xC3\xBC\xC3\x9F" "e", "");
    ProtocolClient client = daemon->connect();
    Lines lines = client.command("list .");
    // The order of directory entries is not fixed. Sorting keeps the closing OK line last, because
    // "HINT" sorts before it.
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, (Lines{"HINT f 0 Gr%FC%DFe", "HINT f 4000000 song.mp3 MP3 250", "OK list done"}));
}

// A file cut off by its client leaves nothing that counts as stored; what was stored
// before stays.
TEST_F(UploadTest, AClientThatGoesAwayInAFileLeavesNothingOfIt)
{
    start();
    {
        ProtocolClient client = login();
        EXPECT_EQ(client.command("newSession keep"), Lines{"OK "});
        EXPECT_EQ(upload(client, "putFile a 3000 644 0", noise(3000, 5)), Lines{"OK file stored"});
        // Promises 100000 bytes, sends 20000 and reads no reply; the client then goes out of scope
        // in the middle of the file.
        client.send("putFile b 100000 644 0\n" + noise(20000, 5));
    }
    // The daemon ends that connection and its session; a new one finds what was stored.
    ProtocolClient client = login();
    // The old session stays active until the daemon notices the lost connection, so openSession is
    // repeated until that error is gone; the try that ends the wait has opened the session.
    ASSERT_TRUE(waitFor([&] { return client.command("openSession keep") != Lines{"ERR The session ID is already active."}; }));
    EXPECT_EQ(client.command("getSessionInfo keep"), (Lines{"HINT files 1", "HINT tracks 1", "OK "}));
    EXPECT_EQ(daemon->dir().read("spool/bob-keep/track001/a"), noise(3000, 5));
    EXPECT_FALSE(fs::exists(sessionDir("bob-keep") / "track001" / "b"));
    EXPECT_FALSE(fs::exists(sessionDir("bob-keep") / "Zorvel.partial"));
    EXPECT_TRUE(daemon->waitForOutput("unexpected end of inStream (b not stored)"));
}

// Each kind of audio upload, sent in several pieces, becomes a CD audio track of
// the length of its source; garbage of each kind is refused without losing step.
TEST_F(UploadTest, AudioUploadsInPiecesBecomeCDAudioTracks)
{
    start({"audioCDSupport = on"});
    const std::string work = daemon->dir().makeDir("fixtures");
    const std::string tone = work + "/tone.wav";
    // The source is mono at 22050 Hz, so the stereo 44100 Hz checked at the end can only come from
    // a conversion.
    ASSERT_EQ(run({"sox", "-n", "-r", "22050", "-c", "1", "-b", "16", tone, "synth", "3", "sine", "440"}), 0);
    ASSERT_EQ(run({"lame", "--quiet", tone, work + "/tone.mp3"}), 0);
    ASSERT_EQ(run({"oggenc", "-Q", "-o", work + "/tone.ogg", tone}), 0);

    struct Kind {
        const char* type;
        std::string source;
        double tolerance;  // seconds; MP3 frames add a little
    } kinds[] = {{"wav", tone, 0.01}, {"mp3", work + "/tone.mp3", 0.1}, {"ogg", work + "/tone.ogg", 0.01}};

    ProtocolClient client = login();
    EXPECT_EQ(client.command("newSession audio"), Lines{"OK "});
    for (const Kind& k : kinds) {
        std::string data = daemon->dir().read("fixtures/" + fs::path(k.source).filename().string());
        ASSERT_GT(data.size(), 3000u) << k.type;
        // Rounding up keeps the number of pieces at three: 4000 bytes give 1334, 1334 and 1332,
        // whereas 4000 / 3 = 1333 would leave a fourth piece of one byte.
        size_t piece = data.size() / 3 + 1;
        for (size_t at = 0; at < data.size(); at += piece) {
            std::string part = data.substr(at, piece);
            // Only the first piece names the type and starts a track; the others extend the same
            // one.
            std::string line = std::string("putTrack ") + (at == 0 ? k.type : "continue") + " " + std::to_string(part.size());
            EXPECT_EQ(upload(client, line, part), Lines{"OK file stored"}) << k.type;
        }
    }
    // The reverse of le() for four bytes, lowest byte first.
    auto le32 = [](uint32_t v) {
        std::string s;
        for (int i = 0; i < 4; ++i)
            s += static_cast<char>(v >> (8 * i));
        return s;
    };
    // A PCM WAV head of the given channels and rate, with a second of data.
    auto wav = [&](uint16_t channels, uint32_t rate) {
        // Only channels and rate vary. The rate times 4 and the block size of 4 stay those of
        // 16-bit stereo, also when channels is 0.
        std::string fmt = "fmt " + le32(16) + std::string("\x01\x00", 2) + std::string(1, static_cast<char>(channels)) +
                          std::string(1, '\0') + le32(rate) + le32(rate * 4) + std::string("\x04\x00\x10\x00", 4);
        // 176400 is one second of CD audio, 44100 x 2 channels x 2 bytes. The 36 counts what
        // follows the first eight bytes apart from the data: 4 for "WAVE", 24 for the fmt chunk
        // and 8 for the data head.
        return "RIFF" + le32(36 + 176400) + "WAVE" + fmt + "data" + le32(176400) + std::string(176400, '\x11');
    };
    // The tag's size field uses seven bits per byte, so 02 00 means 2 x 128 = 256, exactly the
    // bytes that follow. No audio is left after the tag.
    std::string id3Only = std::string("ID3\x04\x00\x00\x00\x00\x02\x00", 10) + std::string(256, 'a');
    // Each reply names track004.wav, since three tracks are stored and a refused one must give its
    // number back; otherwise the next would be track005.wav.
    struct Refused {
        const char* what;
        const char* type;
        std::string data;
        const char* reply;
    } refused[] = {
        // More garbage than the pipes hold, so that the decoder's verdict comes while it is sent.
        {"mp3 noise", "mp3", noise(1000000, 5), "ERR unexpected end of converter (track004.wav not stored)"},
        {"ogg noise", "ogg", noise(1000000, 5), "ERR no Vorbis identification header (track004.wav not stored)"},
        {"wav noise", "wav", noise(1000000, 5), "ERR is not a WAV (track004.wav not stored)"},
        {"wav rate 0", "wav", wav(2, 0), "ERR has an invalid format (track004.wav not stored)"},
        {"wav channels 0", "wav", wav(0, 44100), "ERR has an invalid format (track004.wav not stored)"},
        {"mp3 of an ID3 tag only", "mp3", id3Only, "ERR is not a MP3 (track004.wav not stored)"},
        {"ogg junk page", "ogg", "OggS" + std::string(5000, '\x07'),
         "ERR no Vorbis identification header (track004.wav not stored)"},
    };
    for (const Refused& r : refused) {
        EXPECT_EQ(upload(client, std::string("putTrack ") + r.type + " " + std::to_string(r.data.size()), r.data),
                  Lines{r.reply})
            << r.what;
        EXPECT_FALSE(fs::exists(sessionDir("bob-audio") / "track004.wav")) << r.what;
        // Shows that the rest of the refused data was read and not taken for commands.
        EXPECT_EQ(client.command("noop"), Lines{"OK "}) << r.what;
    }
    EXPECT_EQ(client.command("closeSession"), Lines{"OK "});

    // The garbage tracks are gone and left no gap; the three good ones are CD audio.
    EXPECT_EQ(daemon->dir().read("spool/bob-audio/Zorvel.info").substr(0, 1), "s");
    EXPECT_NE(daemon->dir().read("spool/bob-audio/Zorvel.info").find("tracks=3\n"), std::string::npos);
    for (int n = 1; n <= 3; ++n) {
        std::string name = "track00" + std::to_string(n) + ".wav";
        std::string track = daemon->dir().read("spool/bob-audio/" + name);
        // An ASSERT, because le() below does not check its offsets and the subtraction of 44 needs
        // at least that many bytes.
        ASSERT_GT(track.size(), 44u) << name;
        EXPECT_EQ(track.substr(0, 4), "RIFF") << name;
        EXPECT_EQ(track.substr(8, 8), "WAVEfmt ") << name;
        EXPECT_EQ(le(track, 22, 2), 2u) << name;
        EXPECT_EQ(le(track, 24, 4), 44100u) << name;
        EXPECT_EQ(le(track, 34, 2), 16u) << name;
        uint32_t dataSize = le(track, 40, 4);
        // The size in the head must match the real file, although the track arrived in pieces and
        // its length was not known at the start.
        EXPECT_EQ(dataSize, track.size() - 44) << name;
        EXPECT_EQ(le(track, 4, 4), dataSize + 36) << name;
        // Three seconds are 529200 bytes, and a tolerance of 0.01 allows 1764 bytes either way.
        // The tracks are numbered in the order of kinds, hence n - 1.
        EXPECT_NEAR(dataSize / 176400.0, 3.0, kinds[n - 1].tolerance) << name;
    }
    EXPECT_FALSE(fs::exists(sessionDir("bob-audio") / "track004.wav"));
}

}  // namespace
