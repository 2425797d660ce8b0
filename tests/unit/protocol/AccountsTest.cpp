// The accounts file, and the account commands of the protocol with a stand-in for
// the mail program.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "ProtocolHarness.h"
#include "io/Dir.h"
#include "lang/Exception.h"
#include "protocol/Accounts.h"
#include "protocol/PasswordHash.h"

namespace {

using Lines = std::vector<std::string>;

// Turns the outcome of an action into text, so that one EXPECT_EQ can cover a refusal and a
// success alike: the message of an Exception, or "(no exception)" when the action returns. An
// exception of another type is not caught here and fails the test.
std::string messageOf(const std::function<void()>& action)
{
    try {
        action();
    } catch (const Exception& e) {
        return e.message().str();
    }
    return "(no exception)";
}

// Tests on the accounts file itself, without a protocol session. A test starts with its own
// temporary folder in which etc/accounts does not exist until the test writes it or add() creates
// it. The member order matters: harness comes before accounts, so the configuration is installed
// before Accounts::get() is called.
class AccountsFile : public ::testing::Test {
protected:
    std::string path() const { return harness.dir.file("etc/accounts"); }
    void write(const std::string& text) { harness.dir.write("etc/accounts", text); }
    std::string content() const { return readFile(path()); }

    ProtocolHarness harness;
    Accounts& accounts = Accounts::get();
};

TEST_F(AccountsFile, AddCreatesAMissingFile)
{
    accounts.add("alice", "HASHHASHHAS", "alice@example.org");
    EXPECT_EQ(content(), "alice:HASHHASHHAS:alice@example.org\n");
    // Hash and address differ from the first entry, so the ID alone decides that this is a
    // duplicate. The comparison after it shows that a refused add leaves the file as it was.
    EXPECT_EQ(messageOf([&] { accounts.add("alice", "OTHEROTHERX", "x@y"); }), "ID already in use.");
    EXPECT_EQ(content(), "alice:HASHHASHHAS:alice@example.org\n");
}

// A colon separates the fields of an entry and a line end separates entries. Stored unchanged, the
// address used here would continue as a second line that reads as an account named root.
TEST_F(AccountsFile, ColonsAndLineEndsAreStoredAsUnderscores)
{
    accounts.add("a:b", "HASH", "me:x\nroot:evil:mail");
    EXPECT_EQ(content(), "a_b:HASH:me_x_root_evil_mail\n");
    // login() has to map the ID in the same way as add(): "a:b" is looked up as "a_b", so both
    // spellings reach the one entry.
    EXPECT_NO_THROW(accounts.login("a:b", "HASH"));
    EXPECT_NO_THROW(accounts.login("a_b", "HASH"));
}

TEST_F(AccountsFile, LoginErrors)
{
    // No file has been written yet. A missing file is reported as such and not as an unknown user.
    EXPECT_EQ(messageOf([&] { accounts.login("alice", "HASH"); }), "Cannot open " + path() + ".");
    // One usable entry among lines that are none: a comment, a line with two fields in place of
    // three, and a line with an empty ID.
    write("# accounts\nalice:GOODHASH123:a@b\nbob:onlytwo\n:nohead:x\n");
    EXPECT_NO_THROW(accounts.login("alice", "GOODHASH123"));
    EXPECT_EQ(messageOf([&] { accounts.login("alice", "BADHASH1234"); }), "Invalid password.");
    // IDs are compared with regard to case, so "Alice" does not find "alice".
    EXPECT_EQ(messageOf([&] { accounts.login("Alice", "GOODHASH123"); }), "Unknown user.");
    // The ID and the second field both match the line "bob:onlytwo", but without a third field the
    // line does not count as an account.
    EXPECT_EQ(messageOf([&] { accounts.login("bob", "onlytwo"); }), "Unknown user.");
}

// changePassword() and remove() rewrite the whole file, so this test checks what must survive
// that: comments, other users, lines that cannot be parsed, their order, and the file's
// permissions.
TEST_F(AccountsFile, RewritesKeepEveryOtherLine)
{
    // "#alice:NOTANACCOUNT:x" has the three fields of an entry but is a comment, and "broken line"
    // has no colon at all. Both must come through byte for byte.
    const std::string others = "# comment: kept\n#alice:NOTANACCOUNT:x\nbob:BOBHASH:b@x\nbroken line\n";
    // alice stands both before and after the other lines, so a rewrite that stops at the first
    // match would be noticed.
    write("alice:OLDHASH:a@x\n" + others + "alice:DUPLICATE:a2@x\n");
    ::chmod(path().c_str(), 0640);

    accounts.changePassword("alice", "NEWHASH");
    // Both lines of alice are written anew from the first one: the second had the address a2@x and
    // now has a@x, with the new hash. A later login therefore gets the same answer whichever of
    // the two lines is met.
    EXPECT_EQ(content(), "alice:NEWHASH:a@x\n" + others + "alice:NEWHASH:a@x\n");
    // An ID without an entry is no error here, and the contents stay the same.
    accounts.changePassword("nobody", "X");
    EXPECT_EQ(content(), "alice:NEWHASH:a@x\n" + others + "alice:NEWHASH:a@x\n");

    // Removal takes out both entries of alice, not just the first.
    accounts.remove("alice");
    EXPECT_EQ(content(), others);
    // The text before the first colon of the comment line equals this ID, yet the line stays
    // because comments are not accounts.
    accounts.remove("#alice");
    EXPECT_EQ(content(), others);

    struct stat info {};
    ASSERT_EQ(::stat(path().c_str(), &info), 0);
    // The mask 07777 strips the file type from st_mode and leaves the permission bits. The rewrite
    // has to carry over the 0640 set above, since a newly created file would otherwise get its
    // mode from the creating call and the umask.
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    // The rewrite goes through a copy named accounts.new, which must be gone once the work is
    // done.
    EXPECT_FALSE(harness.dir.exists("etc/accounts.new"));
}

TEST_F(AccountsFile, FailedRewriteLeavesTheFile)
{
    write("alice:OLDHASH:a@x\n");
    // A folder with the copy's name makes opening the copy for writing fail, even for a superuser
    // whom file permissions would not stop.
    harness.dir.makeDir("etc/accounts.new");  // the copy cannot be created
    // The message names the accounts file, although it is the copy beside it that could not be
    // created.
    EXPECT_EQ(messageOf([&] { accounts.changePassword("alice", "NEWHASH"); }), "Cannot create " + path() + ".");
    EXPECT_EQ(messageOf([&] { accounts.remove("alice"); }), "Cannot create " + path() + ".");
    EXPECT_EQ(content(), "alice:OLDHASH:a@x\n");
    ::rmdir(harness.dir.file("etc/accounts.new").c_str());
    // With the folder out of the way the same kind of call succeeds, so the failures above left
    // nothing behind that blocks later rewrites. Removing an ID that has no entry is no error.
    EXPECT_EQ(messageOf([&] { accounts.remove("x"); }), "(no exception)");
    ::unlink(path().c_str());
    // Unlike add(), which creates a missing file, remove() reports it.
    EXPECT_EQ(messageOf([&] { accounts.remove("x"); }), "Cannot open " + path() + ".");
}

// Eight threads add the same ID and then one ID of their own. Looking for the ID and appending the
// line must be one step: otherwise two threads could both find "same" free, or one thread's entry
// could be lost to another's write.
TEST_F(AccountsFile, OneIDOnceUnderConcurrentAdds)
{
    std::atomic<int> added{0};
    std::atomic<int> refused{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        // i is captured by value because the loop goes on changing it while the threads run. The
        // rest is captured by reference and outlives the threads, which are joined below.
        threads.emplace_back([&, i] {
            try {
                accounts.add("same", "HASH" + std::to_string(i), "x@y");
                ++added;
            } catch (const Exception& e) {
                // Just the expected message is counted. Any other Exception ends up in neither
                // counter and shows as a sum below eight.
                if (e.message() == "ID already in use.")
                    ++refused;
            }
            // This stands outside the try block on purpose or not, with a clear effect: an
            // exception leaving a thread's function ends the whole test program.
            accounts.add("user" + std::to_string(i), "H", "x@y");
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(added.load(), 1);
    EXPECT_EQ(refused.load(), 7);
    std::string text = content();
    // One line for "same" and eight for user0 to user7 make nine.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 9);
}

// One row of the table for checkNewID(): the proposed ID and the message expected for it.
struct IDCase {
    const char* id;
    const char* error;  // nullptr: accepted
};

// Reserved names are refused as they stand and also when "log" or "vlog" follows a dot, as in
// "x.log" and "a.vlog.b". The comparison regards case, so "Log" passes. A single dot inside a name
// is accepted, but "." alone, "a..b", the empty name and names with a hyphen, colon, slash or
// backslash are invalid.
const IDCase ids[] = {
    {"alice", nullptr},       {"a.b", nullptr},           {"#x", nullptr},
    {"log", "reserved user name"}, {"CDinfos", "reserved user name"}, {"projects", "reserved user name"},
    {"vlog", "reserved user name"}, {"x.log", "reserved user name"},  {"a.vlog.b", "reserved user name"},
    {"Log", nullptr},         {"a-b", "invalid user name"},   {"a:b", "invalid user name"},
    {"a/b", "invalid user name"}, {"a\\b", "invalid user name"}, {"a..b", "invalid user name"},
    {".", "invalid user name"}, {"", "invalid user name"},
};

// Tests both sides of the limit: 63 characters pass, 64 are refused with a message of their own.
TEST(NewAccountID, LongerThan63CharactersIsRefused)
{
    EXPECT_EQ(messageOf([] { Accounts::checkNewID(String(std::string(63, 'a'))); }), "(no exception)");
    EXPECT_EQ(messageOf([] { Accounts::checkNewID(String(std::string(64, 'a'))); }),
              "user name too long (at most 63 characters)");
}

TEST(NewAccountID, Table)
{
    for (const IDCase& test : ids)
        EXPECT_EQ(messageOf([&] { Accounts::checkNewID(test.id); }), test.error ? test.error : "(no exception)")
            << test.id;
}

// The account commands, with "mail" replaced by a script that keeps what it was given.
class AccountCommands : public ::testing::Test {
protected:
    void SetUp() override
    {
        // getenv() returns null when PATH is not set, and a std::string must not be built from
        // null, hence the fallback.
        oldPath = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
        std::string bin = harness.dir.makeDir("bin");
        // The script writes its arguments to mail.args, one per line, and its standard input to
        // mail.body. It exits with the number found in mail.exit, or with 0 when a test has not
        // written that file. Mode 0755 makes it executable, and putting bin first in PATH lets it
        // be found before a real mail program.
        harness.dir.write("bin/mail",
                          "#!/bin/sh\n"
                          "printf '%s\\n' \"$@\" > " + harness.dir.file("mail.args") + "\n"
                          "cat > " + harness.dir.file("mail.body") + "\n"
                          "exit $(cat " + harness.dir.file("mail.exit") + " 2>/dev/null || echo 0)\n",
                          0755);
        ::setenv("PATH", (bin + ":" + oldPath).c_str(), 1);
    }
    // PATH belongs to the whole process, so it has to be put back or later tests would search a
    // deleted folder.
    void TearDown() override { ::setenv("PATH", oldPath.c_str(), 1); }

    // The password of a new account, from the mail.
    std::string mailedPassword() const
    {
        std::string body = harness.dir.read("mail.body");
        // The searched text ", Password: " is 12 characters long, so the password starts at at +
        // 12 and its eight letters are taken. A body without that text gives an empty string.
        std::size_t at = body.find(", Password: ");
        return at == std::string::npos ? "" : body.substr(at + 12, 8);
    }

    ProtocolHarness harness;
    std::string oldPath;
};

TEST_F(AccountCommands, NewAccountLoginAndChangePassword)
{
    // Declared outside the block because the second session needs it after the first one has
    // ended.
    std::string password;
    {
        auto connection = harness.connect();
        EXPECT_EQ(connection->command("newAccount bob bob@example.org"), Lines{"OK added"});
        EXPECT_EQ(harness.dir.read("mail.args"), "-s\nQuenlar Account\n--\nbob@example.org\n");
        password = mailedPassword();
        EXPECT_EQ(harness.dir.read("mail.body"), "User: bob, Password: " + password + "\n");
        // The mail carries the clear password while the file holds its hash, so the expected line
        // is computed from the mailed text.
        EXPECT_EQ(harness.dir.read("etc/accounts"), "bob:" + hashPassword(password.c_str()).str() + ":bob@example.org\n");
        EXPECT_EQ(connection->command("newAccount bob other@example.org"), Lines{"ERR ID already in use."});

        // From protocol 3 on, login checks the password against the accounts file; before that it
        // accepts anything.
        EXPECT_EQ(connection->command("setProtocol 3"), Lines{"OK "});
        EXPECT_EQ(connection->command("login bob WRONGPASS"), Lines{"ERR Invalid password."});
        EXPECT_EQ(connection->command("login carol " + password), Lines{"ERR Unknown user."});
        // The two failed logins above must not have left the session logged in.
        EXPECT_EQ(connection->command("changePassword NEWPASS1"), Lines{"ERR Not logged in."});
        EXPECT_EQ(connection->command("login bob " + password), Lines{"OK LOGIN completed"});
        EXPECT_EQ(connection->command("changePassword NEWPASS1"), Lines{"OK "});
        // Waits for the command loop to end, so that the server's fields can be read here without
        // a race with its thread.
        connection->finish();
        EXPECT_TRUE(connection->server->isLoggedIn());
        EXPECT_EQ(connection->server->userName.str(), "bob");
    }
    // A new session shows that the changed password was stored in the file and not just kept by
    // the old connection.
    auto next = harness.connect();
    EXPECT_EQ(next->command("setProtocol 3"), Lines{"OK "});
    EXPECT_EQ(next->command("login bob " + password), Lines{"ERR Invalid password."});
    // Only the first eight characters count.
    EXPECT_EQ(next->command("login bob NEWPASS1andmore"), Lines{"OK LOGIN completed"});
    next->finish();

    // The clear passwords exist nowhere: not in the log, not in the accounts file.
    std::string log = harness.log();
    // Covers the three ways a password gets in: generated by the server, sent with a login that
    // fails, and sent as a new password.
    for (const std::string& secret : {password, std::string("WRONGPASS"), std::string("NEWPASS1")})
        EXPECT_EQ(log.find(secret), std::string::npos) << secret;
    // The command is still logged, but with the hash in the password's place.
    EXPECT_NE(log.find("command: <login bob " + hashPassword("WRONGPASS").str() + ">"), std::string::npos);
    EXPECT_NE(log.find("command: <changePassword " + hashPassword("NEWPASS1").str() + ">"), std::string::npos);
}

TEST_F(AccountCommands, FailedMailTakesTheAccountBack)
{
    // The comment line gives the file known contents from before the command, so the last check
    // shows that just the new entry was taken out again.
    harness.dir.write("etc/accounts", "# users\n");
    // Makes the script exit with 1, which the server has to treat as a mail that was not sent.
    harness.dir.write("mail.exit", "1\n");
    auto connection = harness.connect();
    EXPECT_EQ(connection->command("newAccount carol -carol@example.org"),
              Lines{"ERR Sending an eMail to -carol@example.org failed."});
    // The address after "--": never an option of the mail program.
    EXPECT_EQ(harness.dir.read("mail.args"), "-s\nQuenlar Account\n--\n-carol@example.org\n");
    EXPECT_EQ(harness.dir.read("etc/accounts"), "# users\n");
}

TEST_F(AccountCommands, MissingMailProgram)
{
    ::setenv("PATH", harness.dir.file("nowhere").c_str(), 1);
    // PATH names a folder that does not exist, so no mail program can be started. The client gets
    // the same error as for one that fails, and the account is taken back too.
    auto connection = harness.connect();
    EXPECT_EQ(connection->command("newAccount dave d@x"), Lines{"ERR Sending an eMail to d@x failed."});
    EXPECT_EQ(harness.dir.read("etc/accounts"), "");
}

TEST_F(AccountCommands, ClearPasswordNeverInSavedLines)
{
    auto connection = harness.connect();
    EXPECT_EQ(connection->command("setProtocol 4"), Lines{"OK "});
    // No accounts file was written, so the login fails while opening it. The password has already
    // been received by then, which is what matters for the checks below.
    EXPECT_EQ(connection->command("login somebody TOPSECRET%21"), Lines{"ERR Cannot open " + harness.dir.file("etc/accounts") + "."});
    // An unknown command makes the server save its line. This one is shorter than the login line
    // before it, so remains of the password would show up in the saved file if the earlier text
    // were not cleared.
    EXPECT_EQ(connection->command("nosuchcommand"), Lines{"ERR unknown command"});
    connection->finish();
    std::string folder = harness.config().logSettings.logDir.str() + "/lineStr";
    Dir dir(folder.c_str());
    while (const struct dirent* entry = dir.next()) {
        std::string saved = readFile(folder + "/" + entry->d_name);
        EXPECT_EQ(saved.find("TOPSECRET"), std::string::npos);
    }
    EXPECT_EQ(harness.log().find("TOPSECRET"), std::string::npos);
}

}  // namespace
