// Spool sessions on the real daemon: slots that connections queue for, session
// directories and their info files, reopening and replacing.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <utime.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "support/DaemonProcess.h"
#include "support/ProtocolClient.h"
#include "support/WaitFor.h"

namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;
using std::chrono::milliseconds;

// The stored hash of the password "secret".
const std::string secretHash = "H7ZPWCv/2V6";

// The user must already be in etc/accounts with the hash above. A wrong reply is recorded as a
// failure, but the client is still returned and the test goes on.
ProtocolClient login(const DaemonProcess& daemon, const std::string& user)
{
    ProtocolClient client = daemon.connect();
    EXPECT_EQ(client.command("setProtocol 4"), Lines{"OK "});
    EXPECT_EQ(client.command("login " + user + " secret"), Lines{"OK LOGIN completed"});
    return client;
}

TEST(Session, ConnectionsQueueForTheSessionSlots)
{
    DaemonProcess::Options options;
    // One more connection than sessions: the third client can connect, but has to queue for a
    // slot.
    options.config = {"maxOpenSessions = 2", "maxOpenConnections = 3"};
    DaemonProcess daemon(options);
    ProtocolClient one = daemon.connect();
    ProtocolClient two = daemon.connect();
    ProtocolClient three = daemon.connect();
    const Lines opened{"HINT files 0", "HINT tracks 0", "OK "};
    EXPECT_EQ(one.command("openSession"), opened);
    EXPECT_EQ(two.command("openSession"), opened);
    // Sent without waiting for the full reply, because that reply ends only when a slot becomes
    // free. Until then just the rank line arrives.
    three.sendLine("openSession");
    EXPECT_EQ(three.readLine().value_or("nothing"), "HINT rank 1");
    // Silence for 1.5 seconds shows that the request is still held back while both slots are
    // taken.
    EXPECT_FALSE(three.readLine(milliseconds(1500)).has_value());
    EXPECT_EQ(one.command("closeSession"), Lines{"OK "});
    // The closed session frees the slot, and the request sent earlier completes without anything
    // more from the third client.
    EXPECT_EQ(three.readReply(), opened);
    // The first connection waits in turn now, and gives up when it sends something.
    one.sendLine("openSession");
    EXPECT_EQ(one.readLine().value_or("nothing"), "HINT rank 1");
    one.sendLine("noop");
    // One line of input brings two replies: the error for the abandoned openSession, then the OK
    // of the noop itself, so the input that ends a wait is still carried out.
    EXPECT_EQ(one.readReply(), Lines{"ERR Waiting for session cancelled."});
    EXPECT_EQ(one.readReply(), Lines{"OK "});
}

TEST(Session, DirectoriesInfoFilesReopeningAndReplacing)
{
    DaemonProcess daemon;
    daemon.dir().write("etc/accounts",
                       "a/b-c:" + secretHash + ":a@example.org\nbob:" + secretHash + ":bob@example.org\n", 0600);
    // The name is user, hyphen, session, with "/" and "-" inside either part replaced by "_":
    // "a/b-c" and "x-1" give "a_b_c" and "x_1". The remaining hyphen is the separator.
    fs::path dir = fs::path(daemon.spoolDir()) / "a_b_c-x_1";
    {
        ProtocolClient client = login(daemon, "a/b-c");
        EXPECT_EQ(client.command("newSession x-1"), Lines{"OK "});
        struct stat st {};
        ASSERT_EQ(::stat(dir.c_str(), &st), 0);
        // The mask drops the file type and keeps the permission and special bits, so the mode must
        // be exactly 0700.
        EXPECT_EQ(st.st_mode & 07777, 0700u);
        // No counts are in the file while the session is new and open. They are expected after
        // closeSession, further down.
        EXPECT_EQ(daemon.dir().read("spool/a_b_c-x_1/Zorvel.info"), "");
        client.send("putFile f 5 644 0\nhello");
        EXPECT_EQ(client.readReply(), Lines{"OK file stored"});

        // Another connection of the same user meets the session in use.
        ProtocolClient other = login(daemon, "a/b-c");
        EXPECT_EQ(other.command("openSession x-1"), Lines{"ERR The session ID is already active."});
        EXPECT_EQ(other.command("newSession x-1"), Lines{"ERR The session ID is already active."});
        EXPECT_EQ(client.command("closeSession"), Lines{"OK "});
    }
    // The five bytes of the uploaded file count as 1 KB, not as 0.
    EXPECT_EQ(daemon.dir().read("spool/a_b_c-x_1/Zorvel.info"), "sizeInKBytes=1\nfiles=1\ntracks=1\n");
    // Puts the directory's time far into the past, so that the check after openSession can tell a
    // renewed time from the one left by the upload.
    struct utimbuf old {1000000000, 1000000000};
    ASSERT_EQ(::utime(dir.c_str(), &old), 0);

    ProtocolClient client = login(daemon, "a/b-c");
    EXPECT_EQ(client.command("openSession x-1"), (Lines{"HINT files 1", "HINT tracks 1", "OK "}));
    struct stat st {};
    ::stat(dir.c_str(), &st);
    EXPECT_GT(st.st_mtime, 1000000000);
    // The connection's own session is closed first, then replaced by an empty one.
    EXPECT_EQ(client.command("newSession x-1"), Lines{"OK "});
    // The directory that held the uploaded file is gone, so newSession starts afresh and does not
    // take over the old contents.
    EXPECT_FALSE(fs::exists(dir / "track001"));

    // A plain file occupies the path where bob's session "plain" would have its directory. Both
    // opening and creating that session must report an error.
    daemon.dir().write("spool/bob-plain", "not a session");
    ProtocolClient bob = login(daemon, "bob");
    EXPECT_EQ(bob.command("openSession plain"), Lines{"ERR Cannot get session directory."});
    EXPECT_EQ(bob.command("newSession plain"), Lines{"ERR Cannot get session directory."});
}

}  // namespace
