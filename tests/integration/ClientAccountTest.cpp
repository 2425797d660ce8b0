// zorvel-burn's accounts and stored sessions against the real daemon. The server
// mails new passwords; a stand-in for the mail program keeps the message.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "../../tools/client/tests/ClientHarness.h"
#include "Mailbox.h"

namespace {

using namespace clienttest;

// Runs the command-line client as a separate process against a daemon and judges it by exit status
// and printed text. The options built here put the mailbox's program directory on the daemon's
// extra path, so a mailed password lands where the test can read it. Each later login depends on
// that order: create the account, fetch its password from the mailbox, then pass it on by file or
// environment. Accounts and sessions persist in the daemon between client runs, and each test has
// its own daemon.
DaemonProcess::Options withMail(const Mailbox& mail, std::vector<std::string> config = {},
                                std::vector<std::vector<std::string>> vdrive = {})
{
    DaemonProcess::Options options = daemonWith(std::move(config), std::move(vdrive));
    options.extraPath = mail.bin;
    return options;
}

TEST(ClientAccount, CreateLogInChangeThePassword)
{
    TempDir dir("zorvel-client");
    Mailbox mail(dir);
    // Declared after the directory and the mailbox, so it is destroyed before them and they exist
    // for as long as the daemon object does.
    DaemonProcess daemon(withMail(mail));
    Client client(daemon, dir);

    Result created = client.run({"new-account", "alice", "alice@example.org"});
    ASSERT_EQ(created.status, 0) << created.all();
    EXPECT_TRUE(contains(created.out, "Account alice created; the server mailed its password to alice@example.org.")) << created.out;
    std::string first = mail.passwordOf("alice");
    ASSERT_EQ(first.size(), 8u) << readFile(mail.box);

    // A different address doesn't help: the ID alone decides whether an account is taken.
    Result again = client.run({"new-account", "alice", "other@example.org"});
    EXPECT_EQ(again.status, 4);
    EXPECT_TRUE(contains(again.err, "zorvel-burn: the server refused the account alice: ID already in use.\n")) << again.err;

    // The file ends with a newline, yet the login must succeed, so the line end must not count as
    // part of the password.
    std::string passwordFile = dir.write("password", first + "\n", 0600);
    Result login = client.run({"login", "--user", "alice", "--password-file", passwordFile});
    ASSERT_EQ(login.status, 0) << login.all();
    EXPECT_TRUE(contains(login.out, "Logged in as alice.")) << login.out;

    // Two variables keep the old and the new password apart; the old one is still needed to
    // authorise the change.
    Result changed = client.run({"change-password", "-u", "alice"},
                                {{"ZORVEL_PASSWORD", first}, {"ZORVEL_NEW_PASSWORD", "n3w secret"}});
    ASSERT_EQ(changed.status, 0) << changed.all();
    EXPECT_TRUE(contains(changed.out, "The password of alice is changed.")) << changed.out;
    // A password with a blank travels escaped and works.
    Result withNew = client.run({"login", "-u", "alice"}, {{"ZORVEL_PASSWORD", "n3w secret"}});
    EXPECT_EQ(withNew.status, 0) << withNew.all();

    struct Refused {
        std::string user, password, error;
    };
    // The first row relies on the change above: the mailed password worked earlier and must now be
    // refused. The second shows that an unknown user gets a different text from a wrong password.
    const Refused refused[] = {
        {"alice", first, "zorvel-burn: the server refused the login as alice: Invalid password.\n"},
        {"nobody", "whatever", "zorvel-burn: the server refused the login as nobody: Unknown user.\n"},
    };
    for (const Refused& r : refused) {
        Result bad = client.run({"login", "-u", r.user}, {{"ZORVEL_PASSWORD", r.password}});
        EXPECT_EQ(bad.status, 4) << bad.all();
        EXPECT_TRUE(contains(bad.err, r.error)) << bad.err;
    }
    // Without a terminal, a file or the variable there is no password to send.
    Result none = client.run({"login", "-u", "alice"});
    // Status 1 sets this local failure apart from the 4 that a refusal by the server gives.
    EXPECT_EQ(none.status, 1) << none.all();
    EXPECT_TRUE(contains(none.err, "no password: give a password file, set ZORVEL_PASSWORD, or run zorvel-burn on a terminal"))
        << none.err;
    // The password never reaches the log.
    EXPECT_FALSE(contains(daemon.output(), first));
    // Searches for the part before the blank only: an escaped blank would keep "n3w secret" from
    // matching even if the password had been logged.
    EXPECT_FALSE(contains(daemon.output(), "n3w"));
}

TEST(ClientAccount, ReservedAndInvalidNames)
{
    TempDir dir("zorvel-client");
    Mailbox mail(dir);
    DaemonProcess daemon(withMail(mail));
    Client client(daemon, dir);
    struct Case {
        const char* id;
        const char* reply;
    };
    // "log" is reserved both as a whole name and as an ending, as in "my.log", while the hyphen in
    // "a-b" makes a name invalid.
    const Case cases[] = {{"log", "reserved user name"}, {"my.log", "reserved user name"}, {"a-b", "invalid user name"}};
    for (const Case& c : cases) {
        Result r = client.run({"new-account", c.id, "x@example.org"});
        EXPECT_EQ(r.status, 4) << r.all();
        EXPECT_TRUE(contains(r.err, std::string("the server refused the account ") + c.id + ": " + c.reply)) << r.err;
    }
}

TEST(ClientAccount, StoredSessionIsListedAndReopened)
{
    TempDir dir("zorvel-client");
    Mailbox mail(dir);
    DaemonProcess daemon(withMail(mail, {}, {{"insert", "/dev/sr0", "CD-R"}}));
    Client client(daemon, dir);
    ASSERT_EQ(client.run({"new-account", "bob", "bob@example.org"}).status, 0);
    // The account must exist by now, since its password comes from the mail sent on creation. The
    // map then logs in each later run through the environment.
    std::map<std::string, std::string> bob = {{"ZORVEL_USER", "bob"}, {"ZORVEL_PASSWORD", mail.passwordOf("bob")}};

    dir.write("tree/one.txt", "one\n");
    dir.write("tree/sub/two.txt", "two\n");
    Result stored = client.run({"data", dir.file("tree"), "--session", "holiday", "--no-burn"}, bob);
    ASSERT_EQ(stored.status, 0) << stored.all();
    EXPECT_TRUE(contains(stored.out, "Stored as the session holiday; burn it with: zorvel-burn --user bob reopen holiday"))
        << stored.out;
    // The counts of what was stored, as the listing shows them.
    EXPECT_TRUE(contains(stored.out, "Session holiday: 2 files, 1 track.")) << stored.out;
    Result status = client.run({"status", "--json"}, bob);
    EXPECT_TRUE(contains(status.out, R"({"event":"session","id":"holiday","files":2,"tracks":1})")) << status.out;
    // The disc is still empty, which proves that --no-burn only stored the session. This has to be
    // checked before the reopen below burns it.
    EXPECT_TRUE(tracks(daemon).empty());

    Result listed = client.run({"sessions", "--json"}, bob);
    ASSERT_EQ(listed.status, 0) << listed.all();
    EXPECT_TRUE(contains(listed.out, R"({"event":"session","id":"holiday","files":2,"tracks":1})")) << listed.out;

    Result missing = client.run({"reopen", "nosuch"}, bob);
    EXPECT_EQ(missing.status, 4) << missing.all();
    EXPECT_TRUE(contains(missing.err, "the server holds no session \"nosuch\" for bob")) << missing.err;

    // No folder is given here, so the files burnt come from the session held by the server.
    Result reopened = client.run({"reopen", "holiday"}, bob);
    ASSERT_EQ(reopened.status, 0) << reopened.all();
    EXPECT_TRUE(contains(reopened.out, "Session holiday: 2 files, 1 track.")) << reopened.out;
    std::string medium = mediumPath(daemon);
    // The contents of "tree" land at the root of the disc: the path is "/sub/two.txt", not
    // "/tree/sub/two.txt".
    EXPECT_EQ(isoRead(medium, "/sub/two.txt", dir), "two\n");
    // The session's name becomes the volume ID of the disc.
    EXPECT_EQ(isoVolumeId(medium, dir), "holiday");
}

}  // namespace
