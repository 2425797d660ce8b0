// Uploads into a session: files, directories, links, image and audio tracks, and the
// failures, each of which must consume exactly the announced bytes.
#include <csignal>
#include <cstdio>
#include <cstring>

#include "SpoolFixture.h"
#include "audio/AudioToWAV.h"
#include "io/Process.h"
#include "io/Sys.h"
#include "spool/UploadInput.h"
#include "support/Noise.h"

using namespace spooltest;

namespace {

// What follows a data block on the connection: it must still be there afterwards.
const std::string nextLine = "noop\n";

// A connection's input as a file: the data blocks, then the next command line.
class Stream {
public:
    // By default the next command line follows the data, so a reader that takes too many or too
    // few bytes is noticed. Pass an empty string for a connection that ends after the data.
    Stream(const fs::path& path, const std::string& data, const std::string& after = nextLine)
    {
        writeText(path, data + after);
        file_ = Sys::fopen(path.c_str(), "rb");
        // The input works on the FILE that file_ owns, so file_ is declared first and is destroyed
        // last.
        input_ = std::make_unique<UploadInput>(file_.get());
    }
    UploadInput& input() { return *input_; }
    // Reads to the end from the same FILE that the upload used, so the result is what the upload
    // left unread. A second call gives an empty string.
    std::string rest()
    {
        std::string s;
        for (int c; (c = std::getc(file_.get())) != EOF;)
            s += static_cast<char>(c);
        return s;
    }

private:
    Sys::File file_;
    std::unique_ptr<UploadInput> input_;
};

// Reads four bytes, lowest first, as WAV headers store numbers: the bytes 44 AC 00 00 give 0xAC44,
// which is 44100. The string must reach at least to at + 3.
uint32_t le32At(const std::string& s, size_t at)
{
    uint32_t v = 0;
    // Starting with the highest byte lets each shift make room for the next one. The cast to
    // unsigned char keeps a byte such as 0xAC from being sign-extended over the higher bits.
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | static_cast<unsigned char>(s[at + static_cast<size_t>(i)]);
    return v;
}

// Uses lstat, so a link reports its own mode and not that of its target.
mode_t modeOf(const fs::path& path)
{
    struct stat st {};
    ::lstat(path.c_str(), &st);
    // Drops the file type and keeps the permission, setuid, setgid and sticky bits, so the result
    // compares directly with 0644.
    return st.st_mode & 07777;
}

time_t mtimeOf(const fs::path& path)
{
    struct stat st {};
    ::lstat(path.c_str(), &st);
    return st.st_mtime;
}

class UploadTest : public SpoolTest {
protected:
    void SetUp() override
    {
        SpoolTest::SetUp();
        // Some tests use a decoder that exits while input is still being written to it. Ignoring
        // the signal turns that write into an error instead of ending the test process.
        std::signal(SIGPIPE, SIG_IGN);
        serverFiles = root / "export";
        fs::create_directories(serverFiles);
    }
    void TearDown() override
    {
        // Ending a session still works on its directory, for example by removing a partial file,
        // so it has to happen before the base fixture is torn down.
        session.reset();
        // The factory is static and would otherwise carry over into the next test.
        Session::setConverterFactory(nullptr);
        SpoolTest::TearDown();
    }

    // Opens the session and makes the store on first use, so limits in settings and prepared
    // session directories must be in place before the first call. To reopen, reset the session
    // beforehand: the assignment would otherwise open the new one while the old one still exists.
    // References from earlier calls end with that reset.
    Session& start(const char* id = "s")
    {
        if (!store)
            makeStore();
        session = open(1, "u", id);
        return *session;
    }
    fs::path dir() const { return spool / "u-s"; }
    // The directory of data track n, such as track001 for 1. Image and audio tracks are files with
    // an extension, so the tests spell out their names.
    fs::path track(int n) const
    {
        char name[16];
        std::snprintf(name, sizeof name, "track%03d", n);
        return dir() / name;
    }
    Stream stream(const std::string& data, const std::string& after = nextLine)
    {
        // The counter gives each stream its own file, so a new one does not overwrite the input of
        // another that is still being read.
        return Stream(root / ("stream" + std::to_string(++streams)), data, after);
    }

