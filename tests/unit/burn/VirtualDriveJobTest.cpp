// Whole jobs of the engine on the virtual drive, with no connection: a BurnJob and
// a recording event sink are all a front has to give. Each job writes a real virtual
// medium, whose table of contents shows what landed on it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "burn/Blank.h"
#include "burn/BurnJob.h"
#include "burn/BurnSession.h"
#include "burn/CopyCD.h"
#include "burn/DeviceControl.h"
#include "burn/DeviceStatus.h"
#include "config/Config.h"
#include "io/Process.h"
#include "io/WaitQueue.h"
#include "lang/Log.h"
#include "spool/Session.h"
#include "spool/Store.h"
#include "support/RecordingEvents.h"
#include "support/TempDir.h"
#include "support/ThrownMessage.h"

namespace {

using Lines = std::vector<std::string>;

const std::string bin = std::string(ZORVEL_BINARY_DIR) + "/bin/";

// Five seconds of silence as a CD audio WAV file (cdrecord takes tracks of four
// seconds and more).
std::string silence()
{
    // Four bytes make one frame of two 16-bit samples, so five seconds are 882000 bytes.
    const unsigned bytes = 5 * 44100 * 4;
    std::string wav = "RIFF";
    // WAV numbers are stored with the lowest byte first: 44100, which is 0xAC44, becomes 44 AC 00
    // 00.
    auto put32 = [&wav](unsigned v) {
        for (int i = 0; i < 4; ++i)
            wav += static_cast<char>((v >> (8 * i)) & 0xFF);
    };
    auto put16 = [&wav](unsigned v) {
        wav += static_cast<char>(v & 0xFF);
        wav += static_cast<char>((v >> 8) & 0xFF);
    };
    // The RIFF size leaves out the first eight bytes, so it is the 36 remaining header bytes plus
    // the samples.
    put32(36 + bytes);
    wav += "WAVEfmt ";
    // A format chunk of 16 bytes: PCM, two channels, 44100 frames a second, 176400 bytes a second,
    // 4 bytes a frame and 16 bits a sample.
    put32(16);
    put16(1);
    put16(2);
    put32(44100);
    put32(44100 * 4);
    put16(4);
    put16(16);
    wav += "data";
    put32(bytes);
    wav += std::string(bytes, '\0');
    return wav;
}

// Runs the engine in the test process with dummy tools in place of the real ones. Config, log,
// device tables, wait queues and two environment variables are global to the process, so SetUp
// puts them into a known state and TearDown undoes what would reach beyond the temporary folder.
class VirtualDriveJob : public ::testing::Test {
protected:
    void SetUp() override
    {
        ::setenv("ZORVEL_VDRIVE_DIR", dir.makeDir("vdrive").c_str(), 1);
        // The verification program finds the virtual medium through vdrive.
        const char* path = std::getenv("PATH");
        // Kept for TearDown to restore. If PATH was not set, this default stands in for it.
        savedPath = path != nullptr ? path : "/usr/bin:/bin";
        ::setenv("PATH", (bin + ":" + savedPath).c_str(), 1);
        // The numbers and device names given here must match the CDwriters and CDROMs lines and
        // the raw devices set further down, or the engine would address drives that vdrive does
        // not have.
        vdrive({"add-writer", "0,0,0", "name=/dev/sr0", "dvd=yes"});
        vdrive({"add-reader", "1,0,0", "name=/dev/sr1"});
        std::string text = "logDir = " + dir.makeDir("log") + "\nhomeDir = " + dir.makeDir("home")
                           + "\nexportDir = " + dir.makeDir("export") + "\nspoolDir = " + dir.makeDir("spool")
                           + "\nlogLevel = 3\nejectOnReservation = off\nejectOnDone = off\nwaitForCD = 1\n"
                           + "CDwriters = 0,0,0\nCDROMs = 1,0,0\ndefaultFilesDir = " + dir.file("none") + "\n";
        for (const char* tool : {"cdrecord", "mkisofs", "growisofs", "cdrdao"})
            text += std::string(tool) + "Path = " + bin + tool + "-dummy\n";
        text += "DVDplusRW_formatPath = " + bin + "dvd+rw-format-dummy\n";
        dir.write("etc/config", text);
        Config::install(std::make_unique<Config>(String(dir.file("etc/config"))));
        Config& config = Config::get();
        // A fatal failure in SetUp keeps the test body from running on a config that did not load.
        ASSERT_FALSE(config.hasError()) << config.error()->message().str();
        // These values are not in the config text, so they are set on the object once it is
        // installed.
        config.writerType[0] = "VDRIVE CD-RW";
        config.writerInquired[0] = true;
        config.writerRawDevice[0] = "/dev/sr0";
        config.readerRawDevice[0] = "/dev/sr1";
        config.imageFile[0] = dir.file("spool/cdimage0.iso");
        config.verifyPath = bin + "Kestrify-dummy";
        Log::get().openFile(String(dir.file("daemon.log")));

        WaitQueue::createDeviceQueues(10);
        // The tables outlive a test, so states left by an earlier one are cleared before the job
        // reserves a drive.
        DeviceTable::writers().resetAll();
        DeviceTable::readers().resetAll();
        // A short poll keeps the waiting tests quick; TearDown sets it to 5000 again.
        MediumWaits::get().reservationPollMs = 50;

        store = std::make_unique<Store>([this] {
            StoreSettings settings;
            settings.spoolDir = dir.file("spool");
            settings.maxOpenSessions = 2;
            settings.reservedMBytes = 0;
            return settings;
        });
        // Static, so that every test in this process gets a connection number of its own, starting
        // at 501.
        static int number = 500;
        job.connectionNumber = ++number;
        job.userName = "anna";
        job.clientTag = "test";
        job.peerAddress = "10.0.0.1";
    }

