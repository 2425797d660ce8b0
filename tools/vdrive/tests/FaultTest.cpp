// Every fault is set with one command and shows in the tool's output and
// status as the real tool would show it.
#include "ToolRun.h"

#include <csignal>

namespace {

struct FaultCase {
    const char* name;
    std::vector<std::string> fault;  // arguments after "vdrive fault"
    const char* medium;              // inserted in writer 0,0,0
    // "{blocks}" is replaced as well, by the size of the image in sectors of 2048 bytes.
    std::vector<std::string> tool;   // "{iso}" stands for an image file
    // Must be true for rows that use writeFromStdin, since its final "-" makes the tool read the
    // image from standard input.
    bool isoOnStdin;
    // Looked for on both output streams. nullptr skips the check, for crashes where only the
    // signal counts.
    const char* expected;            // a whole line of the output
    int status;                      // -1: ended by a signal
    int signal;
};

// The length of a pipe cannot be known in advance, so tsize announces it, with the suffix s for
// sectors. This vector has to stay above faultCases, which copies it during initialization; within
// one source file that happens in order of definition.
const std::vector<std::string> writeFromStdin = {"cdrecord-dummy", "dev=0,0,0", "-v", "gracetime=0", "speed=16", "-data",
                                                 "tsize={blocks}s", "-"};

// Sense rows give the operation, then the key, code and qualifier in hexadecimal: "3", "0c", "00"
// comes back as "Sense Code: 0x0C Qual 0x00". The status is not always a sign of the fault: the
// same write error ends cdrecord with 254 but growisofs with 0, and a failed -toc or -inq may also
// end with 0. In those rows the expected line is the real evidence.
const FaultCase faultCases[] = {
    {"write sense", {"sense", "write", "3", "0c", "00"}, "CD-R", writeFromStdin, true,
     "Sense Code: 0x0C Qual 0x00 (write error) Fru 0x0", 254, 0},
    {"sense with own text", {"sense", "read-toc", "5", "24", "00", "bad toc"}, "CD-R",
     {"cdrecord-dummy", "dev=0,0,0", "-toc"}, false, "Sense Code: 0x24 Qual 0x00 (bad toc) Fru 0x0", 0, 0},
    {"medium absent", {"no-medium"}, "CD-R", {"cdrecord-dummy", "dev=0,0,0", "-inq", "-V"}, false,
     "Sense Code: 0x3A Qual 0x01 (medium not present - tray closed) Fru 0x0", 0, 0},
    {"medium absent when writing", {"no-medium"}, "CD-R", writeFromStdin, true, "wodim: No disk / Wrong disk!", 255, 0},
    {"becoming ready", {"becoming-ready", "1"}, "CD-R", {"cdrecord-dummy", "dev=0,0,0", "-inq", "-V"}, false,
     "Sense Code: 0x04 Qual 0x01 (logical unit is in process of becoming ready) Fru 0x0", 0, 0},
    {"may not fit", {"may-not-fit"}, "CD-R", writeFromStdin, true, "wodim: WARNING: Data may not fit on current disk.", 255, 0},
    {"reload", {"reload"}, "CD-R", {"cdrecord-dummy", "dev=0,0,0", "-v", "gracetime=0", "-data", "{iso}"}, false,
     "Re-load disk and hit <CR>", 255, 0},
    {"high speed medium", {"high-speed"}, "CD-RW", writeFromStdin, true,
     "wodim: Trying to use high speed medium on low speed writer.", 255, 0},
    {"first writable address", {"first-writable"}, "CD-R", {"cdrecord-dummy", "dev=0,0,0", "-msinfo"}, false,
     "wodim: Cannot read first writable address", 0, 0},
    {"first writable address when writing", {"first-writable"}, "CD-R", writeFromStdin, true,
     "wodim: Cannot read first writable address", 255, 0},
    {"crash", {"crash"}, "CD-R", {"cdrecord-dummy", "dev=0,0,0", "-toc"}, false, nullptr, -1, SIGSEGV},
    {"crash while writing", {"crash", "at=write"}, "CD-R", writeFromStdin, true, "Starting new track at sector: 0", -1, SIGSEGV},
    {"exit code", {"exit", "7"}, "CD-R", {"cdrecord-dummy", "dev=0,0,0", "-toc"}, false, "first: 1 last 1", 7, 0},
    {"device missing", {"no-device"}, "CD-R", {"cdrecord-dummy", "dev=0,0,0", "-inq"}, false, "Cannot open SCSI driver!", 255, 0},
    {"growisofs write sense", {"sense", "write", "3", "0c", "00", "tool=growisofs"}, "DVD+RW",
     {"growisofs-dummy", "-Z", "/dev/sr0={iso}"}, false, ":-[ WRITE@LBA=0h failed with SK=3h/WRITE ERROR]: Input/output error", 0, 0},
    {"growisofs medium absent", {"no-medium"}, "DVD+RW", {"growisofs-dummy", "-Z", "/dev/sr0={iso}"}, false,
     ":-( /dev/sr0: media is not recognized as recordable DVD: 0", 252, 0},
    {"growisofs may not fit", {"may-not-fit"}, "DVD+RW", {"growisofs-dummy", "-Z", "/dev/sr0={iso}"}, false,
     ":-( /dev/sr0: 2295104 blocks are free, 2441406 to be written!", 156, 0},
    {"dvd+rw-format sense", {"sense", "format", "3", "31", "00"}, "DVD+RW",
     {"dvd+rw-format-dummy", "-force", "/dev/sr0"}, false, ":-[ FORMAT UNIT failed with SK=3h/ASC=31h/ACQ=00h]: Input/output error", 0, 0},
    {"mkisofs crash", {"crash", "tool=mkisofs"}, "CD-R", {"mkisofs-dummy", "-version"}, false, nullptr, -1, SIGSEGV},
};

}  // namespace

