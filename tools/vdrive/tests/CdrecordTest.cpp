// cdrecord-dummy as the daemon drives it: version and help checks, bus scan,
// inquiry, medium inquiries, writing, blanking and the tray.
#include "ToolRun.h"

#include <cstdio>
#include <fstream>
#include <iterator>

namespace {

// Reads up to size bytes from offset. The string is cut to the number of bytes really read, so a
// file that is too short fails a comparison instead of matching with zero padding.
std::string readBytes(const std::string& path, long long offset, size_t size)
{
    std::ifstream in(path, std::ios::binary);
    in.seekg(offset);
    std::string data(size, '\0');
    in.read(data.data(), static_cast<std::streamsize>(size));
    data.resize(static_cast<size_t>(in.gcount()));
    return data;
}

std::string readAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

TEST_F(VdriveTest, VersionAndHelpAnswerTheChecksOnStandardError)
{
    // Both answers are expected on standard error, with standard output empty. The version is the
    // second word of the output, and the %127s limits leave room for the terminator in the
    // 128-byte arrays.
    RunResult version = run({"cdrecord-dummy", "-version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "");
    char first[128], second[128];
    ASSERT_EQ(sscanf(version.err.c_str(), "%127s %127s", first, second), 2);
    EXPECT_EQ(std::string(second), "2.01.01a03-dvd");

    RunResult help = run({"cdrecord-dummy", "-help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out, "");
    EXPECT_TRUE(hasLine(help.err, "\tgracetime=#\tset the grace time before starting to write to #."));
    EXPECT_EQ(lines(help.err).front(), "Usage: wodim [options] track1...trackn");
}

TEST_F(VdriveTest, ScanbusListsDrivesAsDetectionReadsThem)
{
    vdrive({"add-writer", "0,0,0"});
    vdrive({"add-reader", "0,1,0"});
    RunResult scan = run({"cdrecord-dummy", "-scanbus"});
    ASSERT_EQ(scan.status, 0) << scan.err;
    std::vector<std::string> products;
    for (const std::string& line : lines(scan.out)) {
        // Bus headings and empty slots such as "0,7,0 7) *" contain neither word and are skipped,
        // so each remaining line must begin with a bus id.
        if (line.find("CD-ROM") == std::string::npos && line.find("WORM") == std::string::npos)
            continue;
        int bus = -1, target = -1, lun = -1;
        ASSERT_EQ(sscanf(line.c_str(), "%d,%d,%d", &bus, &target, &lun), 3) << line;
        size_t quote = 0;
        // Each round moves just past the next quote. After three rounds, past the vendor's opening
        // and closing quotes and the product's opening one, quote stands on the first character of
        // the product, a field of 16 characters padded with blanks.
        for (int n = 0; n < 3; ++n)
            quote = line.find('\'', quote) + 1;
        products.push_back(line.substr(quote, 16));
    }
    // The products must come in bus order, 0,0,0 before 0,1,0, and keep their padding.
    EXPECT_EQ(products, (std::vector<std::string>{"DVDRW OD-4816A  ", "CD-ROM CDR-5248 "}));
    EXPECT_TRUE(hasLine(scan.out, "scsibus0:"));
    EXPECT_TRUE(hasLine(scan.out, "\t0,0,0\t  0) 'OPTIDRV ' 'DVDRW OD-4816A  ' '1.07' Removable CD-ROM"));
    EXPECT_TRUE(hasLine(scan.out, "\t0,7,0\t  7) *"));
}

TEST_F(VdriveTest, InquiryGivesVendorModelAndRevisionWithoutMedium)
{
    // No medium is inserted, yet the inquiry must succeed. The values are shorter than their
    // fields on purpose of the layout: the vendor is padded to 8 characters and the model to 16,
    // while the revision fills its 4.
    vdrive({"add-writer", "1,0,0", "vendor=ACME", "model=CDRW 52X", "revision=2.0A"});
    RunResult inq = run({"cdrecord-dummy", "dev=1,0,0", "-inq"});
    EXPECT_EQ(inq.status, 0);
    EXPECT_TRUE(hasLine(inq.out, "Vendor_info    : 'ACME    '"));
    EXPECT_TRUE(hasLine(inq.out, "Identification : 'CDRW 52X        '"));
    EXPECT_TRUE(hasLine(inq.out, "Revision       : '2.0A'"));
    EXPECT_TRUE(hasLine(inq.out, "Device seems to be: Generic mmc2 DVD-R/DVD-RW."));
}

TEST_F(VdriveTest, InquiryTraceShowsTheStateOfTheDrive)
{
    struct Case {
        const char* name;
        std::vector<std::string> setup;
        const char* senseCode;  // nullptr: TEST UNIT READY completes
    };
    // The cases run in this order on one drive, so each begins with what the one before left
    // behind. The setup command then brings about the state that the sense code should show.
    const Case cases[] = {
        {"ready", {"insert", "1,0,0", "CD-R"}, nullptr},
        {"empty closed tray", {"remove", "1,0,0"}, "Sense Code: 0x3A Qual 0x01 (medium not present - tray closed) Fru 0x0"},
        {"open tray", {"open", "1,0,0"}, "Sense Code: 0x3A Qual 0x02 (medium not present - tray open) Fru 0x0"},
        {"loading", {"insert", "1,0,0", "CD-R", "ready-after=1"},
         "Sense Code: 0x04 Qual 0x01 (logical unit is in process of becoming ready) Fru 0x0"},
    };
    vdrive({"add-writer", "1,0,0"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Closes the tray first, because the open-tray case leaves it open for the case that
        // follows.
        vdrive({"close", "1,0,0"});
        vdrive(c.setup);
        RunResult r = run({"cdrecord-dummy", "dev=1,0,0", "-inq", "-V"});
        // The inquiry itself succeeds even when TEST UNIT READY does not, so the state of the
        // drive shows only in the trace on standard error.
        EXPECT_EQ(r.status, 0);
        std::vector<std::string> trace = lines(r.err);
        // An assertion and not an expectation, since the lines below index the first three
        // entries.
        ASSERT_GE(trace.size(), 3u);
        EXPECT_EQ(trace[0], "Executing 'test unit ready' command on Bus 1 Target 0, Lun 0 timeout 40s");
        EXPECT_EQ(trace[1], "CDB:  00 00 00 00 00 00");
        if (c.senseCode) {
            EXPECT_TRUE(hasLine(r.err, "status: 0x2 (CHECK CONDITION)"));
            EXPECT_TRUE(hasLine(r.err, "Sense Key: 0x2 Not Ready, Segment 0"));
            EXPECT_TRUE(hasLine(r.err, c.senseCode));
        } else {
            // When the command completes, the timing line follows the CDB directly and no sense
            // data appears anywhere.
            EXPECT_EQ(trace[2], "cmd finished after 0.000s timeout 40s");
            EXPECT_EQ(r.err.find("Sense"), std::string::npos);
        }
    }
}

TEST_F(VdriveTest, AtipTellsTheMediaApart)
{
    struct Case {
        const char* type;
        std::vector<std::string> expected;
        int status;
    };
    // The lead-out position shows the 150-block offset: 359849 + 150 = 359999 frames, which is 79
    // minutes, 59 seconds and 74 frames. A null type stands for a drive without a medium.
    const Case cases[] = {
        {"CD-R", {"  Is not erasable", "Manuf. index: 25", "  ATIP start of lead out: 359849 (79:59/74)"}, 0},
        {"CD-RW", {"  Is erasable", "Manuf. index: 11", "Disk type:    Phase change"}, 0},
        {"DVD+RW", {"Using generic SCSI-3/mmc DVD-R(W) driver (mmc_mdvd)."}, 0},
        {nullptr, {"wodim: No disk / Wrong disk!"}, 255},
    };
    vdrive({"add-writer", "0,0,0"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type ? c.type : "no medium");
        if (c.type)
            vdrive({"insert", "0,0,0", c.type});
        else
            vdrive({"remove", "0,0,0"});
        RunResult r = run({"cdrecord-dummy", "dev=0,0,0", "-atip"});
        EXPECT_EQ(r.status, c.status);
        // The lines are looked for in both streams together, so this test does not fix which
        // stream carries each of them.
        for (const std::string& line : c.expected)
            EXPECT_TRUE(hasLine(r.all(), line)) << line << "\n" << r.all();
        // ATIP is information pressed into recordable CDs, so a DVD must not be shown with it.
        if (c.type && std::string(c.type) == "DVD+RW") {
            EXPECT_EQ(r.out.find("ATIP info"), std::string::npos);
        }
    }
}

// Follows a disc through its life: a first session written with -multi, a second image built on
// top of it from the -msinfo numbers, the second write that closes the disc, and a third write
// that must fail. Each step uses what the one before left on the medium, hence the ASSERT checks
// on the exit codes of the writes and the image run.
TEST_F(VdriveTest, TwoSessionsFromStandardInputReadBackWithBothFiles)
{
    vdrive({"add-writer", "0,0,0"});
    vdrive({"insert", "0,0,0", "CD-R", "capacity=80min"});
    std::string first = makeIso(makeTree("first", {{"one.txt", "the first session\n"}, {"big.bin", std::string(300000, 'x')}}));
    // Sizes go to the tool in blocks of 2048 bytes; the s behind the tsize number marks it as a
    // count of sectors.
    long blocks1 = static_cast<long>(fileSize(first) / 2048);

    RunResult write1 = run({"cdrecord-dummy", "dev=0,0,0", "gracetime=2", "-multi", "speed=16", "-v", "-tao", "-data",
                            "tsize=" + std::to_string(blocks1) + "s", "-waiti", "-"},
                           stdinFrom(first));
    ASSERT_EQ(write1.status, 0) << write1.all();
    // Beyond the image itself, two blocks of TAO run-out are taken off the remaining space.
    EXPECT_TRUE(hasLine(write1.out, format("Blocks total: 359849 Blocks current: 359849 Blocks remaining: %ld", 359849 - blocks1 - 2)));
    EXPECT_TRUE(hasLine(write1.out, "Starting to write CD/DVD at speed  16.0 in real TAO mode for multi session."));
    EXPECT_NE(lineStartingWith(write1.out, "Last chance to quit, starting real write in    2 seconds."), "");
    EXPECT_TRUE(hasLine(write1.out, "Starting new track at sector: 0"));
    EXPECT_TRUE(hasLine(write1.out, "Track 01:    0 of    0 MB written."));
    EXPECT_TRUE(hasLine(write1.out, format("Track 01: Total bytes read/written: %ld/%ld (%ld sectors).", blocks1 * 2048,
                                           blocks1 * 2048, blocks1)));
    EXPECT_TRUE(hasLine(write1.out, "Fixating..."));

    RunResult msinfo = run({"cdrecord-dummy", "dev=0,0,0", "-msinfo"});
    ASSERT_EQ(msinfo.status, 0);
    long start = -1, next = -1;
    // -msinfo prints the start of the last session and the next writable block. For an image of
    // 500 blocks the second number would be 500 + 2 + 11400 = 11902.
    ASSERT_EQ(sscanf(msinfo.out.c_str(), "%ld,%ld", &start, &next), 2) << msinfo.all();
    EXPECT_EQ(start, 0);
    EXPECT_EQ(next, blocks1 + 2 + 11400);  // TAO run-out, then the lead-out and lead-in of the first session

    std::string secondTree = makeTree("second", {{"two.txt", "the second session\n"}});
    std::string second = dir_ + "/second.iso";
    // -C passes both numbers on and -M names the drive that holds the first session. The new image
    // is thus laid out for its place at block next, and its directories can refer to files already
    // on the disc.
    RunResult image = run({"mkisofs-dummy", "-quiet", "-r", "-J", "-C", format("%ld,%ld", start, next), "-M", "0,0,0", "-o",
                           second, secondTree});
    ASSERT_EQ(image.status, 0) << image.all();
    long blocks2 = static_cast<long>(fileSize(second) / 2048);
    // Leaving out -multi makes this the last session. Leaving out -tao as well brings the message
    // that the mode is assumed.
    RunResult write2 = run({"cdrecord-dummy", "dev=0,0,0", "gracetime=0", "speed=16", "-v", "-data",
                            "tsize=" + std::to_string(blocks2) + "s", "-"},
                           stdinFrom(second));
    ASSERT_EQ(write2.status, 0) << write2.all();
    EXPECT_TRUE(hasLine(write2.out, format("Starting new track at sector: %ld", next)));
    EXPECT_TRUE(hasLine(write2.out, "Starting to write CD/DVD at speed  16.0 in real TAO mode for single session."));
    EXPECT_TRUE(hasLine(write2.err, "wodim: Assuming -tao mode."));
    EXPECT_NE(lineStartingWith(write2.out, "Track 02: Total bytes read/written:"), "");

    RunResult toc = run({"cdrecord-dummy", "dev=0,0,0", "-toc"});
    EXPECT_EQ(toc.status, 0);
    EXPECT_TRUE(hasLine(toc.out, "first: 1 last 2"));
    EXPECT_TRUE(hasLine(toc.out, "track:   1 lba:         0 (        0) 00:02:00 adr: 1 control: 4 mode: 2"));
    std::string track2 = lineStartingWith(toc.out, "track:   2 lba:");
    long lba2 = -1;
    // %*d reads the track number without storing it, so a single conversion is the full result.
    ASSERT_EQ(sscanf(track2.c_str(), "track: %*d lba: %ld", &lba2), 1) << toc.out;
    EXPECT_EQ(lba2, next);
    EXPECT_NE(lineStartingWith(toc.out, "track:lout lba:"), "");

    // The last session, read from its start, shows the files of both.
    std::string medium = mediumPath("0,0,0");
    // -T tells isoinfo at which sector the session starts. It is needed because the volume
    // descriptors of the second session lie relative to that block, not to the start of the
    // medium.
    RunResult listing = run({"isoinfo", "-f", "-R", "-i", medium, "-T", std::to_string(next)});
    EXPECT_EQ(listing.status, 0) << listing.err;
    EXPECT_TRUE(hasLine(listing.out, "/one.txt"));
    EXPECT_TRUE(hasLine(listing.out, "/two.txt"));
    EXPECT_TRUE(hasLine(listing.out, "/big.bin"));
    RunResult one = run({"isoinfo", "-R", "-i", medium, "-T", std::to_string(next), "-x", "/one.txt"});
    EXPECT_EQ(one.out, "the first session\n");
    RunResult two = run({"isoinfo", "-R", "-i", medium, "-T", std::to_string(next), "-x", "/two.txt"});
    EXPECT_EQ(two.out, "the second session\n");
    // Writing the second session must not have changed a byte of the first, which still begins at
    // offset 0.
    EXPECT_TRUE(readBytes(medium, 0, static_cast<size_t>(fileSize(first))) == readAll(first));

    // Written without -multi, the disc is closed now.
    RunResult closed = run({"cdrecord-dummy", "dev=0,0,0", "-msinfo"});
    // The exit code is 0 here too, so a caller recognises a closed disc by the empty standard
    // output and the message on standard error.
    EXPECT_EQ(closed.status, 0);
    EXPECT_EQ(closed.out, "");
    EXPECT_TRUE(hasLine(closed.err, "wodim: Cannot read first writable address"));
    RunResult third = run({"cdrecord-dummy", "dev=0,0,0", "-v", "gracetime=0", "-data", "tsize=" + std::to_string(blocks2) + "s", "-"},
                          stdinFrom(second));
    // A missing writable address ends with 254, unlike the 255 of the other refused writes in
    // these tests.
    EXPECT_EQ(third.status, 254);
    EXPECT_TRUE(hasLine(third.err, "wodim: Cannot get next writable address."));
    EXPECT_TRUE(hasLine(third.out, "Trying to clear drive status."));
}

// A blank disc has no TOC to read, which gives errors on standard error but still exit code 0.
// -msinfo answers "0,0" for it, where a closed disc gives no output at all.
TEST_F(VdriveTest, BlankTocAndBlankMsinfo)
{
    vdrive({"add-writer", "0,0,0"});
    vdrive({"insert", "0,0,0", "CD-R"});
    RunResult toc = run({"cdrecord-dummy", "dev=0,0,0", "-toc"});
    EXPECT_EQ(toc.status, 0);
    EXPECT_EQ(toc.out.find("track:"), std::string::npos);
    EXPECT_TRUE(hasLine(toc.err, "CDB:  43 00 00 00 00 00 00 00 04 00"));
    EXPECT_TRUE(hasLine(toc.err, "Sense Code: 0x24 Qual 0x00 (invalid field in cdb) Fru 0x0"));
    EXPECT_TRUE(hasLine(toc.err, "wodim: Cannot read TOC header"));
    EXPECT_TRUE(hasLine(toc.err, "wodim: Cannot read TOC/PMA"));
    RunResult msinfo = run({"cdrecord-dummy", "dev=0,0,0", "-msinfo"});
    EXPECT_EQ(msinfo.status, 0);
    EXPECT_EQ(msinfo.out, "0,0\n");
}

TEST_F(VdriveTest, BlankingEmptiesRewritableMediaOnly)
{
    struct Case {
        const char* type;
        const char* mode;
        int status;
        const char* line;
        int sessionsLeft;
    };
    // Every case starts from two sessions. The fast and all modes leave none, session removes only
    // the last, and a CD-R refuses and keeps both.
    const Case cases[] = {
        {"CD-RW", "fast", 0, "Blanking PMA, TOC, pregap", 0},
        {"CD-RW", "all", 0, "Blanking entire disk", 0},
        {"CD-RW", "session", 0, "Blanking last session", 1},
        {"CD-R", "fast", 255, "wodim: Cannot blank disk, aborting.", 2},
    };
    vdrive({"add-writer", "0,0,0"});
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + c.mode);
        // A new medium goes in for each case, since the run before may have blanked the old one.
        vdrive({"insert", "0,0,0", c.type, "sessions=2"});
        RunResult r = run({"cdrecord-dummy", "dev=0,0,0", std::string("blank=") + c.mode, "gracetime=2", "speed=4", "-v"});
        EXPECT_EQ(r.status, c.status) << r.all();
        EXPECT_TRUE(hasLine(r.all(), c.line)) << r.all();
        if (c.status == 0) {
            EXPECT_TRUE(hasLine(r.out, "Starting to write CD/DVD at speed   4.0 in real BLANK mode for single session."));
            EXPECT_NE(lineStartingWith(r.out, "Blanking time:"), "");
        } else {
            EXPECT_TRUE(hasLine(r.err, "Sense Code: 0x30 Qual 0x05 (cannot write medium - incompatible format) Fru 0x0"));
        }
        std::string toc = vdrive({"toc", "0,0,0"});
        // The highest session number in the listing serves as the count. The prefix "session " is
        // 8 characters long, so atoi starts at the number; a blank medium has no such line and
        // leaves 0.
        int sessions = 0;
        for (const std::string& line : lines(toc))
            if (line.rfind("session ", 0) == 0)
                sessions = std::max(sessions, std::atoi(line.c_str() + 8));
        EXPECT_EQ(sessions, c.sessionsLeft) << toc;
    }
}

TEST_F(VdriveTest, EjectOpensAndLoadClosesTheTray)
{
    vdrive({"add-writer", "0,0,0"});
    vdrive({"insert", "0,0,0", "CD-R"});
    EXPECT_EQ(run({"cdrecord-dummy", "dev=0,0,0", "-eject"}).status, 0);
    RunResult open = run({"cdrecord-dummy", "dev=0,0,0", "-inq", "-V"});
    EXPECT_TRUE(hasLine(open.err, "Sense Code: 0x3A Qual 0x02 (medium not present - tray open) Fru 0x0"));
    EXPECT_EQ(run({"cdrecord-dummy", "dev=0,0,0", "-load"}).status, 0);
    // A closed tray without a medium would report sense code 0x3A, so the absence of any sense
    // code also shows that the disc came back in with the tray.
    RunResult closed = run({"cdrecord-dummy", "dev=0,0,0", "-inq", "-V"});
    EXPECT_EQ(closed.err.find("Sense Code"), std::string::npos) << closed.err;
}

TEST_F(VdriveTest, AudioTracksKeepTheirLengthInSectors)
{
    vdrive({"add-writer", "0,0,0"});
    vdrive({"insert", "0,0,0", "CD-R"});
    // 4.5 s needs padding to whole sectors; 5 s is exactly 375 sectors.
    std::string t1 = makeWav("t1.wav", 198450);
    std::string t2 = makeWav("t2.wav", 220500);
    // Without -pad the half-filled sector is refused. The medium has to stay blank after that,
    // because the next run writes its first track to the same disc from block 0.
    RunResult unpadded = run({"cdrecord-dummy", "dev=0,0,0", "-v", "gracetime=0", "-dao", t1});
    EXPECT_EQ(unpadded.status, 255);
    EXPECT_TRUE(hasLine(unpadded.err, "wodim: Bad audio track size 793800 for track 01."));

    RunResult r = run({"cdrecord-dummy", "dev=0,0,0", "-v", "gracetime=0", "speed=16", "-pad", "-dao", t1, t2});
    ASSERT_EQ(r.status, 0) << r.all();
    EXPECT_TRUE(hasLine(r.out, "Track 01: audio    0 MB (00:04.50) no preemp pad     "));
    EXPECT_TRUE(hasLine(r.out, "Track 02: audio    0 MB (00:05.00) no preemp pad     "));
    // 338 + 375 = 713 sectors, which is also where the lead-out must stand in the TOC below.
    EXPECT_TRUE(hasLine(r.out, "Total size:        1 MB (00:09.50) = 713 sectors"));
    EXPECT_TRUE(hasLine(r.out, "Starting to write CD/DVD at speed  16.0 in real SAO mode for single session."));
    EXPECT_TRUE(hasLine(r.out, "Writing pregap for track 1 at -150"));
    // The second track follows the first without a gap, at the first track's padded length.
    EXPECT_TRUE(hasLine(r.out, "Starting new track at sector: 338"));
    EXPECT_TRUE(hasLine(r.out, "WARNING: padding up to secsize."));
    EXPECT_TRUE(hasLine(r.out, "Track 01: Total bytes read/written: 793800/794976 (338 sectors)."));

    RunResult toc = run({"cdrecord-dummy", "dev=0,0,0", "-toc"});
    EXPECT_TRUE(hasLine(toc.out, "track:   1 lba:         0 (        0) 00:02:00 adr: 1 control: 0 mode: -1"));
    // The number in brackets is the address in units of 512 bytes, 338 * 4 = 1352. The time
    // includes the 150-block offset: 488 frames are 6 seconds and 38 frames. Audio shows as
    // control 0 and mode -1.
    EXPECT_TRUE(hasLine(toc.out, "track:   2 lba:       338 (     1352) 00:06:38 adr: 1 control: 0 mode: -1"));
    EXPECT_TRUE(hasLine(toc.out, "track:lout lba:       713 (     2852) 00:11:38 adr: 1 control: 0 mode: -1"));
    std::string medium = mediumPath("0,0,0");
    // The audio files share the medium file's name up to its four-character extension.
    std::string prefix = medium.substr(0, medium.size() - 4);
    // The padding is stored as well: the file holds 338 full sectors, 1176 bytes more than the
    // samples fill.
    EXPECT_EQ(fileSize(prefix + ".t01.cdda"), 338 * 2352);
    EXPECT_EQ(fileSize(prefix + ".t02.cdda"), 375 * 2352);
    // Offset 44 skips the WAV header, so only samples are compared. This track needed no padding,
    // so its whole content must match the source.
    EXPECT_TRUE(readBytes(prefix + ".t02.cdda", 0, 882000) == readBytes(t2, 44, 882000));
}

TEST_F(VdriveTest, DataLargerThanTheDiscIsRefusedUnlessOverburning)
{
    struct Case {
        bool overburn;
        int status;
        const char* notice;
    };
    const Case cases[] = {
        {false, 255, "wodim: Notice: Use -overburn option to write more than the official disk capacity."},
        {true, 0, "wodim: Notice: Overburning active. Trying to write more than the official disk capacity."},
    };
    vdrive({"add-writer", "0,0,0"});
    // The 3000000 bytes of the file alone need 1465 blocks, well over the 1000 that the medium is
    // given below.
    std::string iso = makeIso(makeTree("big", {{"big.bin", std::string(3000000, 'b')}}));
    long blocks = static_cast<long>(fileSize(iso) / 2048);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.overburn ? "overburn" : "plain");
        // Each case gets its own small medium, so the second does not depend on how the first one
        // ended.
        vdrive({"insert", "0,0,0", "CD-R", "capacity=1000"});
        std::vector<std::string> argv = {"cdrecord-dummy", "dev=0,0,0", "-v", "gracetime=0", "-data"};
        if (c.overburn)
            argv.push_back("-overburn");
        argv.insert(argv.end(), {"tsize=" + std::to_string(blocks) + "s", "-"});
        RunResult r = run(argv, stdinFrom(iso));
        EXPECT_EQ(r.status, c.status) << r.all();
        // The remaining count goes below zero here: an image of 1500 blocks would give 1000 - 1500
        // - 2 = -502.
        EXPECT_TRUE(hasLine(r.out, format("Blocks total: 1000 Blocks current: 1000 Blocks remaining: %ld", 1000 - blocks - 2)));
        // The warning comes with and without -overburn; the notice and the exit code tell the two
        // cases apart.
        EXPECT_TRUE(hasLine(r.err, "wodim: WARNING: Data may not fit on current disk."));
        EXPECT_TRUE(hasLine(r.err, c.notice));
        // A refused write must leave the disc without a session, while the overburned one must
        // have its session recorded.
        EXPECT_EQ(vdrive({"toc", "0,0,0"}).find("session 1") != std::string::npos, c.overburn);
    }
}

TEST_F(VdriveTest, CopyReadsTheIsoTrackOfTheReader)
{
    vdrive({"add-writer", "0,0,0"});
    vdrive({"add-reader", "0,1,0"});
    std::string master = makeIso(makeTree("master", {{"m.txt", "master\n"}}));
    vdrive({"insert", "0,1,0", "CD-R", "image=" + master, "closed"});
    vdrive({"insert", "0,0,0", "CD-R"});
    // /dev/scd1 is the reader, because drives are numbered from 0 in bus order and 0,1,0 comes
    // second. -isosize takes the length from the ISO file system on that medium, so no tsize is
    // given.
    RunResult r = run({"cdrecord-dummy", "dev=0,0,0", "gracetime=0", "speed=8", "-v", "-isosize", "/dev/scd1"});
    ASSERT_EQ(r.status, 0) << r.all();
    long blocks = static_cast<long>(fileSize(master) / 2048);
    EXPECT_TRUE(hasLine(r.out, format("Track 01: Total bytes read/written: %ld/%ld (%ld sectors).", blocks * 2048, blocks * 2048, blocks)));
    // Only the length of the image is compared, so anything stored behind it on the copy has no
    // influence.
    EXPECT_TRUE(readBytes(mediumPath("0,0,0"), 0, static_cast<size_t>(blocks * 2048)) == readAll(master));
}

TEST_F(VdriveTest, DvdPlusRWrittenByCdrecordUsesDvdFormats)
{
    vdrive({"add-writer", "0,0,0"});
    vdrive({"insert", "0,0,0", "DVD+R"});
    std::string iso = makeIso(makeTree("dvd", {{"d.txt", "dvd\n"}}));
    long blocks = static_cast<long>(fileSize(iso) / 2048);
    RunResult r = run({"cdrecord-dummy", "dev=0,0,0", "-v", "gracetime=0", "-multi", "speed=4", "tsize=" + std::to_string(blocks) + "s", "-"},
                      stdinFrom(iso));
    ASSERT_EQ(r.status, 0) << r.all();
    EXPECT_TRUE(hasLine(r.out, format("Total size:        0 MB = %ld sectors", blocks)));
    // A DVD has no lead-out line of the CD kind, and its write mode is printed as unknown.
    EXPECT_EQ(lineStartingWith(r.out, "Lout start:"), "");
    EXPECT_TRUE(hasLine(r.out, "Starting to write CD/DVD at speed   4.0 in real unknown mode for multi session."));
    // Unlike on a CD, no run-out blocks are taken off: the remaining space is the capacity less
    // the image.
    EXPECT_TRUE(hasLine(r.out, format("Blocks total: 2295104 Blocks current: 2295104 Blocks remaining: %ld", 2295104 - blocks)));
    RunResult msinfo = run({"cdrecord-dummy", "dev=0,0,0", "-msinfo"});
    // The next writable address is rounded up to a multiple of 16, the number of sectors in a DVD
    // error-correction block. An image of 180 blocks would give (180 + 15) / 16 * 16 = 192.
    EXPECT_EQ(msinfo.out, format("0,%ld\n", (blocks + 15) / 16 * 16));
}
