// The control command: device names, media with sessions, automatic
// loading, concurrent changes, simulated speed.
#include "ToolRun.h"

#include <chrono>
#include <set>
#include <thread>

// The reader is added second, so its identification string tells it apart from the writer at
// 0,0,0. A name that led to the wrong drive would still exit with 0, which is why the
// Identification line is checked as well as the status.
TEST_F(VdriveTest, EveryNameOfADriveReachesIt)
{
    vdrive({"add-writer", "0,0,0"});
    vdrive({"add-reader", "0,1,0", "name=/dev/hdc"});
    // With the writer as number 0, the reader is number 1, hence sr1 and scd1. "0,1" leaves out
    // the last number of the address, and /dev/hdc works because add-reader was given it as name=.
    for (const char* name : {"0,1,0", "ATA:0,1,0", "0,1", "/dev/scd1", "/dev/sr1", "/dev/hdc"}) {
        SCOPED_TRACE(name);
        RunResult r = run({"cdrecord-dummy", std::string("dev=") + name, "-inq"});
        EXPECT_EQ(r.status, 0);
        EXPECT_TRUE(hasLine(r.out, "Identification : 'CD-ROM CDR-5248 '")) << r.all();
    }
    // Two drives exist, so number 2 is the first one that is free and has to fail.
    RunResult missing = run({"cdrecord-dummy", "dev=/dev/scd2", "-inq"});
    EXPECT_EQ(missing.status, 255);
    EXPECT_TRUE(hasLine(missing.err, "Cannot open SCSI driver!"));
}

TEST_F(VdriveTest, InsertedSessionsAreRealMultiSessionData)
{
    vdrive({"add-writer", "0,0,0"});
    vdrive({"insert", "0,0,0", "CD-R", "sessions=3"});
    RunResult msinfo = run({"cdrecord-dummy", "dev=0,0,0", "-msinfo"});
    long last = -1, next = -1;
    // The -msinfo output is a pair: the start sector of the last session and the next writable
    // address. The ASSERT stops the test before the -1 defaults could reach isoinfo.
    ASSERT_EQ(sscanf(msinfo.out.c_str(), "%ld,%ld", &last, &next), 2) << msinfo.all();
    // With -T, isoinfo reads the directory tree of the session that starts at this sector. The
    // files of sessions 1 and 2 show up there only if each later session carried on the tree of
    // the one before.
    RunResult listing = run({"isoinfo", "-f", "-R", "-i", mediumPath("0,0,0"), "-T", std::to_string(last)});
    for (const char* file : {"/session1.txt", "/session2.txt", "/session3.txt"})
        EXPECT_TRUE(hasLine(listing.out, file)) << listing.out;
    RunResult toc = run({"cdrecord-dummy", "dev=0,0,0", "-toc"});
    EXPECT_TRUE(hasLine(toc.out, "first: 1 last 3"));
}

TEST_F(VdriveTest, AutoloadPutsABlankMediumInTheClosingTray)
{
    vdrive({"add-writer", "0,0,0"});
    vdrive({"autoload", "0,0,0", "CD-RW", "close-after=0"});
    // The order of the runs matters from here on. The eject opens the tray, close-after=0 lets it
    // close again without a wait, and the first inquiry then meets the medium while it is loading.
    // That state is over by the second inquiry.
    RunResult eject = run({"cdrecord-dummy", "dev=0,0,0", "-eject"});
    EXPECT_EQ(eject.status, 0);
    const std::string loading = "Sense Code: 0x04 Qual 0x01 (logical unit is in process of becoming ready) Fru 0x0";
    RunResult first = run({"cdrecord-dummy", "dev=0,0,0", "-inq", "-V"});
    EXPECT_TRUE(hasLine(first.err, loading)) << first.err;
    RunResult second = run({"cdrecord-dummy", "dev=0,0,0", "-inq", "-V"});
    EXPECT_EQ(second.err.find("Sense Code"), std::string::npos) << second.err;
    RunResult atip = run({"cdrecord-dummy", "dev=0,0,0", "-atip"});
    EXPECT_TRUE(hasLine(atip.out, "  Is erasable"));

    // A tray that a tool closes gets its medium at once.
    vdrive({"remove", "0,0,0"});
    vdrive({"open", "0,0,0"});
    // The long close-after keeps the tray from closing by itself during the test, so only the
    // -load below can bring in the medium. With ready-after=0 the toc can be read directly
    // afterwards.
    vdrive({"autoload", "0,0,0", "DVD+R", "close-after=3600", "ready-after=0"});
    EXPECT_EQ(run({"cdrecord-dummy", "dev=0,0,0", "-load"}).status, 0);
    EXPECT_NE(vdrive({"toc", "0,0,0"}).find("type DVD+R "), std::string::npos);
    vdrive({"autoload", "0,0,0", "off"});
    vdrive({"remove", "0,0,0"});
    run({"cdrecord-dummy", "dev=0,0,0", "-load"});
    // With autoload off, the closed tray stays empty, and medium-path answers with status 1
    // because there is no medium to name.
    EXPECT_EQ(run({"vdrive", "medium-path", "0,0,0"}).status, 1);
}

