/*
 * Exercises Path against the real file system: removal of trailing slashes, the search through
 * PATH, creation of directories and recursive deletion. Tests that need files build them under a
 * TempDir and check the outcome with lstat or stat instead of asking Path. The search tests change
 * state that belongs to the whole process, the PATH variable and the working directory, and put it
 * back before they end. They must not run beside other threads that read either one.
 */
#include "LangTestSupport.h"

#include "lang/Path.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <optional>

#include <sys/stat.h>
#include <unistd.h>

namespace {
// lstat looks at a link itself, so a dangling symbolic link still counts as existing.
bool exists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

// The mask 07777 includes the setuid, setgid and sticky bits, so 01700 fails here just as 0755
// does.
bool isDirectoryWithMode0700(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & 07777) == 0700;
}

void touch(const std::string& path) {
    std::ofstream(path) << "x";
}

// Sets an environment variable for one test and puts the old value back.
class ScopedEnv {
public:
    // The old value is copied before setenv runs, because the pointer from getenv may not survive
    // the change. The name is kept as a bare pointer and must outlive this object; a string
    // literal does.
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name)) {
            old_ = old;
        }
        ::setenv(name, value.c_str(), 1);
    }
    // A variable that was unset is removed again, since an empty value is not the same as no
    // value.
    ~ScopedEnv() {
        if (old_) {
            ::setenv(name_, old_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};
}  // namespace

TEST(Path, RemovesTrailingSlashes) {
    struct Case {
        const char* given;
        const char* normal;
    };
    // Slashes are dropped at the end only: "/a//b/" keeps its inner pair and becomes "/a//b". A
    // name made of slashes alone shrinks to "/", never to nothing.
    const Case cases[] = {
        {"/var/spool//", "/var/spool"}, {"/", "/"},   {"//", "/"},         {"///", "/"},
        {"/a/b", "/a/b"},               {"a/", "a"},  {"", ""},            {"rel/dir///", "rel/dir"},
        {"/a//b/", "/a//b"},            {"x", "x"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Path(c.given).str(), c.normal) << c.given;
        EXPECT_EQ(Path(String(c.given)).str(), c.normal) << c.given;
        Path assigned;
        assigned = String(c.given);
        EXPECT_EQ(assigned.str(), c.normal) << c.given;
    }
    // The text grows to "/a/b//" first, and normalize then cuts it to "/a/b".
    Path grown("/a");
    grown.append("/b//");
    EXPECT_EQ(grown.normalize().str(), "/a/b");
}

TEST(Path, FindInPath) {
    TempDir dir;
    ASSERT_EQ(::mkdir((dir.file("local")).c_str(), 0700), 0);
    ASSERT_EQ(::mkdir((dir.file("bin")).c_str(), 0700), 0);
    touch(dir.file("bin/cdrecord"));
    touch(dir.file("here"));
    // The first directory stays empty, so a hit in bin proves that the search goes on after a
    // miss.
    std::string twoDirs = (dir.file("local")) + ":" + (dir.file("bin"));

    struct Case {
        const char* name;
        std::string searchPath;
        const char* program;
        std::string found;
    };
    // A name that contains a slash skips the search, and one found nowhere comes back as given. An
    // empty entry stands for the working directory and yields plain "here", not "./here". Entry
    // and name are joined with a slash without tidying, so "bin/" gives "bin//cdrecord".
    const Case cases[] = {
        {"second directory", twoDirs, "cdrecord", dir.file("bin/cdrecord")},
        {"with a slash unchanged", twoDirs, "./cdrecord", "./cdrecord"},
        {"absolute unchanged", twoDirs, "/no/such/cdrecord", "/no/such/cdrecord"},
        {"nowhere unchanged", twoDirs, "mkisofs", "mkisofs"},
        {"empty entry is the name itself", twoDirs + ":", "here", "here"},
        {"leading empty entry", ":" + (dir.file("bin")), "cdrecord", dir.file("bin/cdrecord")},
        {"empty name unchanged", twoDirs, "", ""},
        {"directory entry with trailing slash", (dir.file("bin")) + "/", "cdrecord", dir.file("bin//cdrecord")},
    };
    char saved[4096];
    ASSERT_NE(::getcwd(saved, sizeof saved), nullptr);
    // Empty PATH entries are resolved against the working directory, so it has to be the one that
    // holds "here".
    ASSERT_EQ(::chdir(dir.path().c_str()), 0);
    for (const Case& c : cases) {
        ScopedEnv path("PATH", c.searchPath);
        EXPECT_EQ(Path(c.program).findInPath().str(), c.found) << c.name;
    }
    {
        // A name found only through an empty entry needs it.
        ScopedEnv path("PATH", dir.file("local"));
        EXPECT_EQ(Path("here").findInPath().str(), "here");
    }
    // Later tests would otherwise start inside this temporary directory.
    ASSERT_EQ(::chdir(saved), 0);
}

TEST(Path, FindInPathWithoutPath) {
    // ScopedEnv can only set a value for the test, not remove the variable, so saving and
    // restoring are done by hand.
    std::optional<std::string> old;
    if (const char* p = std::getenv("PATH")) {
        old = p;
    }
    ::unsetenv("PATH");
    EXPECT_EQ(Path("sh").findInPath(), "sh");
    if (old) {
        ::setenv("PATH", old->c_str(), 1);
    }
}

TEST(Path, Mkdirs) {
    TempDir dir;
    EXPECT_TRUE(Path(dir.file("a/b/c")).mkdirs());
    EXPECT_TRUE(isDirectoryWithMode0700(dir.file("a")));
    EXPECT_TRUE(isDirectoryWithMode0700(dir.file("a/b")));
    EXPECT_TRUE(isDirectoryWithMode0700(dir.file("a/b/c")));
    EXPECT_TRUE(Path(dir.file("a/b/c")).mkdirs());
    // Doubled and trailing slashes are accepted; a and b exist already, so d is the only new
    // directory.
    EXPECT_TRUE(Path(dir.file("a//b/d/")).mkdirs());
    EXPECT_TRUE(isDirectoryWithMode0700(dir.file("a/b/d")));

    touch(dir.file("file"));
    // A regular file in the middle of the path can't hold directories, so the call has to fail.
    EXPECT_FALSE(Path(dir.file("file/sub/deeper")).mkdirs());
    EXPECT_FALSE(exists(dir.file("file/sub")));
}

TEST(Path, MakeDirsCreatesTheParentsOnly) {
    TempDir dir;
    makeDirs((dir.file("a/b/c.log")).c_str());
    EXPECT_TRUE(isDirectoryWithMode0700(dir.file("a")));
    EXPECT_TRUE(isDirectoryWithMode0700(dir.file("a/b")));
    EXPECT_FALSE(exists(dir.file("a/b/c.log")));

    // What follows the last slash is not created. Here nothing follows it, so y itself is made,
    // whereas c.log above is not.
    makeDirs(String(dir.file("x/y/")));
    EXPECT_TRUE(isDirectoryWithMode0700(dir.file("x/y")));
    // Existing directories and failures are ignored.
    makeDirs((dir.file("a/b/c.log")).c_str());
    touch(dir.file("f"));
    makeDirs((dir.file("f/g/h")).c_str());
    EXPECT_FALSE(exists(dir.file("f/g")));

    // Only the first 1023 characters count.
    std::string longPath = dir.path();
    // Each round adds 91 characters, which takes the path beyond the limit while each name stays
    // short enough for the file system.
    while (longPath.size() < 1200) {
        longPath += "/" + std::string(90, 'n');
    }
    longPath += "/file";
    makeDirs(longPath.c_str());
    // Visits each slash after the temporary directory. The directory that ends there must exist
    // exactly if its slash lies within the first 1023 characters: one at index 1022 counts, one at
    // 1023 does not.
    for (std::size_t slash = dir.path().size(); slash != std::string::npos; slash = longPath.find('/', slash + 1)) {
        if (slash > dir.path().size()) {
            EXPECT_EQ(exists(longPath.substr(0, slash)), slash < 1023) << slash;
        }
    }
}

TEST(Path, RemoveRecursively) {
    TempDir dir;
    TempDir outside;
    touch(outside.file("keep"));
    ASSERT_TRUE(Path(dir.file("tree/a/b")).mkdirs());
    touch(dir.file("tree/file"));
    touch(dir.file("tree/a/b/deep"));
    touch(dir.file("tree/.hidden"));
    // Deletion has to remove this link without following it, or the file "keep" outside the tree
    // would be lost.
    ASSERT_EQ(::symlink(outside.path().c_str(), (dir.file("tree/a/link")).c_str()), 0);
    ASSERT_EQ(::symlink("/nonexistent", (dir.file("tree/dangling")).c_str()), 0);

    EXPECT_EQ(Path(dir.file("tree")).removeRecursively(), 0);
    EXPECT_FALSE(exists(dir.file("tree")));
    EXPECT_TRUE(exists(outside.file("keep")));

    touch(dir.file("single"));
    EXPECT_EQ(Path(dir.file("single")).removeRecursively(), 0);
    EXPECT_FALSE(exists(dir.file("single")));

    // Cleared so that ENOENT below can't be left over from an earlier call.
    errno = 0;
    EXPECT_EQ(Path(dir.file("missing")).removeRecursively(), -1);
    EXPECT_EQ(errno, ENOENT);
}