    // Audio tracks converted by a plain program: "cat" passes the bytes on as they are.
    void useDecoder(std::vector<std::string> args)
    {
        // The arguments are captured by copy because the factory is called after this method has
        // returned. The track type is ignored: one decoder serves all of them.
        Session::setConverterFactory([args](const String&) -> std::unique_ptr<TrackConverter> {
            auto process = std::make_unique<Process>(String(args[0]));
            for (size_t i = 1; i < args.size(); ++i)
                process->addArg(String(args[i]));
            // The vector is filled with push_back because an initializer list would have to copy
            // the unique_ptr.
            std::vector<std::unique_ptr<Process>> stages;
            stages.push_back(std::move(process));
            return std::make_unique<AudioToWAV>(std::move(stages));
        });
    }

    fs::path serverFiles;
    std::unique_ptr<Session> session;
    int streams = 0;
};

// Each piece is rounded up on its own: 3000 bytes in one putFile count 3 kilobytes, but as two
// continues of 1500 bytes they count 2 + 2 = 4. An empty file counts as a file with no kilobytes.
TEST_F(UploadTest, FilesCountOneKilobytePerStartedKilobyteOfEachPiece)
{
    struct Case {
        const char* name;
        std::vector<size_t> pieces;  // one putFile, or putFileStart and a continue per piece
        bool whole;
        long long kilobytes;
    } cases[] = {
        {"empty", {0}, true, 0},
        {"a/b/three", {3000}, true, 3},
        {"two continues", {1500, 1500}, false, 4},
        {"past one piece", {16385}, true, 17},
        {"exactly one kilobyte", {1024}, true, 1},
    };
    Session& s = start();
    long long kilobytes = 0;
    int files = 0;
    for (const Case& c : cases) {
        std::string content;
        if (c.whole) {
            content = noise(c.pieces[0], 7);
            Stream in = stream(content);
            s.putFile(in.input(), c.name, static_cast<long long>(content.size()), 0644, 0);
            EXPECT_EQ(in.rest(), nextLine) << c.name;
        } else {
            s.putFileStart(c.name);
            for (size_t size : c.pieces) {
                // The seed is the offset of the piece, 0 and then 1500, so pieces stored in the
                // wrong order or twice would not match the expected content.
                std::string piece = noise(size, static_cast<unsigned>(content.size()));
                content += piece;
                Stream in = stream(piece);
                s.putFileContinue(in.input(), static_cast<long long>(size));
                EXPECT_EQ(in.rest(), nextLine) << c.name;
            }
            s.putFileEnd(-1, 0);
        }
        kilobytes += c.kilobytes;
        ++files;
        // All cases share one session, so the expected values are running totals.
        EXPECT_EQ(s.sizeInKBytes(), kilobytes) << c.name;
        EXPECT_EQ(s.files(), files) << c.name;
        EXPECT_EQ(readFile(track(1) / c.name), content) << c.name;
    }
    // This is the only session in the store, so both totals must agree.
    EXPECT_EQ(store->sizeInKBytes(), kilobytes);
    EXPECT_EQ(s.tracks(), 1);
}

TEST_F(UploadTest, FailuresConsumeTheAnnouncedBytesAndKeepWhatIsStored)
{
    // The limit is 1024 kilobytes and the session directory already records 1000, which leaves 24.
    // The 30000 bytes of the first case need 30.
    settings.maxMBytesPerSession = 1;
    makeSessionDir(dir(), "sizeInKBytes=1000\nfiles=0\ntracks=0\n");
    fs::create_directories(serverFiles / "docs");
    struct Case {
        const char* what;
        std::function<void(Session&, UploadInput&)> action;
        long long announced;
        size_t supplied;  // of the announced bytes, before the input ends
        const char* message;
        // Zero in each case: an upload that fails must not leave kilobytes counted.
        long long kilobytesAdded;
    } cases[] = {
        {"over the session limit", [](Session& s, UploadInput& in) { s.putFile(in, "big", 30000, 0644, 0); }, 30000,
         30000, "session to big (big not stored)", 0},
        {"through a link",
         [&](Session& s, UploadInput& in) {
             // The link itself is allowed. Only the upload that would pass through it into the
             // server's directory is refused.
             s.linkFile(String((serverFiles / "docs").string()), "docs");
             s.putFile(in, "docs/new.txt", 100, 0644, 0);
         },
         100, 100, "file name contains link", 0},
        {"with a .. component", [](Session& s, UploadInput& in) { s.putFile(in, "a/../b", 10, 0644, 0); }, 10, 10,
         "file name contains /../", 0},
        {"the data track itself", [](Session& s, UploadInput& in) { s.putFile(in, "/./", 10, 0644, 0); }, 10, 10,
         "cannot open file", 0},
        {"continue without a file", [](Session& s, UploadInput& in) { s.putFileContinue(in, 10); }, 10, 10,
         "no open file", 0},
        {"no track to store into", [](Session& s, UploadInput& in) { s.storeTrack(in, 10); }, 10, 10,
         "cannot store track", 0},
        {"input ends early", [](Session& s, UploadInput& in) { s.putFile(in, "short", 20, 0644, 0); }, 20, 5,
         "unexpected end of inStream (short not stored)", 0},
    };
    for (const Case& c : cases) {
        makeStore();
        {
            Session& s = start();
            std::string keep = noise(700, 7);
            Stream first = stream(keep);
            s.putFile(first.input(), "keep.txt", 700, 0644, 0);
            // Taken after keep.txt, whose 700 bytes count as one kilobyte, so the value is 1001.
            long long before = s.sizeInKBytes();
            std::string data = noise(static_cast<size_t>(c.announced), 7).substr(0, c.supplied);
            // An input that ends early cannot be followed by a command line, since its bytes would
            // be taken as the missing data.
            bool ends = c.supplied < static_cast<size_t>(c.announced);
            Stream in = stream(data, ends ? "" : nextLine);
            EXPECT_EQ(messageOf([&] { c.action(s, in.input()); }), c.message) << c.what;
            EXPECT_EQ(in.rest(), ends ? "" : nextLine) << c.what;
            EXPECT_EQ(s.sizeInKBytes(), before + c.kilobytesAdded) << c.what;
            EXPECT_EQ(readFile(track(1) / "keep.txt"), keep) << c.what;
        }
        // This matters for the link case, where a followed link would have put new.txt here.
        EXPECT_TRUE(fs::is_empty(serverFiles / "docs")) << c.what;
        // The session is closed before its store, and the directory is then rebuilt, so the next
        // case starts again from 1000 recorded kilobytes and an empty data track.
        session.reset();
        store.reset();
        fs::remove_all(dir());
        makeSessionDir(dir(), "sizeInKBytes=1000\nfiles=0\ntracks=0\n");
    }
}

// An upload cut off leaves nothing that counts as stored: no file under its name, no
// partial file, no kilobytes, and an earlier file of the same name is gone as well.
TEST_F(UploadTest, AnInputThatEndsLeavesNoFileAndCountsNothing)
{
    Session& s = start();
    Stream first = stream(noise(100, 3));
    s.putFile(first.input(), "cut", 100, 0644, 0);
    const int files = s.files();
    const long long kilobytes = s.sizeInKBytes();
    // 3000 bytes fewer than the 20000 announced below, so the failure comes after a good part of
    // the file has already been read.
    std::string data = noise(17000, 7);
    Stream in = stream(data, "");
    EXPECT_EQ(messageOf([&] { s.putFile(in.input(), "cut", 20000, 0644, 0); }),
              "unexpected end of inStream (cut not stored)");
    EXPECT_FALSE(fs::exists(track(1) / "cut"));
    EXPECT_FALSE(fs::exists(dir() / "Zorvel.partial"));
    // The first upload of "cut" stays counted although its file is gone: replacing a file does not
    // lower the totals.
    EXPECT_EQ(s.sizeInKBytes(), kilobytes);
    EXPECT_EQ(s.files(), files);
    EXPECT_FALSE(s.hasUploadFile());
}

// A file in the three-step form that its connection never closed was not completed.
TEST_F(UploadTest, AnUploadStillOpenWhenTheSessionEndsIsRemoved)
{
    {
        Session& s = start();
        s.putFileStart("open");
        Stream in = stream(noise(3000, 5));
        s.putFileContinue(in.input(), 3000);
        // The content becomes visible under its name only with putFileEnd.
        EXPECT_FALSE(fs::exists(track(1) / "open"));
        session.reset();
    }
    EXPECT_FALSE(fs::exists(track(1) / "open"));
    EXPECT_FALSE(fs::exists(dir() / "Zorvel.partial"));
    // The 3 kilobytes of the open file are given back and it is not counted, but the data track
    // made for it remains.
    EXPECT_EQ(readFile(dir() / "Zorvel.info"), "sizeInKBytes=0\nfiles=0\ntracks=1\n");
}

// Empty and "." components are dropped, so "a//b" is stored as "a/b". Names that merely contain
// two dots, such as "..g", are ordinary.
TEST_F(UploadTest, NamesAreComponentsOfTheDataTrack)
{
    Session& s = start();
    struct Case {
        const char* name;
        const char* stored;
    } cases[] = {{"a//b", "a/b"}, {"./c", "c"}, {"/d/", "d"}, {"e/./f", "e/f"}, {"..g/h..", "..g/h.."}};
    for (const Case& c : cases) {
        Stream in = stream("x");
        s.putFile(in.input(), c.name, 1, 0644, 0);
        EXPECT_EQ(readFile(track(1) / c.stored), "x") << c.name;
    }
}

TEST_F(UploadTest, AFileReplacesWhateverHasItsName)
{
    Session& s = start();
    s.mkdir("tree/deep/er", 0755, 0);
    Stream one = stream("inner");
    s.putFile(one.input(), "tree/deep/file", 5, 0644, 0);
    // A directory given as "tree/." is the directory tree itself.
    s.putFileStart("tree/.");
    s.putFileEnd(-1, 0);
    EXPECT_TRUE(fs::is_regular_file(track(1) / "tree"));
    EXPECT_EQ(fs::file_size(track(1) / "tree"), 0u);
    // The file inside the replaced tree still counts, together with the new one.
    EXPECT_EQ(s.files(), 2);
}

TEST_F(UploadTest, FileEndSetsModeAndTimeOnce)
{
    Session& s = start();
    s.putFileStart("f");
    s.putFileEnd(0644, 1000000000);
    EXPECT_EQ(modeOf(track(1) / "f"), 0644u);
    EXPECT_EQ(mtimeOf(track(1) / "f"), 1000000000);
    // The first call closed the file, so this one has nothing to work on and must not touch the
    // finished file.
    s.putFileEnd(0600, 5);
    EXPECT_EQ(modeOf(track(1) / "f"), 0644u);
    // The mode -1 leaves mode and times alone.
    s.putFileStart("g");
    s.putFileEnd(-1, 5);
    EXPECT_NE(mtimeOf(track(1) / "g"), 5);
}

// The requested 0755 is not used: each directory gets 0700. The time goes to the last component
// only, while parents made on the way keep their own.
TEST_F(UploadTest, DirectoriesAreMadeWithTheirParentsPrivately)
{
    Session& s = start();
    s.mkdir("a/b/c", 0755, 1000000000);
    for (const char* path : {"a", "a/b", "a/b/c"})
        EXPECT_EQ(modeOf(track(1) / path), 0700u) << path;
    EXPECT_EQ(mtimeOf(track(1) / "a/b/c"), 1000000000);
    EXPECT_NE(mtimeOf(track(1) / "a/b"), 1000000000);
    EXPECT_EQ(s.tracks(), 1);
}

TEST_F(UploadTest, RemoveDeletesTreesAndKeepsTheTrack)
{
    Session& s = start();
    // Removing a missing name is no error, and it already creates the data track.
    s.remove("missing");
    EXPECT_TRUE(fs::is_directory(track(1)));
    EXPECT_TRUE(fs::is_empty(track(1)));

    s.mkdir("x/y", 0, 0);
    Stream in = stream("z");
    s.putFile(in.input(), "x/y/z", 1, 0644, 0);
    s.remove("x");
    EXPECT_FALSE(fs::exists(track(1) / "x"));

    s.mkdir("p/q", 0, 0);
    // This names the data track itself, which is emptied but kept.
    s.remove("/");
    EXPECT_TRUE(fs::is_directory(track(1)));
    EXPECT_TRUE(fs::is_empty(track(1)));
    // Removing x/y/z did not lower the number of files uploaded.
    EXPECT_EQ(s.files(), 1);
    EXPECT_EQ(s.tracks(), 1);
}

TEST_F(UploadTest, LinksAreNeverFollowedInsideTheSession)
{
    fs::create_directories(serverFiles / "docs");
    writeText(serverFiles / "docs" / "old.txt", "server file");
    Session& s = start();
    s.linkFile(String((serverFiles / "docs").string()), "docs");
    EXPECT_TRUE(fs::is_symlink(track(1) / "docs"));
    // An entry of the name stays as it is.
    s.putFileStart("plain");
    s.putFileEnd(-1, 0);
    s.linkFile(String((serverFiles / "docs").string()), "plain");
    // symlink_status looks at the entry itself. A plain status would follow a link to its target.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(track(1) / "plain")));

    // Each call is refused without changing anything, so the cases can share one session. Even
    // removing the link or linking over it is an error, unlike linking over the plain file above.
    struct Case {
        const char* what;
        std::function<void()> action;
    } cases[] = {
        {"putFileStart", [&] { s.putFileStart("docs/new.txt"); }},
        {"mkdir", [&] { s.mkdir("docs/sub", 0, 0); }},
        {"remove below", [&] { s.remove("docs/old.txt"); }},
        {"remove the link", [&] { s.remove("docs"); }},
        {"link below", [&] { s.linkFile("/etc", "docs/etc"); }},
        {"link over the link", [&] { s.linkFile("/etc", "docs"); }},
    };
    for (const Case& c : cases)
        EXPECT_EQ(messageOf(c.action), "file name contains link") << c.what;
    EXPECT_EQ(readFile(serverFiles / "docs" / "old.txt"), "server file");
    EXPECT_EQ(fs::directory_iterator(serverFiles / "docs")->path().filename(), "old.txt");

    // A reopened session starts a data track of its own, and checks it the same way.
    session.reset();
    Session& again = start();
    again.linkFile(String((serverFiles / "docs").string()), "docs");
    EXPECT_EQ(messageOf([&] { again.putFileStart("docs/new.txt"); }), "file name contains link");
    EXPECT_TRUE(fs::is_symlink(track(2) / "docs"));
}

// The folder of the last file is not checked again, but the name itself always is:
// what is there is replaced, a link is refused, and a partial file left behind by a
// killed daemon does not stop the upload.
TEST_F(UploadTest, FilesIntoTheFolderOfTheLastFileAreCheckedByName)
{
    fs::create_directories(serverFiles / "docs");
    Session& s = start();
    // Runs once directly in the data track and once in a subfolder.
    for (const char* folder : {"", "a/"}) {
        SCOPED_TRACE(folder);
        const std::string f = folder;
        Stream first = stream("1");
        s.putFile(first.input(), f + "one", 1, 0644, 0);
        s.mkdir(f + "sub/deeper", 0755, 0);
        // The link is made behind the session's back, so only a look at the disk by name can find
        // it, not anything the session remembers.
        fs::create_directory_symlink(serverFiles / "docs", track(1) / (f + "link"));
        EXPECT_EQ(messageOf([&] { s.putFileStart(f + "link"); }), "file name contains link");
        EXPECT_TRUE(fs::is_symlink(track(1) / (f + "link")));
        EXPECT_TRUE(fs::is_empty(serverFiles / "docs"));

        Stream again = stream("22");
        s.putFile(again.input(), f + "one", 2, 0644, 0);
        EXPECT_EQ(readFile(track(1) / (f + "one")), "22");
        Stream tree = stream("3");
        // The name belongs to a directory with content by now, and the file has to replace the
        // whole tree.
        s.putFile(tree.input(), f + "sub", 1, 0644, 0);
        EXPECT_EQ(readFile(track(1) / (f + "sub")), "3");
        writeText(dir() / "Zorvel.partial", "left behind");
        Stream late = stream("4");
        s.putFile(late.input(), f + "two", 1, 0600, 1000000000);
        EXPECT_EQ(readFile(track(1) / (f + "two")), "4");
        EXPECT_EQ(modeOf(track(1) / (f + "two")), 0600u);
        EXPECT_FALSE(fs::exists(dir() / "Zorvel.partial"));
        EXPECT_EQ(late.rest(), nextLine);
    }
    EXPECT_EQ(s.tracks(), 1);
}

// With three tracks recorded, the first upload opens track 4. The image then takes number 5, so
// the next file starts data track 6 instead of returning to 4.
TEST_F(UploadTest, AReopenedSessionUploadsIntoANewDataTrack)
{
    makeSessionDir(dir(), "sizeInKBytes=5\nfiles=2\ntracks=3\n");
    Session& s = start();
    Stream in = stream("abc");
    s.putFile(in.input(), "f", 3, 0644, 0);
    EXPECT_EQ(readFile(track(4) / "f"), "abc");
    // Uploads go on into the same data track until another kind of track starts.
    s.mkdir("d", 0, 0);
    EXPECT_TRUE(fs::is_directory(track(4) / "d"));
    s.newTrack("iso", false);
    s.putFileStart("g");
    s.putFileEnd(-1, 0);
    EXPECT_TRUE(fs::exists(track(6) / "g"));
}

TEST_F(UploadTest, ImageTracksAreStoredInPieces)
{
    Session& s = start();
    s.newTrack("iso", false);
    std::string image = noise(40000, 7);
    for (size_t at = 0; at < image.size(); at += 20000) {
        Stream in = stream(image.substr(at, 20000));
        s.storeTrack(in.input(), 20000);
        EXPECT_EQ(in.rest(), nextLine);
    }
    EXPECT_EQ(readFile(dir() / "track001.iso"), image);
    // Each call of 20000 bytes counts 16 kilobytes for the first 16384 bytes and 4 for the
    // remaining 3616, so the total is 40.
    EXPECT_EQ(s.sizeInKBytes(), 2 * (16 + 4));
}

TEST_F(UploadTest, ConvertedAudioGetsAHeaderThatDescribesIt)
{
    useDecoder({"cat"});
    Session& s = start();
    std::string audio = noise(30000, 7);
    s.newTrack("mp3", false);
    for (size_t at = 0; at < audio.size(); at += 10000) {
        Stream in = stream(audio.substr(at, 10000));
        s.storeTrack(in.input(), 10000);
        EXPECT_EQ(in.rest(), nextLine);
    }
    s.newTrack("dir", false);  // finishes the audio track
    std::string track = readFile(dir() / "track001.wav");
    ASSERT_EQ(track.size(), 44 + audio.size());
    EXPECT_EQ(track.substr(0, 4), "RIFF");
    // The RIFF length leaves out the first 8 bytes of the file: 44 - 8 = 36, plus the audio. This
    // and the data length at offset 40 are checked only after the track is finished, when the full
    // size is known.
    EXPECT_EQ(le32At(track, 4), 36 + audio.size());
    EXPECT_EQ(le32At(track, 24), 44100u);
    EXPECT_EQ(le32At(track, 40), audio.size());
    EXPECT_EQ(track.substr(44), audio);
    // Seven full pieces of 4096 bytes, then the rest of 1372 bytes.
    EXPECT_EQ(s.sizeInKBytes(), 7 * 4 + 2);
}

TEST_F(UploadTest, AnAudioTrackCutShortKeepsAnUnbrokenBeginning)
{
    settings.maxMBytesPerSession = 1;
    // Leaves 24 of the 1024 kilobytes for the track.
    makeSessionDir(dir(), "sizeInKBytes=1000\nfiles=0\ntracks=0\n");
    useDecoder({"cat"});
    Session& s = start();
    std::string audio = noise(301000, 7);
    s.newTrack("wav", false);
    // More than the pipes hold, so that the decoder's output is stored while the
    // input still goes in.
    const size_t firstPart = 300000;
    Stream first = stream(audio.substr(0, firstPart));
    EXPECT_EQ(messageOf([&] { s.storeTrack(first.input(), firstPart); }), "session to big");
    // The announced bytes are consumed to the end even though storing stopped long before.
    EXPECT_EQ(first.rest(), nextLine);
    // A small rest would fit; it is not appended after the gap.
    Stream second = stream(audio.substr(firstPart));
    EXPECT_EQ(messageOf([&] { s.storeTrack(second.input(), 1000); }), "session to big");
    EXPECT_EQ(second.rest(), nextLine);
    // Closing the session finishes the track, so the header can be checked from here on.
    session.reset();

    // Six pieces of 4096 bytes made the 24 kilobytes that were left.
    std::string track = readFile(dir() / "track001.wav");
    ASSERT_EQ(track.size(), 6u * 4096);
    // The header gives the length that was really stored, 24576 - 44 = 24532 bytes, so the
    // shortened track is still a consistent WAV file.
    EXPECT_EQ(le32At(track, 40), 6u * 4096 - 44);
    EXPECT_EQ(track.substr(44), audio.substr(0, 6 * 4096 - 44));
    EXPECT_EQ(readFile(dir() / "Zorvel.info"), "sizeInKBytes=1024\nfiles=0\ntracks=1\n");
}

TEST_F(UploadTest, AudioThatCannotBeDecodedLeavesNoTrackBehind)
{
    struct Case {
        const char* what;
        std::vector<std::string> decoder;
        const char* message;
    } cases[] = {
        {"decoder gives up at once", {"false"}, "unexpected end of converter (track002.wav not stored)"},
        {"decoder ends early", {"head", "-c", "100"}, "unexpected end of converter (track002.wav not stored)"},
    };
    // The uploaded file makes the data track number 1, so the audio becomes track002.wav. The
    // message must be the same whether the decoder wrote nothing or 100 bytes.
    for (const Case& c : cases) {
        useDecoder(c.decoder);
        Session& s = start();
        Stream keep = stream("kept");
        s.putFile(keep.input(), "kept", 4, 0644, 0);
        s.newTrack("ogg", false);
        // More than a pipe holds, so that the decoder cannot have taken it all.
        std::string garbage = noise(1 << 20, 7);
        Stream in = stream(garbage);
        EXPECT_EQ(messageOf([&] { s.storeTrack(in.input(), static_cast<long long>(garbage.size())); }), c.message)
            << c.what;
        EXPECT_EQ(in.rest(), nextLine) << c.what;
        // Gone at once: it neither counts nor stays, and a continuation has no track.
        EXPECT_EQ(s.tracks(), 1) << c.what;
        EXPECT_FALSE(fs::exists(dir() / "track002.wav")) << c.what;
        Stream more = stream("more");
        EXPECT_EQ(messageOf([&] { s.storeTrack(more.input(), 4); }), "cannot store track") << c.what;
        EXPECT_EQ(more.rest(), nextLine) << c.what;
        // The next track takes the number of the one that had nothing in it.
        s.newTrack("iso", false);
        EXPECT_EQ(s.tracks(), 2) << c.what;
        EXPECT_FALSE(fs::exists(dir() / "track002.wav")) << c.what;
        EXPECT_EQ(readFile(track(1) / "kept"), "kept") << c.what;
        session.reset();
        fs::remove_all(dir());
    }
}

TEST_F(UploadTest, LinkedTracksAreLinkedOrConverted)
{
    // Builds a 44-byte header for 16-bit samples and 16 bytes of audio. The strings are given with
    // explicit lengths because they contain zero bytes, at which a plain literal would end.
    auto wav = [](int rate, int channels) {
        std::string h = "RIFF" + std::string(4, '\0') + "WAVEfmt " + std::string("\x10\0\0\0\x01\0", 6);
        h += static_cast<char>(channels);
        h += '\0';
        // Appends the sample rate and the bytes per second, lowest byte first. For 44100 and two
        // channels the second value is 44100 * 2 * 2 = 176400.
        for (uint32_t v : {static_cast<uint32_t>(rate), static_cast<uint32_t>(rate * channels * 2)})
            for (int i = 0; i < 4; ++i)
                h += static_cast<char>(v >> (8 * i));
        h += static_cast<char>(channels * 2);
        h += std::string("\0\x10\0data", 7);
        h += std::string("\x10\0\0\0", 4);
        return h + std::string(16, 'a');
    };
    writeText(serverFiles / "cd.wav", wav(44100, 2));
    writeText(serverFiles / "low.wav", wav(22050, 1));
    writeText(serverFiles / "disc.iso", noise(5000, 7));
    useDecoder({"cat"});
    Session& s = start();

    // A WAV file with 44100 Hz and two channels is linked as it is, while the one with 22050 Hz
    // and one channel goes through the decoder. The missing file fails without using up a track
    // number.
    s.linkTrack(String((serverFiles / "cd.wav").string()), "wav");
    s.linkTrack(String((serverFiles / "low.wav").string()), "wav");
    s.linkTrack(String((serverFiles / "disc.iso").string()), "image");
    EXPECT_EQ(messageOf([&] { s.linkTrack(String((serverFiles / "gone.mp3").string()), "mp3"); }),
              "Cannot open track " + (serverFiles / "gone.mp3").string() + " on the server");
    EXPECT_EQ(s.tracks(), 3);

    // Appending to a linked track would write into the server's file.
    Stream in = stream("xyz");
    EXPECT_EQ(messageOf([&] { s.storeTrack(in.input(), 3); }), "cannot store track");
    EXPECT_EQ(in.rest(), nextLine);
    session.reset();

    EXPECT_EQ(fs::read_symlink(dir() / "track001.wav"), serverFiles / "cd.wav");
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir() / "track002.wav")));
    // The decoder passes on the whole source, so the source's own header follows the new 44-byte
    // one.
    EXPECT_EQ(readFile(dir() / "track002.wav").substr(44), wav(22050, 1));
    EXPECT_EQ(fs::read_symlink(dir() / "track003.iso"), serverFiles / "disc.iso");
    // The three bytes refused above did not reach the server's file through the link.
    EXPECT_EQ(fs::file_size(serverFiles / "disc.iso"), 5000u);
}

