#include "LangTestSupport.h"

#include "lang/Path.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <optional>

#include <sys/stat.h>
#include <unistd.h>

namespace {
bool exists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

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
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name)) {
            old_ = old;
        }
        ::setenv(name, value.c_str(), 1);
    }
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
    Path grown("/a");
    grown.append("/b//");
    EXPECT_EQ(grown.normalize().str(), "/a/b");
}

TEST(Path, FindInPath) {
    LangTempDir dir;
    ASSERT_EQ(::mkdir((dir / "local").c_str(), 0700), 0);
    ASSERT_EQ(::mkdir((dir / "bin").c_str(), 0700), 0);
    touch(dir / "bin/cdrecord");
    touch(dir / "here");
    std::string twoDirs = (dir / "local") + ":" + (dir / "bin");

    struct Case {
        const char* name;
        std::string searchPath;
        const char* program;
        std::string found;
    };
    const Case cases[] = {
        {"second directory", twoDirs, "cdrecord", dir / "bin/cdrecord"},
        {"with a slash unchanged", twoDirs, "./cdrecord", "./cdrecord"},
        {"absolute unchanged", twoDirs, "/no/such/cdrecord", "/no/such/cdrecord"},
        {"nowhere unchanged", twoDirs, "mkisofs", "mkisofs"},
        {"empty entry is the name itself", twoDirs + ":", "here", "here"},
        {"leading empty entry", ":" + (dir / "bin"), "cdrecord", dir / "bin/cdrecord"},
        {"empty name unchanged", twoDirs, "", ""},
        {"directory entry with trailing slash", (dir / "bin") + "/", "cdrecord", dir / "bin//cdrecord"},
    };
    char saved[4096];
    ASSERT_NE(::getcwd(saved, sizeof saved), nullptr);
    ASSERT_EQ(::chdir(dir.path().c_str()), 0);
    for (const Case& c : cases) {
        ScopedEnv path("PATH", c.searchPath);
        EXPECT_EQ(Path(c.program).findInPath().str(), c.found) << c.name;
    }
    {
        // A name found only through an empty entry needs it.
        ScopedEnv path("PATH", dir / "local");
        EXPECT_EQ(Path("here").findInPath().str(), "here");
    }
    ASSERT_EQ(::chdir(saved), 0);
}

TEST(Path, FindInPathWithoutPath) {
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
    LangTempDir dir;
    EXPECT_TRUE(Path(dir / "a/b/c").mkdirs());
    EXPECT_TRUE(isDirectoryWithMode0700(dir / "a"));
    EXPECT_TRUE(isDirectoryWithMode0700(dir / "a/b"));
    EXPECT_TRUE(isDirectoryWithMode0700(dir / "a/b/c"));
    EXPECT_TRUE(Path(dir / "a/b/c").mkdirs());
    EXPECT_TRUE(Path(dir / "a//b/d/").mkdirs());
    EXPECT_TRUE(isDirectoryWithMode0700(dir / "a/b/d"));

    touch(dir / "file");
    EXPECT_FALSE(Path(dir / "file/sub/deeper").mkdirs());
    EXPECT_FALSE(exists(dir / "file/sub"));
}

TEST(Path, MakeDirsCreatesTheParentsOnly) {
    LangTempDir dir;
    makeDirs((dir / "a/b/c.log").c_str());
    EXPECT_TRUE(isDirectoryWithMode0700(dir / "a"));
    EXPECT_TRUE(isDirectoryWithMode0700(dir / "a/b"));
    EXPECT_FALSE(exists(dir / "a/b/c.log"));

    makeDirs(String(dir / "x/y/"));
    EXPECT_TRUE(isDirectoryWithMode0700(dir / "x/y"));
    // Existing directories and failures are ignored.
    makeDirs((dir / "a/b/c.log").c_str());
    touch(dir / "f");
    makeDirs((dir / "f/g/h").c_str());
    EXPECT_FALSE(exists(dir / "f/g"));

    // Only the first 1023 characters count.
    std::string longPath = dir.path();
    while (longPath.size() < 1200) {
        longPath += "/" + std::string(90, 'n');
    }
    longPath += "/file";
    makeDirs(longPath.c_str());
    for (std::size_t slash = dir.path().size(); slash != std::string::npos; slash = longPath.find('/', slash + 1)) {
        if (slash > dir.path().size()) {
            EXPECT_EQ(exists(longPath.substr(0, slash)), slash < 1023) << slash;
        }
    }
}

TEST(Path, RemoveRecursively) {
    LangTempDir dir;
    LangTempDir outside;
    touch(outside / "keep");
    ASSERT_TRUE(Path(dir / "tree/a/b").mkdirs());
    touch(dir / "tree/file");
    touch(dir / "tree/a/b/deep");
    touch(dir / "tree/.hidden");
    ASSERT_EQ(::symlink(outside.path().c_str(), (dir / "tree/a/link").c_str()), 0);
    ASSERT_EQ(::symlink("/nonexistent", (dir / "tree/dangling").c_str()), 0);

    EXPECT_EQ(Path(dir / "tree").removeRecursively(), 0);
    EXPECT_FALSE(exists(dir / "tree"));
    EXPECT_TRUE(exists(outside / "keep"));

    touch(dir / "single");
    EXPECT_EQ(Path(dir / "single").removeRecursively(), 0);
    EXPECT_FALSE(exists(dir / "single"));

    errno = 0;
    EXPECT_EQ(Path(dir / "missing").removeRecursively(), -1);
    EXPECT_EQ(errno, ENOENT);
}
