/*
 * Checks what a Config does with the files around it: it writes a default configuration file, a
 * greeting and a waitForCD file when they are missing, leaves existing ones as they are, and reads
 * its own output back. The defaults table gives expected values as valueText renders them, while
 * defaultFileText gives the expected bytes on disk. The remaining tests cover names derived from
 * the configuration path, the ZorvelConfig variable and the HTML page. File tests work in a
 * TempDir, and the tests that change the process environment or working directory use a fixture
 * that puts both back.
 */
#include "ConfigTestSupport.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace {

// Every key that has a value of its own, with its built-in default as the file writes it
// (user and group depend on the machine and are checked elsewhere).
const std::pair<const char*, const char*> defaults[] = {
    {"audioCDSupport", "on"}, {"cdrdao", "off"}, {"cdrdaoPath", "cdrdao"}, {"cdrecordPath", "cdrecord"},
    {"DVDplusRW_formatPath", "dvd+rw-format"}, {"gracetime", "9"}, {"growisofsPath", "growisofs"},
    {"maxVerifySpeed", "64"}, {"mkisofsPath", "mkisofs"}, {"mpg123Path", "mpg123"}, {"ogg123Path", "ogg123"},
    {"overburnSupport", "off"}, {"overburnSupportArgs", "-dao -overburn"}, {"portNo", "12411"},
    {"simulation", "off"}, {"soxPath", "sox"}, {"useUTF8", "off"}, {"PlovikDir", "Plovik"},
    {"anonymousUse", "on"}, {"burnProof", "off"},
    {"cdrdaoArgs", "--source-driver generic-mmc-raw --driver generic-mmc"}, {"cdrecordArgs", ""},
    {"CDwriters", "auto"}, {"CDROMs", "auto"}, {"copySupport", "on"}, {"debug", ""},
    {"defaultFilesDir", "/etc/Zorvel/default_files"}, {"defaultSpeed", "4"}, {"ejectOnDone", "on"},
    {"ejectOnReservation", "on"}, {"eMailOnError", ""}, {"exportArchive", "on"},
    {"exportDir", "/etc/Zorvel/export"}, {"homeDir", "/home/Zorvel"}, {"imageOnTheFly", "on"}, {"laser", "on"},
    {"logDir", "/var/log/Zorvel"}, {"logLevel", "1"}, {"logoURL", ""}, {"maxCopies", "10"},
    {"maxMBytesInSpoolDir", "1600"}, {"maxMBytesPerSession", "800"}, {"maxOpenConnections", "10"},
    {"maxOpenSessions", "0"}, {"maxSpeed", "8"}, {"mkisofsArgs", ""}, {"MP3decoding", "on"},
    {"organization", "unknown"}, {"removeSessions", "off"}, {"reservedMBytes", "10"}, {"showUsers", "on"},
    {"spoolDir", "/var/spool/Zorvel"}, {"statusPortNo", "0"}, {"verify", "on"}, {"waitForCD", "10"},
};

// Section order, blank lines and commented examples are part of the expectation, since the test
// compares the whole text. Lines starting with # are examples and set nothing, so debug or
// eMailOnError still read back as empty. Note that maxOpenSessions appears here as auto, while the
// table above has 0, which is how valueText shows it.
std::string defaultFileText(const Config& config) {
    return "# Configuration of Zorvel\n"
           "# See config.html for details\n"
           "\n"
           "\n# 1. Features\n\n"
           "audioCDSupport=on\nburnProof=off\ncdrdao=off\ncopySupport=on\nimageOnTheFly=on\nlaser=on\n"
           "MP3decoding=on\nsimulation=off\nverify=on\n"
           "\n# 2. Server\n\n"
           "group=" + config.group.str() + "\nuser=" + config.user.str() + "\n"
           "portNo=12411\nstatusPortNo=0\nmaxOpenConnections=10\n"
           "\n# 3. Directories\n\n"
           "exportDir=/etc/Zorvel/export\nhomeDir=/home/Zorvel\nlogDir=/var/log/Zorvel\nspoolDir=/var/spool/Zorvel\n"
           "\n# 4. Cache\n\n"
           "maxMBytesInSpoolDir=1600\nmaxMBytesPerSession=800\nmaxOpenSessions=auto\nreservedMBytes=10\n"
           "\n# 5. CD-ROM(s) and CD-writer(s)\n\n"
           "CDROMs=auto\nCDwriters=auto\ndefaultSpeed=4\nmaxSpeed=8\n"
           "\n# 6. Programs\n\n"
           "cdrdaoPath=cdrdao\ncdrecordPath=cdrecord\nDVDplusRW_formatPath=dvd+rw-format\ngrowisofsPath=growisofs\n"
           "mkisofsPath=mkisofs\nmpg123Path=mpg123\nogg123Path=ogg123\nsoxPath=sox\n"
           "\n# 7. Options\n\n"
           "anonymousUse=on\ncdrecordArgs=\n#debug=Process,Server::noDisc()\n"
           "#defaultFilesDir=/etc/Zorvel/default_files\nejectOnDone=on\nejectOnReservation=on\n"
           "#eMailOnError=admin@example.com\nlogLevel=1\n#logoURL=http://www.example.com/logo.png\n"
           "maxCopies=10\norganization=unknown\nremoveSessions=off\nshowUsers=on\nwaitForCD=10\n";
}

