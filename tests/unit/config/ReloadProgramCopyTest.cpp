/*
 * Checks that a configured program is copied into home/bin as a set-user-id root program for the
 * service group, and that the original survives. Each case prepares a bed, optionally puts
 * something in the way at the destination, runs the copy and then inspects files, modes and log
 * lines. The tests need root because the copies must belong to root.
 */
#include "ReloadTestSupport.h"

#include "config/ProgramCopies.h"
#include "lang/Path.h"

#include <grp.h>
#include <utime.h>

#include <functional>

namespace {

// Differs from the "old" text of the stale files, so comparing contents shows which file is there.
const std::string program = "#!/bin/sh\necho the real program\n";

struct CopyCase {
    const char* name;
    const char* text;  // cdrecordPath; "@DIR@" and "@BIN@" expanded
    // Puts something at the destination before the copy is made; may be empty.
    std::function<void(ReloadBed&)> before;
    bool copied;
};

void makeDir(ReloadBed& bed, const char* name) {
    ::mkdir(bed.dir.file(name).c_str(), 0700);
}

TEST(PrepareCopy, CopiesThePrivateProgramAsSetUserIdRootForTheServiceGroup) {
    SKIP_UNLESS_ROOT();
    const CopyCase cases[] = {
        {"found through PATH", "cdrecord", nullptr, true},
        {"given with its path", "@BIN@/cdrecord/", nullptr, true},
        {"a stale folder at the destination",
         "cdrecord",
         [](ReloadBed& bed) {
             makeDir(bed, "home/bin");
             makeDir(bed, "home/bin/cdrecord");
             writeFile(bed.dir.file("home/bin/cdrecord/old"), "old");
         },
         true},
        {"a stale file at the destination",
         "cdrecord",
         [](ReloadBed& bed) {
             makeDir(bed, "home/bin");
             writeProgram(bed.dir.file("home/bin/cdrecord"), "old", 0777);
         },
         true},
        {"a link to the program at the destination",
         "cdrecord",
         [](ReloadBed& bed) {
             makeDir(bed, "home/bin");
             ASSERT_EQ(::symlink(bed.dir.file("bin/cdrecord").c_str(), bed.dir.file("home/bin/cdrecord").c_str()), 0);
         },
         true},
        {"no such program", "no-such-cdrecord", nullptr, false},
        {"a folder", "@DIR@/bin", nullptr, false},
    };
    for (const CopyCase& c : cases) {
        ReloadBed bed;
        Config& config = bed.config();
        config.set("group", "nogroup");
        writeProgram(bed.dir.file("bin/cdrecord"), program, 0755);
        // A time far in the past, so that a copy which keeps it can be told from one stamped with
        // the present time.
        struct utimbuf times{1000000000, 1000000000};
        ::utime(bed.dir.file("bin/cdrecord").c_str(), &times);
        config.set("cdrecordPath", String(bed.expand(c.text)));
        // Calling an empty std::function would throw.
        if (c.before) {
            c.before(bed);
        }

        ProgramCopies::prepareCopy(config, "cdrecordPath");

        std::string copy = bed.dir.file("home/bin/cdrecord");
        std::string log = bed.log();
        // Matters most when the destination is a link to the program: writing through the link
        // would change the original.
        EXPECT_EQ(readFile(bed.dir.file("bin/cdrecord")), program) << c.name;
        struct stat st;
        if (!c.copied) {
            // If there is nothing to copy, not even the folder home/bin may be created.
            EXPECT_NE(::stat(bed.dir.file("home/bin").c_str(), &st), 0) << c.name;
            EXPECT_EQ(log.find("prepared"), std::string::npos) << c.name;
            continue;
        }
        // lstat looks at the entry itself. With stat, a link left in place would pass as a regular
        // file.
        ASSERT_EQ(::lstat(copy.c_str(), &st), 0) << c.name;
        EXPECT_TRUE(S_ISREG(st.st_mode)) << c.name;
        // Mode 04710 means set-user-id, everything for the owner, execute for the group and
        // nothing for others.
        EXPECT_EQ(st.st_mode & 07777, 04710u) << c.name;
        EXPECT_EQ(st.st_uid, 0u) << c.name;
        EXPECT_EQ(st.st_gid, ::getgrnam("nogroup")->gr_gid) << c.name;
        EXPECT_EQ(st.st_mtime, 1000000000) << c.name;
        EXPECT_EQ(readFile(copy), program) << c.name;
        ASSERT_EQ(::stat(bed.dir.file("home/bin").c_str(), &st), 0);
        // The cases with a stale entry create this folder with mode 0700, so its mode must be
        // corrected as well.
        EXPECT_EQ(st.st_mode & 07777, 0755u) << c.name;
        EXPECT_NE(log.find(" L4 cp -p " + bed.dir.file("bin/cdrecord") + " " + copy + "\n"), std::string::npos)
            << c.name;
        EXPECT_NE(log.find(" L2 prepared cdrecordPath = " + copy + "\n"), std::string::npos) << c.name;
    }
}

TEST(PrepareCopy, NeverRemovesTheProgramItCopies) {
    SKIP_UNLESS_ROOT();
    // The configured program is the copy itself, or lies in a folder where the copy belongs.
    const std::pair<const char*, const char*> cases[] = {
        {"home/bin", "home/bin/cdrecord"},
        {"home/bin/cdrecord", "home/bin/cdrecord/cdrecord"},
    };
    // In the second case the folder home/bin/cdrecord stands where the copy belongs and holds the
    // program itself. Clearing the destination as for a stale folder would delete the source, so
    // nothing may be prepared.
    for (const auto& [folder, file] : cases) {
        ReloadBed bed;
        ASSERT_TRUE(Path(String(bed.dir.file(folder))).mkdirs());
        writeProgram(bed.dir.file(file), program, 0755);
        bed.config().set("cdrecordPath", String(bed.dir.file(file)));
        ProgramCopies::prepareCopy(bed.config(), "cdrecordPath");
        EXPECT_EQ(readFile(bed.dir.file(file)), program) << file;
        EXPECT_EQ(bed.log().find("prepared"), std::string::npos) << file;
    }
}

TEST(PrepareCopy, PreparesCdrdaoCdrecordAndMkisofsInThatOrder) {
    SKIP_UNLESS_ROOT();
    ReloadBed bed;
    for (const char* name : {"cdrdao", "cdrecord", "mkisofs"}) {
        writeProgram(bed.dir.file(std::string("bin/") + name), program, 0755);
    }
    ProgramCopies::prepareAll();
    std::string log = bed.log();
    std::size_t at = 0;
    for (const char* key : {"cdrdaoPath", "cdrecordPath", "mkisofsPath"}) {
        // Each search starts where the last match was found, which is what proves the order. Once
        // a key is missing, the position is npos and the searches after it fail too.
        at = log.find(std::string("prepared ") + key + " = ", at);
        EXPECT_NE(at, std::string::npos) << key;
    }
    for (const char* name : {"cdrdao", "cdrecord", "mkisofs"}) {
        EXPECT_EQ(readFile(bed.dir.file(std::string("home/bin/") + name)), program) << name;
    }
}

}  // namespace
