/*
 * Checks how a session keeps its counters, names its tracks, runs audio converters and finds
 * tracks again on disk. The first two tests call the static parser and the extension table
 * directly. The others open sessions through a store on a temporary spool folder and compare what
 * the session reports with what lies in its directory. Counters reach Zorvel.info when the session
 * object is destroyed, so the tests close a session by ending a scope before they read that file.
 * The converter factory is shared by all sessions, which is why the fixture clears it after each
 * test.
 */
#include "SpoolFixture.h"

using namespace spooltest;

namespace {

TEST(SessionInfo, LinesAreReadByTheConfigurationRule)
{
    // Expected values are what a fresh Counters holds after parsing. Keys are case-sensitive, the
    // equals sign may be missing ("files 5" gives 5), digits count up to the first other character
    // ("12abc" gives 12), and the last usable value wins. A value without digits leaves the
    // earlier one, negative values give 0, and 99999999999 is capped at 2147483647.
    struct Case {
        const char* text;
        int files, tracks;
        long long kilobytes;
    } cases[] = {
        {"", 0, 0, 0},
        {"sizeInKBytes=12\nfiles=3\ntracks=7\n", 3, 7, 12},
        {"tracks   =   7\n", 0, 7, 0},
        {"  \tsizeInKBytes = 12  \t\n", 0, 0, 12},
        {"# tracks=7\n", 0, 0, 0},
        {"  # tracks=7\n", 0, 0, 0},
        {"tracks=7", 0, 7, 0},
        {"files=3\nfiles=4\n", 4, 0, 0},
        {"files=3\nfiles=abc\n", 3, 0, 0},
        {"tracks=12abc\n", 0, 12, 0},
        {"Files=3\nfile=2\nsize=9\n", 0, 0, 0},
        {"tracks=-2\nsizeInKBytes=-9\n", 0, 0, 0},
        {"sizeInKBytes=99999999999\n", 0, 0, 2147483647},
        {"\n\n=\nfiles 5\n", 5, 0, 0},
    };
    for (const Case& c : cases) {
        Session::Counters counters;
        Session::parseInfo(c.text, counters);
        EXPECT_EQ(counters.files, c.files) << c.text;
        EXPECT_EQ(counters.tracks, c.tracks) << c.text;
        EXPECT_EQ(counters.sizeInKBytes, c.kilobytes) << c.text;
    }
    // A line longer than the line buffer continues as a line of its own.
    Session::Counters counters;
    Session::parseInfo(std::string(1023, ' ') + "tracks=5\n", counters);
    EXPECT_EQ(counters.tracks, 5);
}

TEST(SessionTrack, TypesGiveExtensions)
{
    // The type must match exactly: "ISO" is treated like an unknown type and gets the empty
    // extension, the same as "dir".
    struct Case {
        const char* type;
        const char* extension;
    } cases[] = {{"image", ".iso"}, {"iso", ".iso"}, {"wav", ".wav"}, {"mp3", ".wav"},
                 {"ogg", ".wav"},   {"dir", ""},      {"ISO", ""},      {"anything", ""}};
    for (const Case& c : cases)
        EXPECT_STREQ(Session::trackExtension(c.type), c.extension) << c.type;
}

class SessionTest : public SpoolTest {
protected:
    void TearDown() override
    {
        // A factory left installed would outlive the test that set it, together with its
        // references to that test's local variables.
        Session::setConverterFactory(nullptr);
        SpoolTest::TearDown();
    }
};

TEST_F(SessionTest, CountersSurviveClosingAndTracksContinueAfterReopening)
{
    makeStore();
    fs::path dir = spool / "u-s";
    {
        auto session = open(1, "u", "s");
        EXPECT_EQ(session->newTrack("dir", false), 1);
        // The second argument says whether the caller brings its own conversion. It makes no
        // difference to the number or the extension.
        EXPECT_EQ(session->newTrack("image", false), 2);
        EXPECT_EQ(session->newTrack("wav", true), 3);
        EXPECT_EQ(session->currentTrackPath().value().str(), (dir / "track003.wav").string());
        // Starting a track creates nothing yet.
        EXPECT_FALSE(fs::exists(dir / "track001"));
    }
    EXPECT_EQ(readFile(dir / "Zorvel.info"), "sizeInKBytes=0\nfiles=0\ntracks=3\n");
    {
        auto session = open(2, "u", "s");
        EXPECT_EQ(session->tracks(), 3);
        // Reopening restores the track count but selects no track, so there is no path until
        // newTrack is called.
        EXPECT_FALSE(session->currentTrackPath().has_value());
        session->newTrack("dir", false);
        EXPECT_EQ(session->currentTrackPath().value().str(), (dir / "track004").string());
    }
    // Written while no session is open, because closing one would replace the file. The count of
    // 1000 shows that three digits are a minimum width: the next track is track1001.
    writeText(dir / "Zorvel.info", "files=11\ntracks=1000\nsizeInKBytes=77\n");
    {
        auto session = open(3, "u", "s");
        EXPECT_EQ(session->files(), 11);
        EXPECT_EQ(session->sizeInKBytes(), 77);
        session->newTrack("iso", false);
        EXPECT_EQ(session->currentTrackPath().value().str(), (dir / "track1001.iso").string());
    }
    EXPECT_EQ(readFile(dir / "Zorvel.info"), "sizeInKBytes=77\nfiles=11\ntracks=1001\n");
}

TEST_F(SessionTest, AnUnwritableInfoFileKeepsItsContent)
{
    makeStore();
    fs::path dir = spool / "u-s";
    {
        auto session = open(1, "u", "s");
        session->newTrack("dir", false);
        // The info file cannot be replaced while its temporary name is taken by a directory.
        fs::create_directories(dir / "Zorvel.info.new" / "x");
        // Changed behind the open session's back. A successful save at closing would put tracks=1
        // here, so finding tracks=9 afterwards proves that the failed save left the file alone,
        // and that closing did not throw.
        writeText(dir / "Zorvel.info", "tracks=9\n");
    }
    EXPECT_EQ(readFile(dir / "Zorvel.info"), "tracks=9\n");
}

TEST_F(SessionTest, AudioTracksGetAConverterFromTheInstalledFactory)
{
    struct Converter : TrackConverter {
        explicit Converter(std::vector<std::string>& log, std::string type) : log_(log), type_(std::move(type))
        {
            log_.push_back("start " + type_);
        }
        ~Converter() override { log_.push_back("end " + type_); }
        void setInput(FILE*) override {}
        void setInput(BufferedInputStream&) override {}
        void addInput(long long) override {}
        void endInput() override {}
        int nextPiece(const char*&) override { return 0; }
        bool writeHeader(FILE*) const override { return true; }
        bool producedNoAudio() const override { return false; }
        std::vector<std::string>& log_;
        std::string type_;
    };
    // Declared before the session, so it is still alive if the session destroys a converter on its
    // way out.
    std::vector<std::string> log;
    makeStore();
    auto session = open(1, "u", "s");

    EXPECT_EQ(messageOf([&] { session->newTrack("mp3", false); }), "internal error: no audio converter");
    // A failed newTrack must not use up a number. After two failures, here and with "ogg" below,
    // the first track that succeeds is still number 1.
    EXPECT_EQ(session->tracks(), 0);

    Session::setConverterFactory([&](const String& type) -> std::unique_ptr<TrackConverter> {
        if (type == "ogg")
            throw Exception("ogg123Path does not exist");
        return std::make_unique<Converter>(log, type.str());
    });
    EXPECT_EQ(messageOf([&] { session->newTrack("ogg", false); }), "ogg123Path does not exist");
    EXPECT_EQ(session->tracks(), 0);

    EXPECT_EQ(session->newTrack("mp3", false), 1);
    EXPECT_TRUE(session->hasAudioConverter());
    // The next track finishes the audio track first; bringing its own conversion makes none.
    EXPECT_EQ(session->newTrack("wav", true), 2);
    EXPECT_FALSE(session->hasAudioConverter());
    // Here the session converts again, and firstTrack, which starts reading the tracks back, has
    // to finish that converter just as a new track would.
    session->newTrack("wav", false);
    session->firstTrack();
    EXPECT_FALSE(session->hasAudioConverter());
    EXPECT_EQ(log, (std::vector<std::string>{"start mp3", "end mp3", "start wav", "end wav"}));
}

TEST_F(SessionTest, TracksAreHandedOutByNumberUntilTheFirstGap)
{
    makeStore();
    auto session = open(1, "u", "s");
    fs::path dir = spool / "u-s";
    // In entries a trailing slash makes a directory, a trailing @ a symbolic link to a missing
    // target, and anything else a small file.
    struct Layout {
        const char* what;
        std::vector<std::string> entries;
        std::vector<std::string> expected;
    } layouts[] = {
        {"gap ends the sequence", {"track001/", "track002.wav", "track004.iso"}, {"track001", "track002.wav"}},
        {"numbers above 999", {"track1000", "track001"}, {"track001"}},
        {"no tracks", {"trackless", "track", "Zorvel.info.new"}, {}},
        {"dangling link ends it", {"track001", "track002.wav@"}, {"track001"}},
    };
    for (const Layout& l : layouts) {
        SCOPED_TRACE(l.what);
        // The info file stays because the same session remains open through all layouts.
        for (const auto& e : fs::directory_iterator(dir))
            if (e.path().filename() != "Zorvel.info")
                fs::remove_all(e.path());
        for (std::string entry : l.entries) {
            if (entry.back() == '/') {
                entry.pop_back();
                fs::create_directories(dir / entry / "sub");
            } else if (entry.back() == '@') {
                entry.pop_back();
                fs::create_symlink(root / "nowhere.wav", dir / entry);
            } else {
                writeText(dir / entry, "x");
            }
        }
        std::vector<std::string> got;
        // Tracks are found by looking at the disk: newTrack was never called here, so the
        // session's own count is 0. firstTrack starts again at number 1 for each layout.
        for (auto track = session->firstTrack(); track; track = session->nextTrack()) {
            EXPECT_EQ(session->currentTrackPath(), track);
            got.push_back(fs::path(track->str()).filename().string());
        }
        EXPECT_EQ(got, l.expected);
        // Running into the gap does not advance the cursor. It stays on the last track handed out,
        // or at 0 if there was none.
        EXPECT_EQ(session->trackCursor(), static_cast<int>(l.expected.size()));
    }
}

}  // namespace