// stat follows symbolic links, so a dangling link yields false, and so does a path that cannot be
// reached for another reason.
bool exists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

// One construction covers both halves: the constructor creates the missing file and then reads it,
// which is why portNo counts as assigned at the end.
TEST(ConfigDefaultFiles, WrittenWhenMissingAndReadBackWithDefaults) {
    TempDir dir;
    std::string file = dir.file("config");
    // The braces matter: with parentheses, Config config(String(file)) would declare a function
    // that takes a String named file.
    Config config{String(file)};

    // gtest evaluates the streamed message only when the check fails, so error() is not
    // dereferenced while it is empty.
    EXPECT_FALSE(config.hasError()) << config.error()->message().str();
    EXPECT_EQ(readFile(file), defaultFileText(config));
    struct stat st;
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // Passes when no permission beyond rw-r--r-- is set, so a stricter umask does not break the
    // test. Mode 0600 leaves 0, whereas 0664 would leave 0020 and fail.
    EXPECT_EQ(st.st_mode & 0777 & ~0644, 0u);
    // The text ends with the path of the file itself, so the expectation has to be built from the
    // temporary directory.
    EXPECT_EQ(readFile(dir.file("greeting")),
              "Welcome to Zorvel.\n\nThis is the contents of " + dir.file("greeting") + ".\n");
    // The $ names are expected literally: creating the file does not replace them.
    EXPECT_EQ(readFile(dir.file("waitForCD")),
              "The CD-writer No. $writerNo ($writerType) was reserved for $reservedMinutes minutes.\n"
              "Please insert a CD-R(W) and wait until it is ejected!\n\nThis is the contents of " +
                  dir.file("waitForCD") + ".\n");

    // The loop also covers keys that the written file leaves out or comments out, so it checks
    // built-in values and values read back in one pass. Flags come out as on or off, and device
    // lists without entries as auto.
    for (const auto& [key, value] : defaults) {
        EXPECT_EQ(config.valueText(key).str(), value) << key;
    }
    // Items the file does not write keep their built-in flag.
    EXPECT_TRUE(config.isDefault("gracetime"));
    EXPECT_TRUE(config.isDefault("maxVerifySpeed"));
    // portNo still has its built-in value 12411 here. The flag records whether a line assigned the
    // item, not whether the value differs from the default.
    EXPECT_FALSE(config.isDefault("portNo"));
}

// The contents differ from the generated texts, so a rewrite of one of the three files would show
// up in the comparison.
TEST(ConfigDefaultFiles, ExistingFilesAreNotRewritten) {
    TempDir dir;
    writeFile(dir.file("config"), "maxCopies=2\n");
    writeFile(dir.file("greeting"), "hello\n");
    writeFile(dir.file("waitForCD"), "wait\n");
    Config config{String(dir.file("config"))};
    EXPECT_FALSE(config.hasError());
    EXPECT_EQ(readFile(dir.file("config")), "maxCopies=2\n");
    EXPECT_EQ(readFile(dir.file("greeting")), "hello\n");
    EXPECT_EQ(readFile(dir.file("waitForCD")), "wait\n");
}