    // Goes from user to owner: the job's pointer is cleared first, then the session is destroyed,
    // then the store that created it.
    void TearDown() override
    {
        job.session = nullptr;
        session.reset();
        store.reset();
        MediumWaits::get().reservationPollMs = 5000;
        Log::get().close();
        Config::install(nullptr);
        ::unsetenv("ZORVEL_VDRIVE_DIR");
        ::setenv("PATH", savedPath.c_str(), 1);
    }

    // Needs at least one argument, since the failure message names the first. The output is read
    // to its end before the result is asked for. A non-zero result fails the test, but the output
    // is still returned.
    std::string vdrive(const std::vector<std::string>& args)
    {
        Process program(String(bin + "vdrive"));
        for (const std::string& arg : args)
            program.addArg(String(arg));
        program.start();
        program.closeStdin();
        std::string output;
        while (const char* line = program.readLine(0))
            output += std::string(line) + "\n";
        EXPECT_EQ(program.getResult(), 0) << args.front() << ": " << output;
        return output;
    }

    // "data" or "audio" for every track on the medium, session by session.
    Lines toc(const std::string& device = "/dev/sr0")
    {
        Lines kinds;
        std::istringstream in(vdrive({"toc", device}));
        for (std::string line; std::getline(in, line);) {
            int session = 0;
            int track = 0;
            char kind[16] = {};
            // All three fields must match, so other lines of the listing are skipped. "session 1
            // track 2 audio" becomes "1 audio"; the track number is dropped. The width 15 leaves
            // room for the terminating zero in kind.
            if (std::sscanf(line.c_str(), "session %d track %d %15s", &session, &track, kind) == 3)
                kinds.push_back(std::to_string(session) + " " + kind);
        }
        return kinds;
    }

    // A spool session for the job holding the given tracks: a name ending in "/" is a
    // folder with one file, any other a file with that content.
    void openSession(const std::vector<std::pair<std::string, std::string>>& tracks)
    {
        WaitClient owner;
        owner.connectionNumber = job.connectionNumber;
        session = store->createSession(owner, "anna", "disc", true);
        job.session = session.get();
        for (const auto& [name, content] : tracks) {
            const std::string path = session->directory().str() + "/" + name;
            // TempDir takes paths relative to its root, so the root and the slash after it are cut
            // off the session's full path.
            if (name.back() == '/')
                dir.write(path.substr(dir.path().size() + 1) + "docs/readme.txt", content);
            else
                dir.write(path.substr(dir.path().size() + 1), content);
        }
    }