// Each row starts from a clean state in a fixed order: old faults cleared, new medium inserted,
// fault set, tool run. Clearing first keeps a fault that a failed row left unused from hitting the
// next one.
TEST_F(VdriveTest, EachFaultShowsAsTheRealToolShowsIt)
{
    vdrive({"add-writer", "0,0,0"});
    std::string iso = makeIso(makeTree("data", {{"f.txt", "data\n"}}));
    // An image of 358400 bytes, for example, gives 175 blocks and so "tsize=175s".
    std::string blocks = std::to_string(fileSize(iso) / 2048);
    for (const FaultCase& c : faultCases) {
        SCOPED_TRACE(c.name);
        vdrive({"clear-faults"});
        vdrive({"insert", "0,0,0", c.medium, std::string(c.medium) == "DVD+RW" ? "sessions=1" : "sessions=0"});
        // These rows are picked by their name, so renaming one changes the medium it gets. They
        // replace the blank disc with one that has a session; the "exit code" row needs it for its
        // "first: 1 last 1".
        if (std::string(c.name).find("first writable") != std::string::npos || std::string(c.name) == "exit code")
            vdrive({"insert", "0,0,0", c.medium, "sessions=1"});
        std::vector<std::string> fault = {"fault"};
        fault.insert(fault.end(), c.fault.begin(), c.fault.end());
        vdrive(fault);
        std::vector<std::string> tool;
        // Copied on purpose: the placeholders are replaced in the copy while the table stays
        // constant. Each placeholder is replaced once per argument, so "/dev/sr0={iso}" becomes
        // the device followed by the path of the image.
        for (std::string arg : c.tool) {
            for (const auto& [key, value] : {std::pair<std::string, std::string>{"{iso}", iso}, {"{blocks}", blocks}}) {
                size_t at = arg.find(key);
                if (at != std::string::npos)
                    arg.replace(at, key.size(), value);
            }
            tool.push_back(arg);
        }
        RunResult r = run(tool, c.isoOnStdin ? stdinFrom(iso) : RunOptions{});
        EXPECT_EQ(r.status, c.status) << r.all();
        // Rows that end normally expect signal 0, so an unexpected crash is reported here as well
        // as by the status.
        EXPECT_EQ(r.signal, c.signal);
        if (c.expected) {
            EXPECT_TRUE(hasLine(r.all(), c.expected)) << c.expected << "\n---\n" << r.all();
        }
        // The list is empty only if the run really met the fault. A fault that never matched its
        // tool or operation would still be listed.
        EXPECT_EQ(vdrive({"faults"}), "") << "a one-shot fault is used up";
    }
}

TEST_F(VdriveTest, OneShotFaultsHitOnceAndPersistentOnesAlways)
{
    vdrive({"add-writer", "0,0,0"});
    vdrive({"insert", "0,0,0", "CD-R"});
    const std::vector<std::string> toc = {"cdrecord-dummy", "dev=0,0,0", "-toc"};
    // times=2 is used up by the first two runs, so the third one ends with 0 again.
    vdrive({"fault", "exit", "9", "times=2"});
    EXPECT_EQ(run(toc).status, 9);
    EXPECT_EQ(run(toc).status, 9);
    EXPECT_EQ(run(toc).status, 0);
    // A persistent fault is not counted down. It goes on until clear-faults removes it, which the
    // last run confirms.
    vdrive({"fault", "exit", "3", "persistent"});
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(run(toc).status, 3);
    vdrive({"clear-faults"});
    EXPECT_EQ(run(toc).status, 0);
}