// The written file, read back, sets every written value to what it was.
TEST(ConfigDefaultFiles, WrittenValuesReadBackUnchanged) {
    // The values differ from the built-in ones, so a key that gets lost on writing falls back to
    // its default and fails the comparison below. The second equals sign in organization checks
    // that it survives both directions.
    LoadedConfig loaded(
        "audioCDSupport=off\nburnProof=on\ncdrdao=on\ncopySupport=off\nimageOnTheFly=off\nlaser=off\n"
        "MP3decoding=off\nsimulation=on\nverify=off\ngroup=daemon\nuser=daemon\nportNo=4000\nstatusPortNo=4001\n"
        "maxOpenConnections=3\nexportDir=/e\nhomeDir=/h\nlogDir=/l\nspoolDir=/s\nmaxMBytesInSpoolDir=100\n"
        "maxMBytesPerSession=50\nreservedMBytes=20\nCDROMs=1,0,0\nCDwriters=0,1,0;0,2,0\ndefaultSpeed=2\n"
        "maxSpeed=16\ncdrdaoPath=/x/cdrdao\ncdrecordPath=/x/cdrecord\nDVDplusRW_formatPath=/x/f\n"
        "growisofsPath=/x/g\nmkisofsPath=/x/m\nmpg123Path=/x/mp\nogg123Path=/x/o\nsoxPath=/x/s\n"
        "anonymousUse=off\ncdrecordArgs=-v -v\nejectOnDone=off\nejectOnReservation=off\n"
        "eMailOnError=ops@example.org\nlogLevel=4\nlogoURL=http://example.org/l.png\nmaxCopies=7\n"
        "organization=Lab = 1\nremoveSessions=on\nshowUsers=off\nwaitForCD=3\n");
    ASSERT_FALSE(loaded.config->hasError()) << loaded.errorAfterFile();

    std::string copy = loaded.dir.file("copy");
    // With the original moved away, the text read below can only come from writeConfigFile.
    ASSERT_EQ(::rename(loaded.file.c_str(), copy.c_str()), 0);
    loaded.config->writeConfigFile();
    std::string written = readFile(loaded.file);
    // The leading newline ties the match to the start of a line, so the commented example
    // #eMailOnError=... would not satisfy it.
    EXPECT_NE(written.find("\neMailOnError=ops@example.org\n"), std::string::npos);
    EXPECT_NE(written.find("\nCDwriters=0,1,0;0,2,0\n"), std::string::npos);
    // Once the key has a value, its line takes the place of the commented example instead of being
    // added to it.
    EXPECT_EQ(written.find("#eMailOnError"), std::string::npos);

    Config reread{String(loaded.file)};
    EXPECT_FALSE(reread.hasError()) << reread.error()->message().str();
    // Keys that the file does not carry, such as gracetime, have their built-in value in both
    // objects and so compare equal as well.
    for (const auto& [key, value] : defaults) {
        if (std::string(key) != "maxOpenSessions") {
            EXPECT_EQ(reread.valueText(key).str(), loaded.config->valueText(key).str()) << key;
        }
    }
    // The defaults table leaves out the account, so it needs checks of its own.
    EXPECT_EQ(reread.user.str(), "daemon");
    EXPECT_EQ(reread.group.str(), "daemon");
}

// The constructor does not throw when a file cannot be created. It stores the failure, and the
// object stays usable with built-in values.
TEST(ConfigDefaultFiles, CreationFailures) {
    TempDir dir;
    // Missing parent directories are not created.
    Config missingDir{String(dir.file("no/such/dir/config"))};
    EXPECT_EQ(missingDir.error()->message().str(), "can't create configFile " + dir.file("no/such/dir/config"));

    // A dangling link counts as missing, and the greeting cannot be created through it;
    // the configuration file is then not read at all.
    writeFile(dir.file("config"), "maxCopies=3\n");
    // The directory of the link's target is missing too. If just the target were missing, opening
    // the link for writing could create it.
    ASSERT_EQ(::symlink(dir.file("gone/greeting").c_str(), dir.file("greeting").c_str()), 0);
    Config badGreeting{String(dir.file("config"))};
    EXPECT_EQ(badGreeting.error()->message().str(), "can't create " + dir.file("greeting"));
    // The file says 3, so the built-in 10 shows that reading was skipped after the failure.
    EXPECT_EQ(badGreeting.maxCopies, 10);
}

TEST(ConfigFileNames, DerivedFromTheConfigFile) {
    TempDir dir;
    Config config{String(dir.file("config"))};
    // configDir keeps its trailing slash, so a file name can be appended to it directly. With an
    // empty configDir the same rule gives plain relative names.
    EXPECT_EQ(config.configDir.str(), dir.path() + "/");
    EXPECT_EQ(config.accountsFile.str(), dir.file("accounts"));
    EXPECT_EQ(config.greetingFile.str(), dir.file("greeting"));
    EXPECT_EQ(config.reservationFile.str(), dir.file("waitForCD"));
    EXPECT_EQ(config.setSchedulerPath.str(), "/usr/bin/setScheduler");
    EXPECT_EQ(config.verifyPath.str(), "/usr/bin/Kestrify");
    // After construction the first two version fields hold just the program names, and soxVersion
    // is empty.
    EXPECT_EQ(config.cdrecordVersion.str(), "cdrecord");
    EXPECT_EQ(config.mkisofsVersion.str(), "mkisofs");
    EXPECT_EQ(config.soxVersion.str(), "");
}