    // Gives "(done)" when the entry function returns and the exception's message when it throws,
    // so a test compares one string for both.
    std::string run(void (*entry)(BurnJob&, JobEvents&))
    {
        return messageOf([&] { entry(job, events); }, "(done)");
    }

    bool saw(JobEventKind kind) const { return !events.ofKind(kind).empty(); }

    // A job that went well must end with the success line, report finished exactly once, and leave
    // the writer free with no holder and nobody queued. The check for empty is fatal because
    // back() needs an element.
    void expectFinishedAndFree()
    {
        const Lines lines = events.lines();
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back(), "OK cdrecord success");
        EXPECT_EQ(events.ofKind(JobEventKind::finished).size(), 1u);
        EXPECT_EQ(DeviceTable::writers()[0].state, DeviceStatus::free);
        EXPECT_TRUE(DeviceTable::writers()[0].holder().empty());
        EXPECT_TRUE(WaitQueue::writerQueue().entries().empty());
    }

    TempDir dir{"zorvel-vjob"};
    std::string savedPath;
    std::unique_ptr<Store> store;
    std::unique_ptr<Session> session;
    BurnJob job;
    RecordingEvents events;
};

TEST_F(VirtualDriveJob, DataSessionOnACD)
{
    vdrive({"insert", "/dev/sr0", "CD-R"});
    // Some megabytes, so that the writer reports its progress in MB.
    openSession({{"track001/", std::string(3 << 20, 'x')}});
    job.options.verify = true;
    EXPECT_EQ(run(BurnSession::burnSession), "(done)");
    expectFinishedAndFree();
    EXPECT_EQ(toc(), Lines{"1 data"});
    for (JobEventKind kind : {JobEventKind::writerReserved, JobEventKind::insertDisc, JobEventKind::discDetected,
                              JobEventKind::progress, JobEventKind::fixating, JobEventKind::verifying})
        EXPECT_TRUE(saw(kind)) << static_cast<int>(kind);
    // The writing tool's progress carries its numbers.
    bool track = false;
    // The flag is needed because a loop that finds no "Track 01: " event would otherwise pass
    // without having checked a number.
    for (const JobEvent& event : events.ofKind(JobEventKind::progress)) {
        if (event.text.startsWith("Track 01: ")) {
            track = true;
            EXPECT_GE(event.percent, 0);
            EXPECT_GT(event.bytesTotal, 0);
        }
    }
    EXPECT_TRUE(track);
    EXPECT_GT(job.burnStartTime, 0);
    EXPECT_GE(job.subProcessCount, 1);
}

// A blank CD in the closed tray and an eject at reservation: the burn writes that CD
// without opening the tray, with the client's lines and the disc of a burn that does
// not eject.
TEST_F(VirtualDriveJob, ABlankCDInTheTrayIsWrittenWithoutAnEject)
{
    Lines seen[2];
    std::string discs[2];
    // Round 0 burns without the eject setting and is the reference for round 1, which burns with
    // it.
    for (int ejecting = 0; ejecting < 2; ++ejecting) {
        SCOPED_TRACE(ejecting);
        // The disc of round 0 has been written, so it is taken out and round 1 also starts with a
        // blank one.
        if (ejecting)
            vdrive({"remove", "/dev/sr0"});
        vdrive({"insert", "/dev/sr0", "CD-R"});
        Config::get().ejectOnReservation = ejecting != 0;
        job.session = nullptr;
        session.reset();
        openSession({{"track001/", std::string(3 << 20, 'x')}});
        EXPECT_EQ(run(BurnSession::burnSession), "(done)");
        // Taking the lines after each round keeps those of round 0 out of round 1, so the two
        // lists can be compared whole.
        seen[ejecting] = events.take();
        discs[ejecting] = vdrive({"toc", "/dev/sr0"});
        EXPECT_NE(vdrive({"show"}).find(", tray closed"), std::string::npos);
    }
    EXPECT_EQ(seen[1], seen[0]);
    EXPECT_EQ(discs[1], discs[0]);
    EXPECT_EQ(toc(), Lines{"1 data"});
}