// Sixteen vdrive processes change the same stored state at once. An update lost between reading
// and writing would leave fewer than 16 lines in the fault list, and an id given out twice would
// shrink the set of ids.
TEST_F(VdriveTest, ConcurrentChangesAreAllKept)
{
    vdrive({"add-writer", "0,0,0"});
    std::vector<std::thread> threads;
    // Sized before the threads start: each thread writes only its own element, so no lock is
    // needed and nothing is reallocated under them. The index is captured by value because the
    // loop goes on changing it.
    std::vector<RunResult> results(16);
    for (size_t i = 0; i < results.size(); ++i)
        threads.emplace_back([&, i] { results[i] = run({"vdrive", "fault", "exit", std::to_string(i + 1), "tool=cdrdao"}); });
    for (std::thread& t : threads)
        t.join();
    std::set<std::string> ids;
    for (const RunResult& r : results) {
        EXPECT_EQ(r.status, 0) << r.err;
        ids.insert(r.out);
    }
    EXPECT_EQ(ids.size(), results.size());
    EXPECT_EQ(lines(vdrive({"faults"})).size(), results.size());
}

TEST_F(VdriveTest, RealisticSpeedTakesTheTimeOfTheDrive)
{
    vdrive({"add-writer", "0,0,0"});
    vdrive({"insert", "0,0,0", "CD-R"});
    std::string iso = makeIso(makeTree("data", {{"f.bin", std::string(1048576, 'f')}}));
    std::vector<std::string> argv = {"cdrecord-dummy", "dev=0,0,0", "-v", "gracetime=2", "speed=16", "-data", iso};
    auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(run(argv).status, 0);
    // The command asks for a grace time of 2 s, so ending sooner shows that the waits are not
    // really spent by default.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2)) << "fast by default";

    // Four times faster than a real drive: two seconds of grace and nine of
    // fixating alone take more than 2.7 s.
    vdrive({"insert", "0,0,0", "CD-R"});
    started = std::chrono::steady_clock::now();
    RunOptions options;
    // The variable is passed through the options of this run alone. The bound follows from (2 + 9)
    // / 4 = 2.75 s, with a little taken off.
    options.env = {"ZORVEL_VDRIVE_SPEED=4"};
    ASSERT_EQ(run(argv, options).status, 0);
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(2700));
}

TEST_F(VdriveTest, ControlCommandsRejectBadArguments)
{
    // dvd=no is what makes inserting the DVD+R below an error. The writer also occupies 0,0,0, so
    // the first case fails as a duplicate, while 3,0,0 has no drive at all.
    vdrive({"add-writer", "0,0,0", "dvd=no"});
    const std::vector<std::vector<std::string>> wrong = {
        {"add-writer", "0,0,0"},
        {"add-writer", "zero"},
        {"add-reader", "0,1,0", "speed=fast"},
        {"insert", "0,0,0", "CD-ROM"},
        {"insert", "0,0,0", "DVD+R"},
        {"insert", "0,0,0", "CD-R", "capacity=lots"},
        {"insert", "3,0,0", "CD-R"},
        {"set", "speed", "slow"},
        {"frobnicate"},
    };
    for (const auto& args : wrong) {
        std::vector<std::string> argv = {"vdrive"};
        argv.insert(argv.end(), args.begin(), args.end());
        RunResult r = run(argv);
        EXPECT_EQ(r.status, 2) << args[0];
        // rfind with position 0 can match only at the very start, so this tests for a prefix.
        EXPECT_EQ(r.err.rfind("vdrive: ", 0), 0u) << r.err;
    }
    // A rejected command must leave the state as it was: the writer is still there, and none of
    // the failed inserts put a medium in it.
    std::string shown = vdrive({"show"});
    EXPECT_NE(shown.find("writer 0,0,0"), std::string::npos);
    EXPECT_NE(shown.find("no medium"), std::string::npos);
}
