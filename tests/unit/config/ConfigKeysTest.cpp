/*
 * Feeds small configuration texts to Config and checks the rules that belong to single keys:
 * limits, aliases, rejected names, log flags and device lists. Most of this is a table whose rows
 * give a description, the file text, a key, its expected value text and the expected end of the
 * error message. Separate tests handle the service account and the home directory, because their
 * outcome depends on the machine or changes the process environment.
 */
#include "ConfigTestSupport.h"

#include "config/UserDatabase.h"

#include <grp.h>
#include <pwd.h>

#include <cstdlib>

namespace {

// Expected error of a row whose text is accepted in full.
const std::string none = "(none)";

// Gives 0,0,0;0,1,0 and so on up to 0,10,0, one entry more than the ten a device list takes. The
// matching row expects the first ten to be kept and the line to be reported.
std::string elevenWriters() {
    std::string list;
    for (int i = 0; i < 11; ++i) {
        // The std::string in the middle makes both plus signs join strings, since two plain
        // literals cannot be added.
        list += (i > 0 ? ";" : "") + std::string("0,") + std::to_string(i) + ",0";
    }
    return list;
}

// Keys with rules of their own, aliases, rejected keys and device lists.
const LineCase keyCases[] = {
    {"reservedMBytes below 10", "reservedMBytes=5\n", "reservedMBytes", "10", none},
    {"reservedMBytes negative", "reservedMBytes=-3\n", "reservedMBytes", "10", none},
    {"reservedMBytes above 10", "reservedMBytes=11\n", "reservedMBytes", "11", none},
    {"maxOpenSessions auto", "maxOpenSessions=3\nmaxOpenSessions=auto\n", "maxOpenSessions", "0", none},
    {"maxOpenSessions 0", "maxOpenSessions=3\nmaxOpenSessions=0\n", "maxOpenSessions", "0", none},
    {"maxOpenSessions number", "maxOpenSessions=3\n", "maxOpenSessions", "3", none},
    {"maxOpenSessions Auto", "maxOpenSessions=Auto\n", "maxOpenSessions", "0",
     ": line 1: \"maxOpenSessions=Auto\": invalid integer value"},
    {"statusPortNo keeps its low 16 bits", "statusPortNo=70000\n", "statusPortNo", "4464", none},
    {"statusPortNo in range", "statusPortNo=65535\n", "statusPortNo", "65535", none},
    {"logRequests raises to 3", "logRequests=on\n", "logLevel", "3", none},
    {"logVerbose raises to 4", "logVerbose=on\n", "logLevel", "4", none},
    {"logSubProcess raises to 5", "logSubProcess=on\n", "logLevel", "5", none},
    {"log flag off changes nothing", "logRequests=off\n", "logLevel", "1", none},
    {"log flag never lowers", "logLevel=7\nlogRequests=on\n", "logLevel", "7", none},
    {"later logLevel overrides a raise", "logVerbose=on\nlogLevel=1\n", "logLevel", "1", none},
    {"raise after logLevel", "logLevel=1\nlogVerbose=on\n", "logLevel", "4", none},
    {"log flag with a bad value", "logRequests=sometimes\n", "logLevel", "1",
     ": line 1: \"logRequests=sometimes\": invalid boolean"},
    {"logLevel number rule", "logLevel=abc\n", "logLevel", "1", ": line 1: \"logLevel=abc\": invalid integer value"},
    {"debug topics", "debug = Process,Server::noDisc()\n", "debug", "Process,Server::noDisc()", none},
    {"logDir", "logDir=/srv/log\n", "logDir", "/srv/log", none},
    {"exportArchive accepted", "exportArchive=off\n", "exportArchive", "off", none},
    {"PlovikDir accepted", "PlovikDir=elsewhere\n", "PlovikDir", "elsewhere", none},
    {"ftpPubDir is exportDir", "ftpPubDir=/srv/export\n", "exportDir", "/srv/export", none},
    {"speed rejected", "speed=4\n", "maxSpeed", "8", ": line 1: \"speed=4\": use defaultSpeed and maxSpeed"},
    {"imageFile rejected", "imageFile=/tmp/x\n", "spoolDir", "/var/spool/Zorvel",
     ": line 1: \"imageFile=/tmp/x\": now internal, remove line"},
    {"mkisofsMArg rejected", "mkisofsMArg=-M\n", "mkisofsArgs", "", ": line 1: \"mkisofsMArg=-M\": now internal, remove line"},
    {"maxStoreMBs rejected", "maxStoreMBs=500\n", "maxMBytesInSpoolDir", "1600",
     ": line 1: \"maxStoreMBs=500\": : use maxMBytesInSpoolDir (see Zorvel/config.eg)"},
    {"two writers", "CDwriters=0,0,0;1,2,3\n", "CDwriters", "0,0,0;1,2,3", none},
    {"entry normalised, rest ignored", "CDwriters= 1, 2,\t3 the burner\n", "CDwriters", "1,2,3", none},
    {"signs in entries", "CDwriters=+1,-2,3\n", "CDwriters", "1,-2,3", none},
    {"blank before a comma", "CDwriters=1 ,2,3\n", "CDwriters", "auto", ": line 1: \"CDwriters=1 ,2,3\": invalid value"},
    {"two numbers only", "CDwriters=0,0,0;1,2\n", "CDwriters", "0,0,0", ": line 1: \"CDwriters=0,0,0;1,2\": invalid value"},
    {"trailing semicolon keeps the entry before", "CDwriters=0,0,0;\n", "CDwriters", "0,0,0",
     ": line 1: \"CDwriters=0,0,0;\": invalid value"},
    {"empty list", "CDwriters=\n", "CDwriters", "auto", ": line 1: \"CDwriters=\": invalid value"},
    {"auto", "CDwriters=auto\n", "CDwriters", "auto", none},
    {"eleventh entry rejected", "CDwriters=" + elevenWriters() + "\n", "CDwriters",
     "0,0,0;0,1,0;0,2,0;0,3,0;0,4,0;0,5,0;0,6,0;0,7,0;0,8,0;0,9,0",
     ": line 1: \"CDwriters=" + elevenWriters() + "\": invalid value"},
    {"writer aliases add to one list", "CDwriter=0,1,0\ncdrecordDevArg=0,2,0\nCDwriters=0,3,0\n", "CDwriters",
     "0,1,0;0,2,0;0,3,0", none},
    {"reader alias adds to the list", "CDROM=1,0,0\nCDROMs=1,1,0\n", "CDROMs", "1,0,0;1,1,0", none},
};

// Holds no state; TEST_P just needs a class that carries the parameter type. Some rows are easier
// to follow with their numbers: statusPortNo=70000 gives 70000 - 65536 = 4464, and
// reservedMBytes=5 is lifted to the minimum of 10. A log flag raises logLevel but does not lower
// it, while a later logLevel line replaces the raised value.
class ConfigKeys : public testing::TestWithParam<LineCase> {};

// In a device list, entries ahead of a bad one stay: 0,0,0;1,2 stores 0,0,0 and still reports the
// line. Text after an entry's third number is dropped, and aliases append to the same list as the
// main key.
TEST_P(ConfigKeys, AppliesTheKeysRule) {
    expectLineCase(GetParam());
}

// gtest requires the names from lineCaseName to be unique and to consist of letters, digits and
// underscores, which matters when adding a row.
INSTANTIATE_TEST_SUITE_P(Keys, ConfigKeys, testing::ValuesIn(keyCases), lineCaseName);

// The service account: a name is looked up and its id stored; an unknown name fails
// and keeps the account set before.
TEST(ConfigAccount, LooksUpUserAndGroup) {
    struct passwd* daemonUser = ::getpwnam("daemon");
    struct group* daemonGroup = ::getgrnam("daemon");
    // The test needs a user and a group called daemon on the machine and stops here without them.
    ASSERT_NE(daemonUser, nullptr);
    ASSERT_NE(daemonGroup, nullptr);
    // The ids are copied now because the structures belong to the C library and may be overwritten
    // by the next lookup, which loading the configuration performs.
    uid_t uid = daemonUser->pw_uid;
    gid_t gid = daemonGroup->gr_gid;

    LoadedConfig loaded("user=daemon\ngroup=daemon\nuser=no-such-user-zv\ngroup=no-such-group-zv\n");
    const Config& config = *loaded.config;
    EXPECT_EQ(loaded.errorAfterFile(), ": line 3: \"user=no-such-user-zv\": unknown user: no-such-user-zv");
    EXPECT_EQ(config.user.str(), "daemon");
    EXPECT_EQ(config.uid, uid);
    EXPECT_EQ(config.group.str(), "daemon");
    EXPECT_EQ(config.gid, gid);

    // The group failure above was hidden behind the user failure, so it gets a file of its own.
    LoadedConfig badGroup("group=no-such-group-zv\n");
    EXPECT_EQ(badGroup.errorAfterFile(), ": line 1: \"group=no-such-group-zv\": unknown group: no-such-group-zv");
}

// Whether a cdwriter account exists depends on the machine, so the expectations are computed with
// the same lookups. Without one, the id is 0 and the name is whatever the system gives to id 0.
// User and group fall back independently.
TEST(ConfigAccount, DefaultsFallBackToIdZero) {
    TempDir dir;
    writeFile(dir.file("config"), "");
    Config config(String(dir.file("config")));
    std::optional<gid_t> gid = UserDatabase::groupId("cdwriter");
    std::optional<uid_t> uid = UserDatabase::userId("cdwriter");
    EXPECT_EQ(config.gid, gid.value_or(0));
    EXPECT_EQ(config.group.str(), gid ? "cdwriter" : UserDatabase::groupName(0).str());
    EXPECT_EQ(config.uid, uid.value_or(0));
    EXPECT_EQ(config.user.str(), uid ? "cdwriter" : UserDatabase::userName(0).str());
    // Expects group 0 to be called root, as on Linux.
    if (!gid) {
        EXPECT_EQ(config.group.str(), "root");
    }
}

TEST(ConfigHomeDir, EachLineSetsHome) {
    const char* before = std::getenv("HOME");
    // Copied before loading, since setting HOME may invalidate the pointer from getenv.
    std::string saved = before != nullptr ? before : "";
    LoadedConfig loaded("homeDir=/srv/a\nhomeDir=/srv/b/\n");
    // Has to be fetched again after loading. The second line wins, and its trailing slash is kept.
    const char* home = std::getenv("HOME");
    EXPECT_STREQ(home, "/srv/b/");
    EXPECT_EQ(loaded.config->homeDir.str(), "/srv/b/");
    // HOME belongs to the whole process and would otherwise stay changed for later tests. Here
    // before serves just as a flag for whether it was set; the text comes from saved.
    if (before != nullptr) {
        ::setenv("HOME", saved.c_str(), 1);
    } else {
        ::unsetenv("HOME");
    }
}

}  // namespace