// Restores the working directory and ZorvelConfig when a test ends.
class ConfigEnvironment : public testing::Test {
protected:
    void SetUp() override {
        // Given a null buffer, getcwd allocates one of the needed size, an extension of common C
        // libraries. The caller owns it, hence the copy and the free.
        char* cwd = ::getcwd(nullptr, 0);
        savedCwd_ = cwd;
        std::free(cwd);
        const char* env = std::getenv("ZorvelConfig");
        hadEnv_ = env != nullptr;
        // The text is copied because a later setenv or unsetenv may invalidate the pointer from
        // getenv.
        savedEnv_ = hadEnv_ ? env : "";
    }
    // Runs after the test body, whose TempDir is gone by then. The saved directory is an absolute
    // path, so returning does not depend on where the test left the process.
    void TearDown() override {
        EXPECT_EQ(::chdir(savedCwd_.c_str()), 0);
        if (hadEnv_) {
            ::setenv("ZorvelConfig", savedEnv_.c_str(), 1);
        } else {
            ::unsetenv("ZorvelConfig");
        }
    }

private:
    std::string savedCwd_;
    std::string savedEnv_;
    // Tells a variable that was unset from one that was set to an empty text, which savedEnv_
    // alone cannot do.
    bool hadEnv_ = false;
};

// Asks for the path only. Constructing a Config from it would try to create missing files under
// /etc/Zorvel.
TEST_F(ConfigEnvironment, DefaultPathWithoutVariable) {
    ::unsetenv("ZorvelConfig");
    EXPECT_EQ(Config::configFileFromEnvironment().str(), "/etc/Zorvel/config");
}

// A name without a slash gives an empty configDir, so the derived names are relative and resolve
// against the working directory.
TEST_F(ConfigEnvironment, BareFileNameUsesTheWorkingDirectory) {
    TempDir dir;
    // Has to succeed before the Config is built, or the new files would land in the directory the
    // tests were started from.
    ASSERT_EQ(::chdir(dir.path().c_str()), 0);
    ::setenv("ZorvelConfig", "zorvel.conf", 1);
    std::unique_ptr<Config> config = Config::fromEnvironment();
    EXPECT_FALSE(config->hasError());
    EXPECT_EQ(config->configFile.str(), "zorvel.conf");
    EXPECT_EQ(config->configDir.str(), "");
    EXPECT_EQ(config->accountsFile.str(), "accounts");
    EXPECT_EQ(config->greetingFile.str(), "greeting");
    EXPECT_EQ(config->reservationFile.str(), "waitForCD");
    // The absolute paths prove that the relative names ended up in the temporary directory.
    EXPECT_TRUE(exists(dir.file("zorvel.conf")));
    EXPECT_TRUE(exists(dir.file("greeting")));
    EXPECT_TRUE(exists(dir.file("waitForCD")));
}

// The page follows the layout of the default file, with its headings and commented examples, but
// takes values from memory, escapes them for HTML and leaves out the account.
TEST(ConfigPage, ShowsCurrentValuesWithoutAccount) {
    LoadedConfig loaded("CDwriters=0,1,0;0,2,0\neMailOnError=ops@example.org\norganization=A & B <x>\n");
    Config& config = *loaded.config;
    // The page is still expected to show auto for this key, although the limit is now 2.
    config.maxOpenSessions = 2;
    // Changed after the file was read, so its appearance on the page shows that the values come
    // from the object and not from disk.
    config.setActiveValue("cdrecordPath", "/usr/bin/cdrecord");
    std::string page = config.html().str();

    const std::string head =
        "<html>\n<head><title>Configuration of Zorvel</title></head><body>\n\n<h1># Configuration of Zorvel</h1>\n\n"
        "<h2># 1. Features</h2>\naudioCDSupport = on<br>\n";
    EXPECT_EQ(page.substr(0, head.size()), head);
    // 16 is the length of the closing text: two tags of 7 characters and two newlines.
    EXPECT_EQ(page.substr(page.size() - 16), "</body>\n</html>\n");
    // Each part may span several lines, which also fixes their order. The Server part expects
    // portNo right after the heading, where the file has group and user. An unset debug appears as
    // its commented example, a set eMailOnError without the #.
    for (const char* part : {
             "<h2># 2. Server</h2>\nportNo = 12411<br>\nstatusPortNo = 0<br>\nmaxOpenConnections = 10<br>\n",
             "maxOpenSessions = auto<br>\n",
             "CDROMs = auto<br>\nCDwriters = 0,1,0;0,2,0<br>\n",
             "cdrecordPath = /usr/bin/cdrecord<br>\n",
             "#debug = Process,Server::noDisc()<br>\n",
             "\neMailOnError = ops@example.org<br>\n",
             "#logoURL = http://www.example.com/logo.png<br>\n",
             "organization = A &amp; B &lt;x&gt;<br>\n",
         }) {
        EXPECT_NE(page.find(part), std::string::npos) << part;
    }
    EXPECT_EQ(page.find("user = "), std::string::npos);
    EXPECT_EQ(page.find("group = "), std::string::npos);
}

}  // namespace
