/*
 * Exercises the store on a real spool folder: naming, opening, queueing, listing and removing
 * sessions, counting written data against the limits, and taking over what an earlier run left.
 * Directories from such a run are laid out before makeStore, because the store takes its counts
 * from their info files when it is built. An open session holds a queue entry and an active slot
 * until its object is destroyed, so tests free them by ending a scope or resetting the pointer.
 * Where a call is expected to block, it runs in a thread while the test watches rank hints or a
 * flag with waitFor.
 */
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>

#include <set>

#include "SpoolFixture.h"
#include "io/Sha256.h"
#include "spool/SessionName.h"
#include "spool/SpoolRecovery.h"

using namespace spooltest;

namespace {

TEST(StoreName, UserAndSessionIdMakeOneDirectoryName)
{
    const std::string u70(70, 'u');
    const std::string u62(62, 'v');
    // Slashes and hyphens inside either part become underscores, so the one hyphen left in the
    // name separates user from id. The two cases with 63 and 62 letters both give 64 characters,
    // the longest name that is still built this way.
    struct Case {
        std::string user, id, name;
    } cases[] = {
        {"a/b-c", "x-1", "a_b_c-x_1"},
        {std::string(63, 'u'), "", std::string(63, 'u') + "-"},
        {u62, "a", u62 + "-a"},
        {"anne", "", "anne-"},
        {"", "../up", "-.._up"},
        {":guest", "0007", ":guest-0007"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Store::sessionName(c.user, c.id).str(), c.name) << c.user << " / " << c.id;
}

// Pairs too long for the old form get a bounded name of their own, never one that a
// pair of the old form can have, and never another long pair's.
TEST(StoreName, LongPairsGetDistinctBoundedNames)
{
    const std::string u70(70, 'u');
    // Each pair would need more than 64 characters in the plain form; 62 letters, a hyphen and
    // "abc" make 66. Several differ only at the end of the user or the id, where mere truncation
    // would make them equal.
    std::vector<std::pair<std::string, std::string>> pairs = {
        {u70, "id"}, {u70 + "x", "id"}, {u70, "id2"}, {std::string(62, 'v'), "abc"}, {"ann", std::string(80, 's')},
        {"ann", std::string(80, 's') + "t"}, {"an", "n-" + std::string(80, 's')}};
    std::set<std::string> names;
    for (const auto& [user, id] : pairs) {
        std::string name = Store::sessionName(user, id).str();
        EXPECT_LE(name.size(), 64u) << name;
        // Two hyphens keep these names apart from the plain form, which has exactly one.
        EXPECT_EQ(std::count(name.begin(), name.end(), '-'), 2) << name;
        // The name still begins with the user. For "ann" the expected start is "ann-"; for 70
        // letters it is the first eleven of them.
        EXPECT_EQ(name.substr(0, std::min<size_t>(user.size(), 10) + 1), user.substr(0, 10) + (user.size() < 10 ? "-" : user.substr(10, 1))) << name;
        names.insert(name);
    }
    EXPECT_EQ(names.size(), pairs.size());
    // The hash is SHA-256 (a known vector), so names stay the same across builds.
    EXPECT_EQ(Sha256::ofText("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// Adds nothing to the fixture; it gives these tests a suite name of their own.
class StoreTest : public SpoolTest {};

TEST_F(StoreTest, NewSessionIsAPrivateDirectoryWithAnEmptyInfoFileUntilClosed)
{
    makeStore();
    {
        auto session = open(1, "a/b-c", "x-1");
        fs::path dir = spool / "a_b_c-x_1";
        EXPECT_EQ(session->directory().str(), dir.string());
        // The mask drops special bits such as setgid, which a directory can inherit from its
        // parent, and compares only the read, write and execute bits.
        EXPECT_EQ(fs::status(dir).permissions() & fs::perms::all, fs::perms::owner_all);
        std::vector<std::string> entries;
        for (const auto& e : fs::directory_iterator(dir))
            entries.push_back(e.path().filename().string());
        EXPECT_EQ(entries, std::vector<std::string>{"Zorvel.info"});
        // The empty file is there from the start, since a directory without an info file is not
        // counted as a session by a store built later.
        EXPECT_EQ(fs::file_size(dir / "Zorvel.info"), 0u);
        EXPECT_EQ(store->activeCount(), 1);
        EXPECT_EQ(store->sessionsTotal(), 1);
        EXPECT_EQ(store->sessionQueue().entries(), std::vector<int>{1});
    }
    // Closing writes the counters and gives back the slot and the queue entry. The session itself
    // stays on disk and stays in sessionsTotal.
    EXPECT_EQ(readFile(spool / "a_b_c-x_1" / "Zorvel.info"), "sizeInKBytes=0\nfiles=0\ntracks=0\n");
    EXPECT_EQ(store->activeCount(), 0);
    EXPECT_EQ(store->sessionsTotal(), 1);
    EXPECT_TRUE(store->sessionQueue().entries().empty());
}

TEST_F(StoreTest, OpeningReplacingAndRefusing)
{
    // Says what already has the session's name when connection 1 asks for it: nothing, a closed
    // session's directory, a regular file, or a session held open by connection 7.
    enum Setup { nothing, earlierSession, plainFile, activeElsewhere };
    struct Case {
        const char* what;
        Setup setup;
        bool replace;
        const char* error;
        int files, tracks, sessionsTotal;
    } cases[] = {
        {"new", nothing, true, "", 0, 0, 1},
        {"reopen keeps the counters", earlierSession, false, "", 2, 3, 1},
        {"replace starts empty", earlierSession, true, "", 0, 0, 1},
        {"plain file, open", plainFile, false, "Cannot get session directory.", 0, 0, 0},
        {"plain file, replace", plainFile, true, "Cannot get session directory.", 0, 0, 0},
        {"active, open", activeElsewhere, false, "The session ID is already active.", 0, 0, 1},
        {"active, replace", activeElsewhere, true, "The session ID is already active.", 0, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from an empty spool folder and a new store, so sessionsTotal reflects
        // that case alone. The folder must exist again before the store is built, or construction
        // fails.
        fs::remove_all(spool);
        fs::create_directories(spool);
        fs::path dir = spool / "ann-s1";
        if (c.setup == earlierSession) {
            makeSessionDir(dir, "files=2\ntracks=3\nsizeInKBytes=5\n");
            writeText(dir / "track001", "old");
        }
        if (c.setup == plainFile)
            writeText(dir, "not a session");
        makeStore();
        std::unique_ptr<Session> other;
        if (c.setup == activeElsewhere)
            other = open(7, "ann", "s1");

        std::unique_ptr<Session> session;
        // If opening throws, the assignment never happens and session stays null, which the branch
        // below relies on.
        std::string error = messageOf([&] { session = open(1, "ann", "s1", c.replace); });
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(store->sessionsTotal(), c.sessionsTotal);
        if (session) {
            EXPECT_EQ(session->files(), c.files);
            EXPECT_EQ(session->tracks(), c.tracks);
            // The old track survives only a plain reopening; replacing empties the directory.
            EXPECT_EQ(fs::exists(dir / "track001"), c.setup == earlierSession && !c.replace);
        } else {
            // A refused connection leaves the session queue.
            EXPECT_EQ(store->sessionQueue().position(1), store->sessionQueue().count());
        }
        // Sessions go before the store, because closing one updates the store's queue and active
        // count.
        session.reset();
        other.reset();
        store.reset();
    }
}

TEST_F(StoreTest, ReopeningMarksTheSessionAsRecentlyUsed)
{
    // The modification time is set to 1000 seconds after the epoch. That time decides which
    // inactive session is deleted first when space runs out, so reopening must bring it up to
    // date.
    makeSessionDir(spool / "ann-old", "", 1000);
    makeStore();
    auto session = open(1, "ann", "old");
    struct stat st;
    ASSERT_EQ(::stat((spool / "ann-old").c_str(), &st), 0);
    EXPECT_GE(st.st_mtime, time(nullptr) - 60);
}

TEST_F(StoreTest, ConnectionsBeyondTheSlotsWaitInArrivalOrderWithRankHints)
{
    // The limit of three connections includes the one that holds the slot. One active and two
    // waiting connections therefore fill the queue.
    settings.maxOpenSessions = 1;
    settings.maxOpenConnections = 3;
    makeStore();
    auto first = open(1, "u", "one");

    FakeClient second(2), third(3);
    std::mutex orderLock;
    std::vector<int> order;
    // Kept outside the threads so that a session stays open after its thread ends; the test
    // decides when each slot is freed.
    std::unique_ptr<Session> s2, s3;
    std::thread t2([&] {
        s2 = store->createSession(second.waitClient(), "u", "two", false);
        std::lock_guard<std::mutex> g(orderLock);
        order.push_back(2);
    });
    // The third connection starts only after the second has its first hint. Without this wait the
    // arrival order would depend on thread scheduling.
    ASSERT_TRUE(waitFor([&] { return second.hints().size() == 1; }));
    std::thread t3([&] {
        s3 = store->createSession(third.waitClient(), "u", "three", false);
        std::lock_guard<std::mutex> g(orderLock);
        order.push_back(3);
    });
    ASSERT_TRUE(waitFor([&] { return third.hints().size() == 1; }));
    EXPECT_EQ(second.hints(), std::vector<std::string>{"rank 1"});
    EXPECT_EQ(third.hints(), std::vector<std::string>{"rank 2"});

    // The queue is full: a fourth connection is refused at once.
    EXPECT_EQ(messageOf([&] { open(4, "u", "four"); }), "too many users at the same time");

    // Frees the only slot. The second connection takes it, and the third moves from rank 2 to rank
    // 1 but goes on waiting.
    first.reset();
    t2.join();
    ASSERT_TRUE(waitFor([&] { return third.hints().size() == 2; }));
    EXPECT_EQ(third.hints(), (std::vector<std::string>{"rank 2", "rank 1"}));
    EXPECT_EQ(store->activeCount(), 1);
    s2.reset();
    t3.join();
    // Both threads have been joined, so the vector can be read without the lock.
    EXPECT_EQ(order, (std::vector<int>{2, 3}));
    EXPECT_EQ(store->sessionQueue().entries(), std::vector<int>{3});
}

TEST_F(StoreTest, ClientInputCancelsTheWaitForASlot)
{
    settings.maxOpenSessions = 1;
    makeStore();
    auto first = open(1, "u", "one");
    FakeClient waiting(2);
    std::string error;
    std::thread t([&] { error = messageOf([&] { store->createSession(waiting.waitClient(), "u", "two", false); }); });
    // A hint proves that the connection is queued, so the input sent next interrupts a real wait.
    ASSERT_TRUE(waitFor([&] { return !waiting.hints().empty(); }));
    waiting.sendInput();
    t.join();
    EXPECT_EQ(error, "Waiting for session cancelled.");
    EXPECT_EQ(store->sessionQueue().entries(), std::vector<int>{1});
    // The directory is made only once a slot is granted, so a cancelled wait leaves nothing
    // behind.
    EXPECT_FALSE(fs::exists(spool / "u-two"));
}

TEST_F(StoreTest, NoConfiguredSlotStillGivesOne)
{
    // With 0 taken literally no connection could ever get a slot, so the store raises it to 1.
    settings.maxOpenSessions = 0;
    makeStore();
    EXPECT_EQ(store->sessionSlots(), 1);
    auto session = open(1, "u", "s");
    EXPECT_EQ(store->activeCount(), 1);
}

TEST_F(StoreTest, RemovingSessions)
{
    makeSessionDir(spool / "u-big", "sizeInKBytes=100\n");
    makeStore();
    // The store counted 100, then another process's file grows: removal stops at 0.
    writeText(spool / "u-big" / "Zorvel.info", "sizeInKBytes=500\n");
    // Takes the directory name, not a user and an id. The 500 now in the file exceeds the 100 that
    // were counted, and the total must not go below zero.
    store->removeSession("u-big");
    EXPECT_FALSE(fs::exists(spool / "u-big"));
    EXPECT_EQ(store->sizeInKBytes(), 0);
    EXPECT_EQ(store->sessionsTotal(), 0);

    auto session = open(1, "u", "open");
    EXPECT_EQ(messageOf([&] { store->removeSession("u-open"); }), "Cannot remove an active session.");
    EXPECT_TRUE(fs::exists(spool / "u-open"));

    // Whatever has the name goes, symbolic links without what they point to.
    fs::create_directories(root / "outside");
    writeText(root / "outside" / "keep", "x");
    fs::create_directories(spool / "u-links" / "d");
    fs::create_symlink(root / "outside", spool / "u-links" / "d" / "link");
    store->removeSession("u-links");
    EXPECT_FALSE(fs::exists(spool / "u-links"));
    EXPECT_TRUE(fs::exists(root / "outside" / "keep"));
    // The count still covers just the open session: the folder with the links was made without the
    // store and never counted.
    EXPECT_EQ(store->sessionsTotal(), 1);
}

TEST_F(StoreTest, ClosedSessionsAreRemovedWhenConfiguredUnlessReopenedElsewhere)
{
    settings.removeSessions = true;
    makeStore();
    // Opens the session and closes it at once. With removeSessions set, closing also deletes the
    // directory and lowers sessionsTotal, which otherwise stays as it was.
    open(1, "u", "gone").reset();
    EXPECT_FALSE(fs::exists(spool / "u-gone"));
    EXPECT_EQ(store->sessionsTotal(), 0);
    EXPECT_TRUE(store->sessionQueue().entries().empty());
}

TEST_F(StoreTest, CountersSurviveARestartThroughTheInfoFiles)
{
    makeSessionDir(spool / "a-1", "sizeInKBytes=7\nfiles=1\ntracks=1\n");
    makeSessionDir(spool / "a-2", "sizeInKBytes = 5\n");
    makeSessionDir(spool / "a-bad", "sizeInKBytes=-40\n");
    // Neither this folder nor the image file below has an info file inside, so they do not count
    // as sessions.
    fs::create_directories(spool / "not-a-session");
    writeText(spool / "cdimage0.iso", "");
    makeStore();
    EXPECT_EQ(store->sessionsTotal(), 3);
    // 7 + 5 kilobytes; the negative size counts as 0, though its directory still counts as a
    // session.
    EXPECT_EQ(store->sizeInKBytes(), 12);
    {
        auto session = open(1, "b", "new");
        const char data[3000] = {};
        int fd = ::open((spool / "b-new" / "f").c_str(), O_WRONLY | O_CREAT, 0600);
        store->write(data, sizeof data, fd);
        ::close(fd);
        // 3000 bytes count as 3 kilobytes on top of the 12.
        EXPECT_EQ(store->sizeInKBytes(), 15);
    }
    // Builds a second store on the same folder, as after a restart. The session was closed by the
    // scope above, so its directory is found as the fourth session and nothing is active.
    makeStore();
    EXPECT_EQ(store->sessionsTotal(), 4);
    EXPECT_EQ(store->activeCount(), 0);
}

TEST_F(StoreTest, WritesCountKilobytesRoundedUp)
{
    makeStore();
    auto session = open(1, "u", "s");
    int fd = ::open((spool / "u-s" / "f").c_str(), O_WRONLY | O_CREAT, 0600);
    std::vector<char> data(2048, 'z');
    // Rounding is done for each write, not for the file. The writes add up to 0 + 1 + 1 + 2 + 2 =
    // 6 kilobytes, although the 4098 bytes in the file would round up to 5.
    struct Case {
        size_t bytes;
        long long kilobytes;
    } cases[] = {{0, 0}, {1, 1}, {1024, 1}, {1025, 2}, {2048, 2}};
    long long total = 0;
    for (const Case& c : cases) {
        store->write(data.data(), c.bytes, fd);
        total += c.kilobytes;
        EXPECT_EQ(store->sizeInKBytes(), total) << c.bytes;
    }
    ::close(fd);
    EXPECT_EQ(fs::file_size(spool / "u-s" / "f"), 1u + 1024 + 1025 + 2048);
}

TEST_F(StoreTest, WriteErrorsHaveTheirTexts)
{
    makeStore();
    int pipeFds[2];
    ASSERT_EQ(::pipe2(pipeFds, O_NONBLOCK | O_CLOEXEC), 0);
    // One mebibyte is more than a pipe holds by default. Nobody reads from it, so the non-blocking
    // descriptor soon refuses more data instead of waiting.
    std::vector<char> lots(1 << 20, 'p');
    // A directory can be opened only for reading, which gives a valid descriptor that fails every
    // write.
    int readOnly = ::open((spool).c_str(), O_RDONLY | O_DIRECTORY);
    struct Case {
        const char* what;
        int fd;
        const char* error;
    } cases[] = {
        {"closed descriptor", -1, "bad file descriptor"},
        {"descriptor not open for writing", readOnly, "bad file descriptor"},
        {"full non-blocking pipe", pipeFds[1], "unknown error"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(messageOf([&] { store->write(lots.data(), lots.size(), c.fd); }), c.error) << c.what;
    ::close(readOnly);
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);

    // Beyond the file-size limit.
    struct rlimit old;
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    struct rlimit small = old;
    // Only the soft limit is lowered, so the old value can be set again without privileges.
    small.rlim_cur = 4096;
    // Going past the limit raises SIGXFSZ, which ends the process by default. Ignored, it lets the
    // write fail with an error that the store can turn into a message.
    auto oldHandler = ::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    int fd = ::open((spool / "limited").c_str(), O_WRONLY | O_CREAT, 0600);
    // The message is kept and compared only after the limit and the handler are restored, so a
    // failing check cannot hit the small limit when it prints.
    std::string error = messageOf([&] { store->write(lots.data(), 8192, fd); });
    ::setrlimit(RLIMIT_FSIZE, &old);
    ::signal(SIGXFSZ, oldHandler);
    ::close(fd);
    EXPECT_EQ(error, "file to big");
}

TEST_F(StoreTest, AFullDiskDeletesInactiveSessionsThenGivesUp)
{
    // Two inactive sessions give the store something to delete. Once both are gone only the active
    // one is left, which must not be touched, and the write ends with an error.
    makeSessionDir(spool / "u-a", "sizeInKBytes=1\n");
    makeSessionDir(spool / "u-b", "sizeInKBytes=1\n");
    makeStore();
    auto session = open(1, "u", "mine");
    // Every write fails with ENOSPC although the limits see room: each retry must free
    // something, or the write would loop for ever with the store locked.
    int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(full, 0);
    EXPECT_EQ(messageOf([&] { store->write("x", 1, full); }), "out of disk space");
    ::close(full);
    EXPECT_FALSE(fs::exists(spool / "u-a"));
    EXPECT_FALSE(fs::exists(spool / "u-b"));
    EXPECT_TRUE(fs::exists(spool / "u-mine"));
    // Deleted sessions leave the total as well; only the active one is still counted.
    EXPECT_EQ(store->sessionsTotal(), 1);
}

// Sizes in kilobytes: the spool may hold 1024, three inactive sessions hold 400 each.
TEST_F(StoreTest, OverTheLimitTheLeastRecentlyUsedInactiveSessionsGoFirst)
{
    // The limit is 1024 kilobytes, but the sessions are found with 1200. Building the store
    // deletes nothing; room is made when something is written. The directories are created out of
    // age order so that the modification times must decide.
    settings.maxMBytesInSpoolDir = 1;
    makeSessionDir(spool / "u-newest", "sizeInKBytes=400\n", 3000);
    makeSessionDir(spool / "u-oldest", "sizeInKBytes=400\n", 1000);
    makeSessionDir(spool / "u-middle", "sizeInKBytes=400\n", 2000);
    makeStore();
    EXPECT_EQ(store->sizeInKBytes(), 1200);
    auto session = open(1, "u", "mine");
    int fd = ::open((spool / "u-mine" / "f").c_str(), O_WRONLY | O_CREAT, 0600);
    std::vector<char> data(2000 * 1024, 'd');

    // Directory iteration has no defined order, so the names are sorted before they are compared.
    auto left = [&] {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(spool))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    };
    // Step one would reach 1201, so the oldest goes and 801 remain. 200 more make 1001, which
    // fits. 100 more would make 1101, so the middle one goes: 601 + 100 = 701. The last write
    // deletes the newest, yet 301 + 1000 = 1301 is still too much. The refused kilobytes are
    // included in the size afterwards.
    struct Step {
        size_t kilobytes;
        const char* error;
        std::vector<std::string> remaining;
        long long sizeAfter;
    } steps[] = {
        {1, "", {"u-middle", "u-mine", "u-newest"}, 801},
        {200, "", {"u-middle", "u-mine", "u-newest"}, 1001},
        {100, "", {"u-mine", "u-newest"}, 701},
        // Only the active session is left: nothing more to delete.
        {1000, "out of disk space", {"u-mine"}, 1301},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.kilobytes);
        EXPECT_EQ(messageOf([&] { store->write(data.data(), s.kilobytes * 1024, fd); }), s.error);
        EXPECT_EQ(left(), s.remaining);
        EXPECT_EQ(store->sizeInKBytes(), s.sizeAfter);
    }
    ::close(fd);
    // The active session keeps what it had.
    EXPECT_EQ(fs::file_size(spool / "u-mine" / "f"), 301u * 1024);
}

TEST_F(StoreTest, WritesWaitWhileAWriterNeedsTheDisk)
{
    makeStore();
    auto session = open(1, "u", "s");
    int fd = ::open((spool / "u-s" / "f").c_str(), O_WRONLY | O_CREAT, 0600);
    // The store asks writerNeedsDisk, which the fixture connects to this flag, and polls it every
    // 10 milliseconds.
    writerBusy = true;
    std::atomic<bool> done{false};
    std::thread t([&] {
        store->write("abc", 3, fd);
        done = true;
    });
    // Several poll intervals pass here without the write getting through. It is the one check in
    // this test that always takes its full time.
    EXPECT_FALSE(waitFor([&] { return done.load(); }, std::chrono::milliseconds(200)));
    writerBusy = false;
    EXPECT_TRUE(waitFor([&] { return done.load(); }));
    // Joined before the next write, so that "abc" is certain to come before "d" in the file.
    t.join();
    store->write("d", 1, fd);
    ::close(fd);
    EXPECT_EQ(readFile(spool / "u-s" / "f"), "abcd");
}

TEST_F(StoreTest, ConstructionFiguresAndFailures)
{
    // Trailing slashes are cut off, so the directory reads the same as without them.
    settings.spoolDir = spool.string() + "//";
    settings.reservedMBytes = 3000;
    makeStore();
    EXPECT_EQ(store->spoolDirectory().str(), spool.string());
    EXPECT_EQ(store->reservedBlocks(), 3000LL * 1048576 / store->blockSize());
    // The reserve of 3000 megabytes is kept as a separate number of blocks and does not reduce
    // this limit.
    EXPECT_EQ(store->maxSizeInKBytes(), 1600 * 1024);
    struct Blocks {
        // Partly used blocks count as whole ones, and a negative size needs none.
        long long bytes, blocks;
    } blocks[] = {{-1, 0}, {0, 0}, {1, 1}, {store->blockSize(), 1}, {store->blockSize() + 1, 2}};
    for (const Blocks& b : blocks)
        EXPECT_EQ(store->bytesToBlocks(b.bytes), b.blocks) << b.bytes;

    // Image files on the spool's file system take a session's worth each.
    settings.imageOnTheFly = false;
    settings.maxMBytesInSpoolDir = 2000;
    settings.maxMBytesPerSession = 700;
    settings.imageFiles = {(spool / "cdimage0.iso").string(), (spool / "cdimage1.iso").string()};
    writeText(spool / "cdimage1.iso", "leftover");
    makeStore();
    EXPECT_EQ(store->maxSizeInKBytes(), 614400);
    EXPECT_EQ(fs::file_size(spool / "cdimage0.iso"), 0u);
    // The leftover content is gone: building the store empties an existing image file as well as
    // creating a missing one.
    EXPECT_EQ(fs::file_size(spool / "cdimage1.iso"), 0u);
    EXPECT_EQ(store->sessionsTotal(), 0);

    struct Failure {
        std::string spoolDir;
        std::vector<String> images;
        const char* error;
    } failures[] = {
        {(root / "missing").string(), {}, "spoolDir does not exist"},
        {spool.string(), {(root / "missing" / "cdimage0.iso").string()}, "can't create imageFile"},
    };
    // imageOnTheFly is still false, so the second case gets as far as creating its image file,
    // which fails because the parent directory is missing.
    for (const Failure& f : failures) {
        settings.spoolDir = f.spoolDir;
        settings.imageFiles = f.images;
        EXPECT_EQ(messageOf([&] { makeStore(); }), f.error) << f.spoolDir;
    }
}

TEST_F(StoreTest, SessionInfoAndListing)
{
    makeSessionDir(spool / "ann-one", "files=4\ntracks=2\nsizeInKBytes=9\n");
    makeSessionDir(spool / "ann-two", "");
    fs::create_directories(spool / "ann-noinfo");
    // The user "anne" begins with "ann". Her session must not show up in the list for "ann", so
    // the match has to include the hyphen after the user.
    makeSessionDir(spool / "anne-x", "");
    makeSessionDir(spool / "bob-one", "");
    makeStore();

    struct Info {
        const char* id;
        int files, tracks;
        long long kilobytes;
    } infos[] = {{"one", 4, 2, 9}, {"two", 0, 0, 0}, {"nothing", 0, 0, 0}};
    for (const Info& i : infos) {
        Session::Counters c = store->getSessionInfo("ann", i.id);
        EXPECT_EQ(c.files, i.files) << i.id;
        EXPECT_EQ(c.tracks, i.tracks) << i.id;
        EXPECT_EQ(c.sizeInKBytes, i.kilobytes) << i.id;
    }
    // A directory without its info file is not a session to report on.
    EXPECT_EQ(messageOf([&] { store->getSessionInfo("ann", "noinfo"); }), "internal error: Cannot read sessionInfo.");

    auto ids = [](std::vector<String> list) {
        std::vector<std::string> out;
        for (const String& s : list)
            out.push_back(s.str());
        std::sort(out.begin(), out.end());
        return out;
    };
    // Listing goes by directory name alone, so "noinfo" appears here even though getSessionInfo
    // refuses it.
    EXPECT_EQ(ids(store->listSessions("ann", 100)), (std::vector<std::string>{"noinfo", "one", "two"}));
    // The second argument limits the length of the list. Which two ids are returned is left open.
    EXPECT_EQ(store->listSessions("ann", 2).size(), 2u);
    EXPECT_TRUE(store->listSessions("carl", 100).empty());
}

}  // namespace

namespace {

TEST_F(StoreTest, LongSessionIdsAreListedAndFoundByTheirWholeId)
{
    makeStore();
    // With 90 and 70 characters both exceed what fits in a plain directory name, so the id cannot
    // be read back from the name and must still be listed in full. The sessions opened below are
    // closed at once, which lets connection number 1 be used again.
    const std::string longId(90, 'L');
    const std::string longUser(70, 'U');
    { auto a = open(1, "ann", longId.c_str()); }
    { auto b = open(1, "ann", (longId + "2").c_str()); }
    { auto c = open(1, longUser.c_str(), "mine"); }
    { auto d = open(1, (longUser + "x").c_str(), "mine"); }
    { auto e = open(1, "ann", "short"); }
    std::vector<std::string> listed;
    for (const String& id : store->listSessions("ann", 100))
        listed.push_back(id.str());
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, (std::vector<std::string>{longId, longId + "2", "short"}));
    // The other long user differs by one added letter and has the same id. Its session must not be
    // listed here.
    ASSERT_EQ(store->listSessions(longUser.c_str(), 100).size(), 1u);
    EXPECT_EQ(store->listSessions(longUser.c_str(), 100)[0].str(), "mine");
    // Each pair has a folder of its own.
    EXPECT_EQ(store->sessionsTotal(), 5);
}

// What an earlier run left: temporary sessions go, a partial upload goes, and counters
// that say less than the folder holds are repaired; others stay as they are.
TEST_F(StoreTest, RecoveryRemovesTemporarySessionsAndRepairsCounts)
{
    // Two temporary sessions of different kinds: this one has no marker file, while the next
    // carries Zorvel.temporary.
    makeSessionDir(spool / ":unknown-0001", "sizeInKBytes=0\nfiles=0\ntracks=0\n");
    makeSessionDir(spool / "bob-0002", "");
    writeText(spool / "bob-0002" / "Zorvel.temporary", "");
    // Its empty info file claims nothing, so recovery has to work out all three counters from the
    // files below.
    makeSessionDir(spool / "bob-kept", "");
    fs::create_directories(spool / "bob-kept" / "track001" / "sub");
    writeText(spool / "bob-kept" / "track001" / "a", std::string(3000, 'a'));
    writeText(spool / "bob-kept" / "track001" / "sub" / "b", "b");
    writeText(spool / "bob-kept" / "track002.iso", std::string(5000, 'i'));
    // track003 is missing, so this image does not raise the track count, but its bytes still use
    // space and are added to the size.
    writeText(spool / "bob-kept" / "track004.iso", "gap");
    writeText(spool / "bob-kept" / "Zorvel.partial", std::string(9000, 'p'));
    // Claims more than the folder holds. Such counters are left alone; only those that are too low
    // are raised.
    makeSessionDir(spool / "bob-over", "sizeInKBytes=50\nfiles=9\ntracks=3\n");
    fs::create_directories(spool / "bob-over" / "track001");
    fs::create_directories(spool / "plain-folder");

    // Runs before makeStore, so that the store reads the repaired counters.
    SpoolRecovery::recover(String(spool.string()));
    EXPECT_FALSE(fs::exists(spool / ":unknown-0001"));
    EXPECT_FALSE(fs::exists(spool / "bob-0002"));
    EXPECT_FALSE(fs::exists(spool / "bob-kept" / "Zorvel.partial"));
    // 3 + 1 kilobytes of files, 5 of the image, 1 of the track after the gap.
    EXPECT_EQ(readFile(spool / "bob-kept" / "Zorvel.info"), "sizeInKBytes=10\nfiles=2\ntracks=2\n");
    EXPECT_EQ(readFile(spool / "bob-over" / "Zorvel.info"), "sizeInKBytes=50\nfiles=9\ntracks=3\n");
    EXPECT_TRUE(fs::exists(spool / "plain-folder"));
    makeStore();
    EXPECT_EQ(store->sessionsTotal(), 2);
    // 10 kilobytes from the repaired session and 50 from the untouched one; the plain folder adds
    // nothing.
    EXPECT_EQ(store->sizeInKBytes(), 60);
}

}  // namespace