TEST_F(VdriveTest, FaultsTargetToolDriveAndOperation)
{
    vdrive({"add-writer", "0,0,0"});
    vdrive({"add-writer", "0,1,0"});
    vdrive({"insert", "0,0,0", "CD-R"});
    vdrive({"insert", "0,1,0", "CD-R"});
    // The three faults stay active together and have different statuses, so the status of a run
    // tells which one matched: 11 by tool, 12 by drive, 13 by operation.
    vdrive({"fault", "exit", "11", "tool=growisofs-dummy", "persistent"});
    // The fault names the drive as /dev/sr1 while the run below uses 0,1,0. It has to match the
    // drive itself and not the spelling.
    vdrive({"fault", "exit", "12", "dev=/dev/sr1", "persistent"});
    vdrive({"fault", "exit", "13", "on=atip", "persistent"});
    // cdrecord, the first drive and -toc match none of the three, so this run shows that the
    // filters also keep faults away.
    EXPECT_EQ(run({"cdrecord-dummy", "dev=0,0,0", "-toc"}).status, 0);
    EXPECT_EQ(run({"growisofs-dummy", "-version"}).status, 11);
    EXPECT_EQ(run({"cdrecord-dummy", "dev=0,1,0", "-toc"}).status, 12);
    EXPECT_EQ(run({"cdrecord-dummy", "dev=0,0,0", "-atip"}).status, 13);
}

TEST_F(VdriveTest, BecomingReadyCountsTheInquiries)
{
    vdrive({"add-writer", "0,0,0"});
    vdrive({"insert", "0,0,0", "CD-R"});
    vdrive({"fault", "becoming-ready", "2"});
    const std::string loading = "Sense Code: 0x04 Qual 0x01 (logical unit is in process of becoming ready) Fru 0x0";
    // A count of 2 covers two inquiries, each in a process of its own, so what remains has to be
    // kept between runs. The third inquiry finds the drive ready.
    for (bool expected : {true, true, false}) {
        RunResult r = run({"cdrecord-dummy", "dev=0,0,0", "-inq", "-V"});
        EXPECT_EQ(hasLine(r.err, loading), expected) << r.err;
    }
}

TEST_F(VdriveTest, WriteErrorComesAfterTheChosenMegabytes)
{
    vdrive({"add-writer", "0,0,0"});
    vdrive({"insert", "0,0,0", "CD-R"});
    // The file alone is 3 MiB, so the image is certain to go beyond the point where the error is
    // due.
    std::string iso = makeIso(makeTree("data", {{"big.bin", std::string(3 * 1048576, 'z')}}));
    vdrive({"fault", "sense", "write", "3", "0c", "00", "after=2"});
    RunResult r = run({"cdrecord-dummy", "dev=0,0,0", "-v", "gracetime=0", "-data", "tsize=" + std::to_string(fileSize(iso) / 2048) + "s", "-"},
                      stdinFrom(iso));
    EXPECT_EQ(r.status, 254);
    // after=2 counts units of 1048576 bytes, which puts the error at 2 * 1048576 = 2097152.
    EXPECT_TRUE(hasLine(r.out, "write track data: error after 2097152 bytes")) << r.out;
    EXPECT_TRUE(hasLine(r.err, "wodim: A write error occured."));
    // The disc is still fixated after the failed write, so this line alone does not mean success.
    EXPECT_TRUE(hasLine(r.out, "Fixating..."));
}

TEST_F(VdriveTest, StallKeepsTheToolSilentUntilItIsKilled)
{
    vdrive({"add-writer", "0,0,0"});
    vdrive({"fault", "stall"});
    RunOptions options;
    // A stalled tool does not end by itself, so the time limit is what finishes this test. It
    // costs about two seconds on each run.
    options.timeoutSeconds = 2;
    RunResult r = run({"cdrecord-dummy", "dev=0,0,0", "-inq", "-V"}, options);
    EXPECT_TRUE(r.timedOut);
    // Nothing may be printed before the stall, not even the first lines of an inquiry.
    EXPECT_EQ(r.all(), "");
}

TEST_F(VdriveTest, FaultCommandsRejectWhatTheyCannotUse)
{
    vdrive({"add-writer", "0,0,0"});
    // The rows cover different checks: an unknown kind of fault, an unknown operation, a code that
    // is not hexadecimal, a missing count, an unknown tool, a drive that does not exist and an
    // unknown point in time.
    const std::vector<std::vector<std::string>> wrong = {
        {"fault", "bogus"},
        {"fault", "sense", "frobnicate", "3", "0c", "00"},
        {"fault", "sense", "write", "3", "zz", "00"},
        {"fault", "becoming-ready"},
        {"fault", "exit", "1", "tool=nero"},
        {"fault", "crash", "dev=9,9,9"},
        {"fault", "stall", "at=later"},
    };
    for (const auto& args : wrong) {
        std::vector<std::string> argv = {"vdrive"};
        argv.insert(argv.end(), args.begin(), args.end());
        RunResult r = run(argv);
        EXPECT_EQ(r.status, 2) << args[1];
        EXPECT_EQ(r.err.rfind("vdrive: ", 0), 0u) << r.err;
    }
    // A rejected command must not leave a partly described fault behind, as that could hit a later
    // run.
    EXPECT_EQ(vdrive({"faults"}), "");
}
