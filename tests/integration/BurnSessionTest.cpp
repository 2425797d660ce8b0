// Burning uploaded sessions through the daemon onto the virtual drive, and reading
// back what landed on the medium.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "BurnTestSupport.h"
#include "support/WaitFor.h"

namespace {

using namespace burntest;

// Some bytes of every value, so that a text-only copy would show.
std::string binaryContent(size_t size, int seed)
{
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 7 + static_cast<size_t>(seed) * 13) % 256);
    return bytes;
}

int occurrences(const std::string& text, const std::string& part)
{
    int count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

struct Upload {
    const char* name;
    std::string content;
};

void upload(Burner& burner, const std::vector<Upload>& files)
{
    for (const Upload& file : files)
        burner.putFile(file.name, file.content);
}

void expectOnMedium(const Medium& medium, const std::vector<Upload>& files, const std::string& context)
{
    Lines paths = medium.files();
    for (const Upload& file : files) {
        EXPECT_TRUE(holds(paths, std::string("/") + file.name)) << context << ": " << file.name;
        EXPECT_EQ(medium.file(std::string("/") + file.name), file.content) << context << ": " << file.name;
    }
}

TEST(BurnSession, DataSessionReadsBackWithTheUploadedFiles)
{
    const std::vector<Upload> files = {
        {"readme.txt", "Hello from the burn test.\n"},
        {"docs/manual.bin", binaryContent(300000, 1)},
        {"docs/deep/er/Mixed_Case.Name", binaryContent(5000, 2)},
    };
    for (const char* onTheFly : {"on", "off"}) {
        DaemonProcess daemon(burnDaemon({std::string("imageOnTheFly = ") + onTheFly}));
        vdrive(daemon, {"insert", "/dev/sr0", "CD-R"});
        Burner burner(daemon);
        burner.newSession();
        upload(burner, files);
        Lines reply = burner.burn();
        ASSERT_EQ(finalLine(reply), "OK cdrecord success") << onTheFly << "\n" << daemon.output();
        Lines h = hints(reply);
        for (const char* expected : {"writer reserved", "CD detected", "making image", "image ready", "cdrecord started",
                                     "fixating", "CD was closed"})
            EXPECT_TRUE(holds(h, expected)) << onTheFly << ": " << expected;
        EXPECT_TRUE(std::any_of(h.begin(), h.end(), [](const std::string& s) { return s.rfind("capacity ", 0) == 0; }));
        EXPECT_TRUE(std::any_of(h.begin(), h.end(), [](const std::string& s) { return s.rfind("Track 01: ", 0) == 0; }));
        expectOnMedium(Medium(daemon), files, std::string("imageOnTheFly ") + onTheFly);
    }
}

TEST(BurnSession, SecondMultiSessionShowsTheFilesOfBoth)
{
    DaemonProcess daemon(burnDaemon());
    vdrive(daemon, {"insert", "/dev/sr0", "CD-R"});
    Burner burner(daemon);
    const std::vector<Upload> first = {{"first.txt", "first session\n"}, {"shared/one.bin", binaryContent(70000, 3)}};
    const std::vector<Upload> second = {{"second.txt", "second session\n"}, {"shared/two.bin", binaryContent(40000, 4)}};

    burner.newSession("one");
    upload(burner, first);
    ASSERT_EQ(finalLine(burner.burn("burnSession multi")), "OK cdrecord success") << daemon.output();
    burner.newSession("two");
    upload(burner, second);
    Lines reply = burner.burn("burnSession multi");
    ASSERT_EQ(finalLine(reply), "OK cdrecord success") << daemon.output();
    EXPECT_FALSE(holds(hints(reply), "CD was closed"));

    Medium medium(daemon);
    std::vector<Medium::Track> tracks = medium.tracks();
    ASSERT_EQ(tracks.size(), 2u);
    EXPECT_EQ(tracks[1].session, 2);
    expectOnMedium(medium, first, "earlier session");
    expectOnMedium(medium, second, "new session");
}

TEST(BurnSession, AMultiSessionWithoutRoomForAnotherIsClosed)
{
    DaemonProcess daemon(burnDaemon());
    // Little more than the reserve of a next session.
    vdrive(daemon, {"insert", "/dev/sr0", "CD-R", "capacity=11500"});
    Burner burner(daemon);
    burner.newSession();
    burner.putFile("small.txt", "small\n");
    Lines reply = burner.burn("burnSession multi");
    ASSERT_EQ(finalLine(reply), "OK cdrecord success") << daemon.output();
    EXPECT_TRUE(holds(hints(reply), "CD was closed"));
    EXPECT_NE(daemon.vdrive({"toc", "/dev/sr0"}).output.find(" closed"), std::string::npos);
    // cdrecord was stopped before writing and started again without "-multi".
    const std::string log = daemon.output();
    EXPECT_EQ(occurrences(log, "Server::run_cdrecord2"), 2);
    EXPECT_EQ(occurrences(log, ": <-multi>"), 1);
}

// Audio in the CD's frames: 75 sectors of 2352 bytes a second; cdrecord takes tracks of
// four seconds and more.
TEST(BurnSession, AudioSessionOfThreeKindsOfUploads)
{
    TempDir work("zorvel-audio");
    const std::string wav = work.file("tone.wav");
    const struct {
        const char* type;
        double seconds;
    } tracks[] = {{"mp3", 5.0}, {"ogg", 6.0}, {"wav", 4.5}};
    std::vector<std::string> uploads;
    for (const auto& track : tracks) {
        std::string source = work.file(std::string("source-") + track.type + ".wav");
        int status = -1;
        runProgram({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", source, "synth", std::to_string(track.seconds), "sine",
                    "440"},
                   &status);
        ASSERT_EQ(status, 0) << "sox";
        std::string file = source;
        if (std::string(track.type) == "mp3") {
            file = work.file("tone.mp3");
            runProgram({"lame", "--quiet", source, file}, &status);
        } else if (std::string(track.type) == "ogg") {
            file = work.file("tone.ogg");
            runProgram({"oggenc", "-Q", "-o", file, source}, &status);
        }
        ASSERT_EQ(status, 0) << track.type;
        uploads.push_back(readFile(file));
    }

    DaemonProcess daemon(burnDaemon({"audioCDSupport = on"}));
    vdrive(daemon, {"insert", "/dev/sr0", "CD-R"});
    Burner burner(daemon);
    burner.newSession();
    for (size_t i = 0; i < uploads.size(); ++i)
        burner.putTrack(tracks[i].type, uploads[i]);
    burner.ok("setDAO");
    Lines reply = burner.burn();
    ASSERT_EQ(finalLine(reply), "OK cdrecord success") << daemon.output();

    std::vector<Medium::Track> written = Medium(daemon).tracks();
    ASSERT_EQ(written.size(), 3u) << daemon.vdrive({"toc", "/dev/sr0"}).output;
    for (size_t i = 0; i < written.size(); ++i) {
        EXPECT_TRUE(written[i].audio) << tracks[i].type;
        // MP3 frames and padding to whole sectors may add a little.
        const long expected = static_cast<long>(tracks[i].seconds * 75);
        EXPECT_GE(written[i].length, expected) << tracks[i].type;
        EXPECT_LE(written[i].length, expected + 6) << tracks[i].type;
    }
}

// A track shorter than cdrecord's four seconds is padded with silence, and the burn
// says so. Audio is not compared by a verification, and the reply says so.
TEST(BurnSession, ShortAudioTrackPaddedToFourSeconds)
{
    TempDir work("zorvel-short");
    const double seconds[] = {1.5, 5.0};
    DaemonProcess daemon(burnDaemon({"audioCDSupport = on"}));
    vdrive(daemon, {"insert", "/dev/sr0", "CD-R"});
    Burner burner(daemon);
    burner.newSession();
    for (double length : seconds) {
        const std::string source = work.file("tone" + std::to_string(length) + ".wav");
        int status = -1;
        runProgram({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", source, "synth", std::to_string(length), "sine", "440"},
                   &status);
        ASSERT_EQ(status, 0) << "sox";
        burner.putTrack("wav", readFile(source));
    }
    burner.ok("setVerify");
    Lines reply = burner.burn();
    ASSERT_EQ(finalLine(reply), "OK cdrecord success") << daemon.output();
    EXPECT_TRUE(holds(hints(reply), "track001.wav is shorter than 4 seconds: padded with silence"));
    EXPECT_TRUE(holds(reply, "INFO audio tracks are not verified"));
    std::vector<Medium::Track> written = Medium(daemon).tracks();
    ASSERT_EQ(written.size(), 2u);
    EXPECT_EQ(written[0].length, 300);
    EXPECT_EQ(written[1].length, 375);
}

TEST(BurnSession, ThreeCopiesWithAFaultOnTheSecond)
{
    // The error mail goes to a stand-in for the mail program.
    TempDir mailer("zorvel-mail");
    mailer.write("mail", "#!/bin/sh\necho \"$*\" >> '" + mailer.file("mails") + "'\ncat >> '" + mailer.file("mails") + "'\n",
                 0755);
    DaemonProcess::Options options = burnDaemon({"ejectOnReservation = on", "eMailOnError = burns@example.org"});
    options.extraPath = mailer.path();
    DaemonProcess daemon(options);
    // A fresh disc drops in whenever the tray was opened for the next copy.
    vdrive(daemon, {"autoload", "/dev/sr0", "CD-R", "close-after=0"});
    Burner burner(daemon);
    burner.newSession();
    burner.putFile("copy.txt", "one of three\n");
    burner.ok("setCopies 3");
    LineConnection& client = burner.connection();
    client.sendLine("burnSession");

    Lines reply;
    int reservations = 0;
    while (reply.empty() || !LineConnection::isFinal(reply.back())) {
        std::optional<std::string> line = client.readLine(burnTimeout);
        ASSERT_TRUE(line) << "no final reply";
        reply.push_back(*line);
        if (*line == "HINT writer reserved" && ++reservations == 2)
            vdrive(daemon, {"fault", "sense", "WRITE", "3", "0C", "00", "write error", "tool=cdrecord"});
    }
    EXPECT_EQ(reply.back(), "ERR write error");
    EXPECT_EQ(reservations, 2);

    Lines sessions = splitLines(readFile(daemon.logDir() + "/sessions"));
    ASSERT_EQ(sessions.size(), 2u);
    EXPECT_EQ(sessions[0].substr(sessions[0].size() - 5), " S OK");
    EXPECT_EQ(sessions[1].substr(sessions[1].size() - 14), " S write_error");
    Lines infos = splitLines(readFile(daemon.logDir() + "/CDinfos"));
    EXPECT_EQ(infos.size(), 2u);
    Lines mails = splitLines(mailer.read("mails"));
    ASSERT_EQ(mails.size(), 2u) << mailer.read("mails");
    EXPECT_EQ(mails[0], "-s CD-Writer-Error burns@example.org");
    EXPECT_EQ(mails[1].substr(mails[1].size() - 14), " S write error");

    // The writer is free: the next burn is reserved at once instead of queued.
    burner.newSession("again");
    burner.putFile("copy.txt", "after the failure\n");
    Lines next = burner.burn();
    EXPECT_EQ(finalLine(next), "OK cdrecord success") << daemon.output();
    ASSERT_FALSE(hints(next).empty());
    EXPECT_EQ(hints(next).front(), "writer reserved");
}

// Every failure of a burn reaches the client with its text, is logged, and leaves
// the writer free for the next burn (which is then reserved at once, not queued).
TEST(BurnSession, EveryFailureTextThroughAnInjectedFault)
{
    const struct {
        const char* name;
        std::vector<std::vector<std::string>> setup;  // vdrive commands
        std::vector<std::string> options;             // protocol commands before the burn
        bool upload;
        const char* reply;
    } cases[] = {
        {"empty session", {}, {}, false, "ERR empty session"},
        {"medium holds tracks", {{"insert", "/dev/sr0", "CD-R", "sessions=1"}}, {"setWarnIfNotEmpty"}, true,
         "ERR medium is not empty"},
        // The measurement before the queue passes; the image itself fails.
        {"image maker fails", {{"fault", "exit", "1", "tool=mkisofs", "on=image"}}, {}, true, "ERR can't make CD-image"},
        {"write error", {{"fault", "sense", "WRITE", "3", "0C", "00", "write error", "tool=cdrecord"}}, {}, true,
         "ERR write error"},
        {"cdrecord fails without a reason", {{"fault", "exit", "254", "tool=cdrecord", "on=write"}}, {}, true,
         "ERR unknown cdrecord error"},
        {"cdrecord crashes", {{"fault", "crash", "tool=cdrecord", "on=write", "at=write"}}, {}, true,
         "ERR cdrecord ended by signal 11"},
        {"too big", {{"fault", "may-not-fit", "tool=cdrecord"}}, {}, true, "ERR may not fit"},
        {"no writable address", {{"fault", "first-writable", "tool=cdrecord"}}, {}, true,
         "ERR can't read first writable address"},
        {"reload prompt", {{"fault", "reload", "tool=cdrecord"}}, {}, true, "ERR Hardware error. Try again!"},
        {"medium too fast", {{"fault", "high-speed", "tool=cdrecord"}}, {}, true,
         "ERR Trying to use high speed medium on low speed writer."},
    };
    DaemonProcess daemon(burnDaemon());
    Burner burner(daemon);
    int failures = 0;
    for (const auto& c : cases) {
        vdrive(daemon, {"clear-faults"});
        vdrive(daemon, {"insert", "/dev/sr0", "CD-R"});
        for (const std::vector<std::string>& command : c.setup)
            vdrive(daemon, command);
        burner.newSession(std::string("case") + std::to_string(failures));
        for (const std::string& option : c.options)
            burner.ok(option);
        if (c.upload)
            burner.putFile("data.txt", "some data\n");
        Lines reply = burner.burn();
        EXPECT_EQ(finalLine(reply), c.reply) << c.name << "\n" << daemon.output();
        if (c.upload) {
            ASSERT_FALSE(hints(reply).empty()) << c.name;
            EXPECT_EQ(hints(reply).front(), "writer reserved") << c.name;
            ++failures;
        }
    }
    // Each copy that failed after the reservation is in the sessions log with its text.
    Lines sessions = splitLines(readFile(daemon.logDir() + "/sessions"));
    EXPECT_EQ(static_cast<int>(sessions.size()), failures);
    ASSERT_FALSE(sessions.empty());
    EXPECT_EQ(sessions.back().substr(sessions.back().size() - 53),
              " Trying_to_use_high_speed_medium_on_low_speed_writer.");
}

// The one slow path: mkisofs falls silent and is given up after two minutes.
TEST(BurnSession, SilentImageMakerIsGivenUp)
{
    DaemonProcess daemon(burnDaemon({"imageOnTheFly = off"}));
    // The start-up asks mkisofs for its version after the port is open: the fault
    // is for the burn, not for that.
    ASSERT_TRUE(daemon.waitForOutput("CD-writer used: \"", std::chrono::seconds(60))) << daemon.output();
    vdrive(daemon, {"insert", "/dev/sr0", "CD-R"});
    vdrive(daemon, {"fault", "stall", "600", "tool=mkisofs"});
    Burner burner(daemon);
    burner.newSession();
    burner.putFile("data.txt", "some data\n");
    Lines reply = burner.burn();
    EXPECT_EQ(finalLine(reply), "ERR mkisofs timeout");
    vdrive(daemon, {"clear-faults"});
    burner.newSession("after");
    burner.putFile("data.txt", "some data\n");
    Lines next = burner.burn();
    EXPECT_EQ(finalLine(next), "OK cdrecord success");
    ASSERT_FALSE(hints(next).empty());
    EXPECT_EQ(hints(next).front(), "writer reserved");
}

// A writing tool that falls silent is stopped after the set time, the job fails with
// a text that says so, and the writer is free for the next job; also when cdrecord
// hangs before it reads what mkisofs streams into it.
TEST(BurnSession, SilentWritingToolsAreStoppedAndTheWriterFreed)
{
    DaemonProcess daemon(burnDaemon({"writerSilenceTimeout = 2"}));
    struct Case {
        std::vector<std::string> fault;
        std::string reply;
    } cases[] = {
        {{"fault", "stall", "600", "at=write", "tool=cdrecord"},
         "ERR cdrecord-dummy printed nothing for 2 seconds and was stopped"},
        // Hung before it reads: mkisofs, streaming into it, falls silent as well.
        {{"fault", "stall", "600", "at=start", "tool=cdrecord", "on=write"},
         "ERR cdrecord-dummy and mkisofs-dummy printed nothing for 2 seconds and were stopped"},
    };
    for (const Case& c : cases) {
        vdrive(daemon, {"remove", "/dev/sr0"});
        vdrive(daemon, {"insert", "/dev/sr0", "CD-R"});
        vdrive(daemon, c.fault);
        Burner burner(daemon);
        burner.newSession();
        burner.putFile("data.txt", "some data\n");
        Lines reply = burner.burn();
        EXPECT_EQ(finalLine(reply), c.reply);
        vdrive(daemon, {"clear-faults"});
        Burner next(daemon);
        next.newSession("after");
        next.putFile("data.txt", "some data\n");
        EXPECT_EQ(finalLine(next.burn()), "OK cdrecord success");
    }
}

TEST(BurnSession, ReservingOfflineAnswersAtOnce)
{
    DaemonProcess daemon(burnDaemon());
    vdrive(daemon, {"insert", "/dev/sr0", "CD-R"});
    {
        Burner burner(daemon);
        burner.newSession();
        burner.putFile("offline.txt", "burnt while nobody listens\n");
        EXPECT_EQ(burner.burn("burnSession --reserveWriterOffline"), Lines{"OK reserving and burning offline"});
    }
    // The client is gone; the burn goes on and is logged.
    EXPECT_TRUE(waitFor([&] { return readFile(daemon.logDir() + "/sessions").find(" S OK") != std::string::npos; },
                        burnTimeout));
    EXPECT_EQ(Medium(daemon).file("/offline.txt"), "burnt while nobody listens\n");
}

}  // namespace