TEST_F(VirtualDriveJob, AudioSessionOnACD)
{
    vdrive({"insert", "/dev/sr0", "CD-R"});
    openSession({{"track001.wav", silence()}, {"track002.wav", silence()}});
    EXPECT_EQ(run(BurnSession::burnSession), "(done)");
    expectFinishedAndFree();
    // Both tracks carry session number 1, so they were written in one session.
    EXPECT_EQ(toc(), (Lines{"1 audio", "1 audio"}));
}

TEST_F(VirtualDriveJob, DataSessionOnADVDplusRW)
{
    vdrive({"insert", "/dev/sr0", "DVD+RW", "unformatted"});
    openSession({{"track001/", "on a DVD"}});
    job.options.medium = BurnOptions::mediumDVDplusRW;
    // The medium goes in unformatted, so the job has to format it before writing. The two hints
    // looked for below show that both steps ran.
    job.options.format = true;
    EXPECT_EQ(run(BurnSession::burnSession), "(done)");
    expectFinishedAndFree();
    EXPECT_EQ(toc().size(), 1u);
    const Lines lines = events.lines();
    for (const char* hint : {"HINT dvd-format started", "HINT growisofs started"})
        EXPECT_NE(std::find(lines.begin(), lines.end(), hint), lines.end()) << hint;
}

TEST_F(VirtualDriveJob, BlankACDRW)
{
    vdrive({"insert", "/dev/sr0", "CD-RW", "sessions=2"});
    // Makes sure that there is something to erase; otherwise the empty table of contents at the
    // end would prove nothing.
    ASSERT_EQ(toc().size(), 2u);
    const String mode = "fast";
    // blank() takes the mode as a third argument and so does not fit run(), but the outcome is
    // read in the same way.
    EXPECT_EQ(messageOf([&] { blank(job, events, mode); }, "(done)"), "(done)");
    expectFinishedAndFree();
    EXPECT_TRUE(toc().empty());
}

TEST_F(VirtualDriveJob, CopyAMasterAndVerifyIt)
{
    dir.write("master/readme.txt", "the master's only file\n");
    const std::string image = dir.file("master.iso");
    // The master image is made outside the engine, so genisoimage must be installed where this
    // test runs.
    ASSERT_EQ(std::system(("genisoimage -quiet -r -o " + image + " " + dir.file("master")).c_str()), 0);
    vdrive({"insert", "/dev/sr1", "CD-R", "image=" + image, "closed"});
    vdrive({"insert", "/dev/sr0", "CD-R"});
    job.options.verify = true;
    EXPECT_EQ(run(burnCopy), "(done)");
    expectFinishedAndFree();
    EXPECT_EQ(DeviceTable::readers()[0].state, DeviceStatus::free);
    EXPECT_TRUE(saw(JobEventKind::verifying));
    const Lines lines = events.lines();
    // The reader at index 0 is called No. 1 towards the user.
    EXPECT_NE(std::find(lines.begin(), lines.end(), "INFO Please insert the master CD into the CD-ROM drive No. 1!"),
              lines.end());
    EXPECT_EQ(toc(), Lines{"1 data"});
}

TEST_F(VirtualDriveJob, ACancelledReservationGivesTheWriterBack)
{
    // No medium: the job waits until the front cancels it.
    openSession({{"track001/", "never written"}});
    // The handler runs inside the job, on its own event, so the cancel arrives once the writer is
    // reserved and no second thread is needed.
    events.onEvent = [this](const JobEvent& event) {
        if (event.kind == JobEventKind::writerReserved)
            events.cancel();
    };
    EXPECT_EQ(run(BurnSession::burnSession), "reservation cancelled");
    EXPECT_EQ(DeviceTable::writers()[0].state, DeviceStatus::free);
    EXPECT_TRUE(WaitQueue::writerQueue().entries().empty());
    // Shows that the job asked the front about a cancel while it waited.
    EXPECT_GT(events.cancelChecks(), 0);
}

}  // namespace
