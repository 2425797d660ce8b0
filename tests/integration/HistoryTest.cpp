// The job history against the real daemon on the virtual drive: a burn with its
// manifest on the disc, the disc checked again later, drive health, a crash in the
// middle of a burn, many jobs at once, and the mail at the end of an offline burn.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "../../tools/client/tests/ClientHarness.h"
#include "Mailbox.h"
#include "support/ProtocolClient.h"

namespace {

using namespace clienttest;
namespace fs = std::filesystem;

// A daemon with the mail stand-in and an account "alice" whose password the client
// finds in ZORVEL_PASSWORD.
struct Account {
    Account(const TempDir& dir, std::vector<std::string> config = {}, std::vector<std::vector<std::string>> vdrive = {})
        : mail(dir), daemon(options(mail, std::move(config), std::move(vdrive))), client(daemon, dir)
    {
        // The account is created through the client directly, since run() would send a password
        // that does not exist yet. The daemon mails it, and it is then picked out of the mailbox.
        Result made = client.run({"new-account", "alice", "alice@example.org"});
        EXPECT_EQ(made.status, 0) << made.all();
        password = mail.passwordOf("alice");
    }
    static DaemonProcess::Options options(const Mailbox& mail, std::vector<std::string> config,
                                          std::vector<std::vector<std::string>> vdrive)
    {
        DaemonProcess::Options o = daemonWith(std::move(config), std::move(vdrive));
        o.extraPath = mail.bin;
        return o;
    }
    Result run(std::vector<std::string> args) const
    {
        // The user option goes in front of the caller's arguments: {"jobs"} becomes --user alice
        // jobs. args is taken by value, so the caller's list is unchanged.
        args.insert(args.begin(), {"--user", "alice"});
        return client.run(args, {{"ZORVEL_PASSWORD", password}});
    }
    // The order of these members matters. They are initialised as declared, and the daemon's
    // options need mail.bin while the client needs the daemon; destruction runs the other way
    // round.
    Mailbox mail;
    DaemonProcess daemon;
    Client client;
    std::string password;
};

// Columns come back separated by "|", as in "burn|running|1", and a NULL or a missing row reads as
// an empty string. The timeout lets sqlite3 wait up to five seconds for a lock held by the daemon
// instead of failing at once.
std::string sqlite(const TempDir& dir, const std::string& db, const std::string& query)
{
    return trimmed(runProgram({"sqlite3", "-cmd", ".timeout 5000", db, query}, dir).out);
}

// The last "job" event's id in a --json listing.
long long firstJobId(const std::string& json)
{
    // The search runs from the start of the text and stops at the first match, so the order of the
    // listing decides which job is returned.
    size_t at = json.find("{\"event\":\"job\",\"id\":");
    // The marker is 20 characters long, so the number begins right behind it, and atoll stops at
    // the first character that is no digit: "id":57, gives 57. Zero stands for no job found.
    return at == std::string::npos ? 0 : std::atoll(json.c_str() + at + 20);
}

// Three files, which is the number the manifest checks expect. The blanks in a name test the
// checksum list, and big.bin has a known pattern by which a test finds it inside the disc image.
// The streams are temporaries, so each file is closed before the next statement.
void makeFolder(const std::string& root)
{
    fs::create_directories(root + "/docs/deep");
    std::ofstream(root + "/readme.txt") << "Kept for years.\n";
    std::ofstream(root + "/docs/big.bin", std::ios::binary) << patterned(700000, 3);
    std::ofstream(root + "/docs/deep/note with blank.txt") << "note\n";
}

TEST(ClientHistory, AManifestOnTheDiscChecksWithSha256sumAndTheDiscChecksAgainstItsJob)
{
    TempDir dir("zorvel-history");
    Account alice(dir, {}, {{"insert", "/dev/sr0", "CD-R"}});
    std::string folder = dir.file("photos");
    makeFolder(folder);

    Result burnt = alice.run({"--manifest-on-disc", "-V", "PHOTOS", "data", folder});
    ASSERT_EQ(burnt.status, 0) << burnt.all() << alice.daemon.output();
    // The upload saw every byte: no file was read again for the manifest.
    EXPECT_TRUE(contains(alice.daemon.output(), "manifest: 3 files, 3 hashed during the upload")) << alice.daemon.output();

    // Every file read back from the medium, then sha256sum in the disc's root.
    std::string medium = mediumPath(alice.daemon);
    std::string copy = dir.makeDir("readback");
    std::vector<std::string> paths = isoFiles(medium, dir);
    ASSERT_TRUE(std::find(paths.begin(), paths.end(), "/SHA256SUMS") != paths.end()) << joined(paths);
    for (const std::string& path : paths) {
        std::string content = isoRead(medium, path, dir);
        // A folder also appears in the list and reads as empty, so an empty path without a dot is
        // taken for one: /docs/deep is skipped. SHA256SUMS has no dot either and is exempted, so
        // an empty list would still be written out and fail the checks below.
        if (content.empty() && path.find('.') == std::string::npos && path != "/SHA256SUMS")
            continue;  // a folder
        // The paths begin with a slash and can be appended to the folder directly. Parent folders
        // are made here because the folder entries themselves were skipped.
        fs::create_directories(fs::path(copy + path).parent_path());
        std::ofstream(copy + path, std::ios::binary) << content;
    }
    std::string sums = readFile(copy + "/SHA256SUMS");
    // sha256sum separates the sum and the name with two characters. The name has no leading slash,
    // so the list works from whatever folder the disc is mounted or copied to.
    EXPECT_TRUE(contains(sums, "  docs/deep/note with blank.txt\n")) << sums;
    // The names in the list are relative, hence the cd. --strict turns a badly formed line into a
    // failure; without it sha256sum would just warn.
    Result checked = runProgram({"sh", "-c", "cd '" + copy + "' && sha256sum --strict -c SHA256SUMS"}, dir);
    EXPECT_EQ(checked.status, 0) << checked.all();
    EXPECT_TRUE(contains(checked.out, "docs/big.bin: OK")) << checked.out;

    Result jobs = alice.run({"--json", "jobs"});
    ASSERT_EQ(jobs.status, 0) << jobs.all();
    long long id = firstJobId(jobs.out);
    // A missing id would be 0, and the commands below would then ask for a job that does not
    // exist.
    ASSERT_GT(id, 0) << jobs.out;
    EXPECT_TRUE(contains(jobs.out, "\"kind\":\"burn\",\"state\":\"ok\"")) << jobs.out;
    Result shown = alice.run({"job", std::to_string(id)});
    ASSERT_EQ(shown.status, 0) << shown.all();
    EXPECT_TRUE(contains(shown.out, "Manifest:     3 files, ")) << shown.out;
    EXPECT_TRUE(contains(shown.out, "SHA256SUMS on the disc")) << shown.out;
    EXPECT_TRUE(contains(shown.out, "Volume:       PHOTOS")) << shown.out;

    // The same disc, years later: by its job, and found by its volume.
    Result good = alice.run({"check", std::to_string(id)});
    EXPECT_EQ(good.status, 0) << good.all() << alice.daemon.output();
    EXPECT_TRUE(contains(good.out, "Check finished: disc matches job " + std::to_string(id))) << good.out;
    // No number is given here, so the job has to be found from the disc in the drive.
    Result found = alice.run({"check"});
    EXPECT_EQ(found.status, 0) << found.all();
    // The same disc in the CD-ROM drive.
    std::string copyOfDisc = dir.file("disc.iso");
    // The reader gets a copy of the image, so that changing a byte of the writer's medium further
    // down does not touch the disc in the reader.
    fs::copy_file(mediumPath(alice.daemon), copyOfDisc);
    ASSERT_EQ(alice.daemon.vdrive({"insert", "/dev/sr1", "CD-R", "image=" + copyOfDisc}).status, 0);
    Result inReader = alice.run({"check", "--reader", std::to_string(id)});
    EXPECT_EQ(inReader.status, 0) << inReader.all() << alice.daemon.output();

    // One byte of a file changed on the disc.
    std::string image = readFile(medium);
    // The first 64 bytes of big.bin's pattern show where its data begins in the image. Adding 5000
    // stays well inside the file's 700000 bytes, so the change hits file content and not the file
    // system's own structures.
    size_t at = image.find(patterned(700000, 3).substr(0, 64));
    ASSERT_NE(at, std::string::npos);
    {
        // Opening for both reading and writing keeps the content; out alone would cut the image to
        // nothing. The block closes the stream, so the byte is on disk before the next check reads
        // it.
        std::fstream f(medium, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(static_cast<std::streamoff>(at + 5000));
        // XOR with a value other than zero changes the byte whatever it was: 0x41 becomes 0x14.
        f.put(static_cast<char>(image[at + 5000] ^ 0x55));
    }
    Result bad = alice.run({"--verbose", "check", std::to_string(id)});
    // A disc that differs has a status of its own, 5, apart from the 4 for an unknown job below.
    EXPECT_EQ(bad.status, 5) << bad.all();
    EXPECT_TRUE(contains(bad.all(), "error: /docs/big.bin differs from the manifest")) << bad.all();
    EXPECT_TRUE(contains(bad.all(), "1 differences from job " + std::to_string(id))) << bad.all();

    // Someone else's job is no job at all.
    Result other = alice.run({"job", std::to_string(id + 100)});
    EXPECT_EQ(other.status, 4);
    EXPECT_TRUE(contains(other.err, "no such job")) << other.err;
}

TEST(ClientHistory, AnOfflineBurnMailsItsUserWhenItEnds)
{
    TempDir dir("zorvel-history");
    Account alice(dir, {}, {{"insert", "/dev/sr0", "CD-R"}});
    std::string folder = dir.file("src");
    makeFolder(folder);
    Result burnt = alice.run({"--offline", "data", folder});
    ASSERT_EQ(burnt.status, 0) << burnt.all();
    // The offline client returns before the burn is over, so the mailbox is polled every 50 ms
    // until the result line arrives.
    ASSERT_TRUE(waitFor([&] { return contains(readFile(alice.mail.box), "Result:    cdrecord success"); },
                        jobTimeout, milliseconds(50)))
        << readFile(alice.mail.box) << alice.daemon.output();
    std::string box = readFile(alice.mail.box);
    EXPECT_TRUE(contains(box, "args: -s Zorvel job ")) << box;
    EXPECT_TRUE(contains(box, " done -- alice@example.org")) << box;
    EXPECT_TRUE(contains(box, "Manifest:  3 files")) << box;

    // A burn the client waited for tells the client, not the mailbox.
    size_t mails = lines(box).size();
    // The first disc has been written, so the second burn needs a new blank.
    ASSERT_EQ(alice.daemon.vdrive({"insert", "/dev/sr0", "CD-R"}).status, 0);
    Result waited = alice.run({"data", folder});
    ASSERT_EQ(waited.status, 0) << waited.all();
    EXPECT_EQ(lines(readFile(alice.mail.box)).size(), mails);
}

TEST(History, ACrashDuringABurnLeavesAnUnfinishedRow)
{
    TempDir dir("zorvel-history");
    // The database lies in the test's own folder instead of the daemon's, so it outlasts the first
    // daemon and can be handed to the second.
    std::string db = dir.file("history.db");
    {
        // The stall holds cdrecord in the middle of writing, which leaves time to see the running
        // row and kill the daemon before the job ends.
        DaemonProcess::Options options = daemonWith({"historyFile = " + db},
                                                    {{"insert", "/dev/sr0", "CD-R"}, {"fault", "stall", "0", "at=write", "tool=cdrecord"}});
        DaemonProcess daemon(options);
        ProtocolClient client(daemon.port());
        EXPECT_EQ(client.command("newSession").back().substr(0, 2), "OK");
        // The 5 is the number of bytes that follow the newline, "hello", which has no line end of
        // its own.
        client.send("putFile a.txt 5 644 0\nhello");
        EXPECT_EQ(client.readReply().back(), "OK file stored");
        client.send("burnSession\n");
        ASSERT_TRUE(waitFor([&] { return contains(daemon.output(), "Starting to write") ||
                                         sqlite(dir, db, "SELECT writer FROM jobs") != ""; },
                            milliseconds(60000), milliseconds(50)));
        // The log line that may satisfy the first wait says nothing about the database. This wait
        // makes sure that the running row, with its writer, is stored before the daemon is killed.
        ASSERT_TRUE(waitFor([&] { return sqlite(dir, db, "SELECT writer FROM jobs WHERE state='running'") != ""; },
                            milliseconds(60000), milliseconds(50)));
        ::kill(daemon.pid(), SIGKILL);
        // SIGKILL cannot be caught, so the daemon had no chance to complete the row. Its object
        // ends with this block, before a second daemon opens the same database.
        daemon.stop();
    }
    // Read before the next daemon starts, because that start changes the row. The last column is 1
    // as the job has no end time.
    EXPECT_EQ(sqlite(dir, db, "SELECT kind, state, ended IS NULL FROM jobs"), "burn|running|1");
    DaemonProcess again(daemonWith({"historyFile = " + db}));
    // The log line is awaited first; it tells that the start-up has dealt with the row the query
    // below reads.
    ASSERT_TRUE(again.waitForOutput("history: 1 jobs were still running when the server stopped")) << again.output();
    EXPECT_EQ(sqlite(dir, db, "SELECT state, result FROM jobs"),
              "unfinished|the server stopped before the job ended");
}

TEST(History, AWriterThatFailedThreeTimesIsSuspect)
{
    TempDir dir("zorvel-history");
    std::string db = dir.file("history.db");
    DaemonProcess daemon(daemonWith({"historyFile = " + db, "ejectOnDone = on"},
                                    {{"autoload", "/dev/sr0", "CD-R", "close-after=0", "ready-after=0"},
                                     {"fault", "sense", "WRITE", "3", "0C", "00", "write error", "tool=cdrecord",
                                      "times=3"}}));
    // The fault is good for three writes, so rounds 0 to 2 fail and round 3 succeeds. Each round
    // has a new disc and a new connection.
    for (int i = 0; i < 4; ++i) {
        ASSERT_EQ(daemon.vdrive({"insert", "/dev/sr0", "CD-R"}).status, 0);
        ProtocolClient client(daemon.port());
        client.command("newSession");
        client.send("putFile a.txt 5 644 0\nhello");
        client.readReply();
        std::string last = client.command("burnSession", jobTimeout).back();
        if (i < 3)
            EXPECT_EQ(last.substr(0, 3), "ERR") << i;
        else
            EXPECT_EQ(last, "OK cdrecord success");
        if (i == 2) {
            // The status page comes from the web files, which are copied into the daemon's
            // configuration folder. That folder already has content, hence the overwriting.
            fs::copy(std::string(ZORVEL_SOURCE_DIR) + "/webroot", daemon.configDir(),
                     fs::copy_options::recursive | fs::copy_options::overwrite_existing);
            // The job's end is recorded after its reply: asked until it is there.
            const std::string drives = "SELECT jobs, failures, last_error <> '', last_success IS NULL FROM drives";
            // The result of the wait is not used: the same query is compared again below, so that
            // after a timeout the failure shows the row as it really was.
            waitFor([&] { return sqlite(dir, db, drives) == "3|3|1|1"; });
            EXPECT_EQ(sqlite(dir, db, drives), "3|3|1|1");
            std::string page = runProgram({"curl", "-s", "http://127.0.0.1:" + std::to_string(daemon.port()) +
                                                             "/status.html"},
                                          dir).out;
            EXPECT_TRUE(contains(page, "suspect: its last jobs all failed")) << page;
        }
    }
    // The total of failures stays at 3 after the success, so the row reads 4|3|1. One good job is
    // enough to take the mark off the page, which shows that it depends on the last jobs and not
    // on that total.
    const std::string drives = "SELECT jobs, failures, last_success IS NOT NULL FROM drives";
    waitFor([&] { return sqlite(dir, db, drives) == "4|3|1"; });
    EXPECT_EQ(sqlite(dir, db, drives), "4|3|1");
    std::string page =
        runProgram({"curl", "-s", "http://127.0.0.1:" + std::to_string(daemon.port()) + "/status.html"}, dir).out;
    EXPECT_FALSE(contains(page, "suspect: its last jobs all failed"));
}

TEST(History, ManyJobsAtOnceAreAllRecorded)
{
    TempDir dir("zorvel-history");
    std::string db = dir.file("history.db");
    // Six jobs share two writers, so some have to queue, while both limits lie above six so that
    // nobody is turned away. The test inserts no discs itself; the autoload settings have to
    // supply one for each burn.
    DaemonProcess daemon(daemonWith({"historyFile = " + db, "maxOpenConnections = 20", "maxOpenSessions = 10", "waitForCD = 2", "ejectOnDone = on"},
                                    {{"autoload", "/dev/sr0", "CD-R", "close-after=0", "ready-after=0"},
                                     {"add-writer", "0,2,0", "name=/dev/sr2"},
                                     {"autoload", "/dev/sr2", "CD-R", "close-after=0", "ready-after=0"}}));
    constexpr int jobs = 6;
    std::atomic<int> ok{0};
    std::vector<std::thread> burners;
    for (int i = 0; i < jobs; ++i) {
        // i is captured by value because the loop goes on changing it while the threads run; the
        // rest is shared by reference and outlives them through the joins below.
        burners.emplace_back([&, i] {
            ProtocolClient client(daemon.port());
            // Leaving early does not count the job as done, so the comparison after the joins
            // reports it.
            if (client.command("newSession", jobTimeout).back().rfind("OK", 0) != 0)
                return;
            std::string text = "file " + std::to_string(i);
            client.send("putFile f.txt " + std::to_string(text.size()) + " 644 0\n" + text);
            // The reply has to be taken off the connection here, or the next command would read it
            // as its own.
            client.readReply();
            // Each connection reads the history while the others write it.
            client.command("listJobs");
            if (client.command("burnSession", jobTimeout).back() == "OK cdrecord success")
                ++ok;
        });
    }
    for (std::thread& t : burners)
        t.join();
    EXPECT_EQ(ok.load(), jobs) << daemon.output();
    // A comparison in SQLite is 0 or 1, so the sum counts the successful rows: "6|6" for six jobs.
    EXPECT_EQ(sqlite(dir, db, "SELECT count(*), sum(state = 'ok') FROM jobs"),
              std::to_string(jobs) + "|" + std::to_string(jobs));
    // How the jobs spread over the two writers depends on timing, so just the total is checked.
    EXPECT_EQ(sqlite(dir, db, "SELECT sum(jobs) FROM drives"), std::to_string(jobs));
    // Readers and writers used the database at the same time; a lock conflict would have left this
    // message in the log even if the jobs succeeded.
    EXPECT_FALSE(contains(daemon.output(), "database is locked")) << daemon.output();
}

}  // namespace