TEST_F(UploadTest, WritesBeyondTheSpoolLimitEvictTheOldestInactiveSessions)
{
    settings.maxMBytesInSpoolDir = 1;  // 1024 kilobytes
    // The last argument sets the age of the session, and the smaller time is the older one.
    makeSessionDir(spool / "u-newer", "sizeInKBytes=300\n", 2000000000);
    makeSessionDir(spool / "u-older", "sizeInKBytes=300\n", 1000000000);
    Session& s = start();
    // Returns the error message, if there is one, and whether exactly the announced bytes were
    // consumed.
    auto upload = [&](const char* name, size_t size) {
        Stream in = stream(noise(size, 7));
        std::string result = messageOf([&] { s.putFile(in.input(), name, static_cast<long long>(size), 0644, 0); });
        return result + (in.rest() == nextLine ? "|in step" : "|out of step");
    };
    // 300 + 300 + 500 = 1100 kilobytes exceed 1024, and removing the older session brings them
    // down to 800. The second upload again reaches 1100 and costs the newer session.
    EXPECT_EQ(upload("one", 500 * 1024), "|in step");
    EXPECT_FALSE(fs::exists(spool / "u-older"));
    EXPECT_TRUE(fs::exists(spool / "u-newer"));
    EXPECT_EQ(upload("two", 300 * 1024), "|in step");
    EXPECT_FALSE(fs::exists(spool / "u-newer"));
    // The total would be 1100 once more, but only the active session is left and it is not
    // evicted, so the upload fails and its earlier files stay.
    EXPECT_EQ(upload("three", 300 * 1024), "out of disk space (three not stored)|in step");
    EXPECT_EQ(fs::file_size(track(1) / "one"), 500u * 1024);
    EXPECT_EQ(fs::file_size(track(1) / "two"), 300u * 1024);
    EXPECT_FALSE(fs::exists(track(1) / "three"));
}

}  // namespace
