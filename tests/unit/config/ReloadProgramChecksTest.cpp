/*
 * Checks how a configured program is located, whether a service may run it as root, and whether a
 * file or folder tree suits the service user. Each test builds real files with the owners and
 * modes of a table row, calls the check and compares the outcome. Failures are turned into one
 * text of message and hint, so that both are compared together. The tests on owners are skipped
 * unless they run as root, since they give files away to other users.
 */
#include "ReloadTestSupport.h"

#include "config/DirectoryChecks.h"
#include "config/ProgramChecks.h"

#include <functional>

namespace {

// Success gives "(none)|", in the same message-and-hint form as a failure, so callers compare one
// string in both cases. Exceptions of other types pass through and fail the test.
std::string failureOf(const std::function<void()>& check) {
    try {
        check();
        return "(none)|";
    } catch (const Exception& e) {
        return e.message().str() + "|" + e.hint().str();
    }
}

// Where checkProgram finds cdrecordPath: the configured text, whether simulation
// is on, whether a private copy of that name lies in homeDir/bin, and the path stored.
struct LookupCase {
    const char* text;
    bool simulation;
    const char* privateCopy;  // name of a file in homeDir/bin, or nullptr
    std::string path;         // "@BIN@" and "@DIR@" expanded; "|" and the failure when it fails
};

// Simulation adds "-dummy" to the name unless it is there already. A bare name is looked up in the
// program folder, while "./cdrecord" names a path and is not found there. A private copy wins over
// both, but only under the name being looked for: with simulation on, a copy called cdrecord is
// passed over.
TEST(CheckProgram, FindsTheSimulationTwinThePrivateCopyOrNothing) {
    const LookupCase cases[] = {
        {"cdrecord", true, nullptr, "@BIN@/cdrecord-dummy"},
        {"cdrecord-dummy", true, nullptr, "@BIN@/cdrecord-dummy"},
        {"@BIN@/cdrecord-dummy", true, nullptr, "@BIN@/cdrecord-dummy"},
        {"cdrecord", false, nullptr, "|Cannot find cdrecord."},
        {"./cdrecord", true, nullptr, "|Cannot find ./cdrecord-dummy."},
        {"cdrecord", true, "cdrecord-dummy", "@DIR@/home/bin/cdrecord-dummy"},
        // A copy is found by name, wherever the configured program lies.
        {"@DIR@/elsewhere/cdrecord", false, "cdrecord", "@DIR@/home/bin/cdrecord"},
        // The copy made from the real name is not the simulation twin.
        {"cdrecord", true, "cdrecord", "@BIN@/cdrecord-dummy"},
    };
    for (const LookupCase& c : cases) {
        ReloadBed bed;
        Config& config = bed.config();
        config.set("simulation", c.simulation ? "on" : "off");
        config.set("cdrecordPath", bed.expand(c.text));
        if (c.privateCopy != nullptr) {
            ::mkdir(bed.dir.file("home/bin").c_str(), 0755);
            writeProgram(bed.dir.file(std::string("home/bin/") + c.privateCopy), answerScript({}));
        }
        std::string failure = failureOf([&] { ProgramChecks::checkProgram(config, "cdrecordPath"); });
        std::string expected = bed.expand(c.path);
        // A leading "|" marks a row that must fail, so the path of a row may not be empty. The "|"
        // added to the expected text below demands an empty hint.
        if (expected.front() == '|') {
            EXPECT_EQ("|" + failure, expected + "|") << c.text;
            continue;
        }
        EXPECT_EQ(failure, "(none)|") << c.text;
        EXPECT_EQ(config.getActiveValue("cdrecordPath").str(), expected) << c.text;
        // The path found must have been stored as a set value, not left as the default.
        EXPECT_FALSE(config.isDefault("cdrecordPath"));
    }
}

// Owner, group and mode of a program, and what checkRunAsRoot says for a service
// running as uid 65534 / gid 65534 ("nogroup").
struct RootCase {
    const char* name;
    uid_t owner;
    gid_t group;
    mode_t mode;
    bool serviceIsRoot;
    std::string result;  // "@P@" is the program, "@C@" the configuration file
};

// The program must be owned by root and have the set-user-id bit, and the service must be allowed
// to execute it through the group or others bits. With mode 04710 and group 65534 the group bit
// lets the service in; with group 0 the others bits apply, which are 0, and the hint names the
// file's group.
TEST(CheckRunAsRoot, AcceptsOnlySetUserIdRootProgramsTheServiceMayRun) {
    SKIP_UNLESS_ROOT();
    const std::string notSetuid =
        "Cannot run @P@ as root.|Try one of\n<ul>\n<li>run<br>[chown root.nogroup @P@<br>\nchmod 4750 @P@]</li>\n"
        "<li>set <b>user=root</b> in @C@</li></ul>";
    auto wrongGroup = [](const std::string& group) {
        return "Cannot run @P@ as root.|Try one of\n<ul>\n<li>set <b>group=" + group +
               "</b> in @C@</li>\n<li>set <b>user=root</b> in @C@</li></ul>";
    };
    const RootCase cases[] = {
        {"root service, any mode", 65534, 65534, 0600, true, "(none)|"},
        {"not set-user-id", 0, 0, 0755, false, notSetuid},
        {"set-user-id, owned by another user", 65534, 65534, 04755, false, notSetuid},
        {"executable by the service group", 0, 65534, 04710, false, "(none)|"},
        {"executable by others", 0, 0, 04701, false, "(none)|"},
        {"executable by another group only", 0, 0, 04710, false, wrongGroup("root")},
        {"not executable by the service group", 0, 65534, 04700, false, wrongGroup("nogroup")},
        {"a group without a name", 0, 54321, 04710, false, wrongGroup("54321")},
    };
    TempDir dir;
    std::string program = dir.file("program");
    for (const RootCase& c : cases) {
        LoadedConfig loaded("group = nogroup\n");
        Config& config = *loaded.config;
        // Set directly, so the check judges for this user while the test process itself stays
        // root.
        config.uid = c.serviceIsRoot ? 0 : 65534;
        writeProgram(program, answerScript({}));
        // The owner is changed before the mode because a change of owner can clear the set-user-id
        // bit of an executable file.
        ASSERT_EQ(::chown(program.c_str(), c.owner, c.group), 0);
        ASSERT_EQ(::chmod(program.c_str(), c.mode), 0);
        std::string expected = c.result;
        for (auto [name, value] : {std::pair<std::string, std::string>{"@P@", program}, {"@C@", loaded.file}}) {
            // Searches again from the start until no marker is left, since "@P@" occurs three
            // times in the text for a program without set-user-id. A value that contained its own
            // marker would keep the loop from ending.
            for (std::size_t at; (at = expected.find(name)) != std::string::npos;) {
                expected.replace(at, name.size(), value);
            }
        }
        EXPECT_EQ(failureOf([&] { ProgramChecks::checkRunAsRoot(config, String(program)); }), expected) << c.name;
    }
    LoadedConfig loaded("");
    EXPECT_EQ(failureOf([&] { ProgramChecks::checkRunAsRoot(*loaded.config, String(dir.file("missing"))); }),
              "Cannot find " + dir.file("missing") + ".|");
}

// A tree below a temporary folder: each entry is a path, a kind ("d" folder, "f"
// file, "l" link to the folder's file "target"), its owner, group and mode.
struct Entry {
    const char* path;
    char kind;
    uid_t owner;
    gid_t group;
    mode_t mode;
};

struct TreeCase {
    const char* name;
    std::vector<Entry> entries;  // the first is the root of the check
    int depth;
    bool readWritable;  // for uid 65534 / gid 65534
    bool owned;         // by uid 65534
};

// Entries are created in the order given, so a folder must come before what lies in it. The link
// target belongs to uid 65534, which leaves the link's own owner as the only thing a link case
// varies.
void build(const TempDir& dir, const std::vector<Entry>& entries) {
    writeFile(dir.file("target"), "");
    ::chown(dir.file("target").c_str(), 65534, 65534);
    for (const Entry& e : entries) {
        std::string path = dir.file(e.path);
        if (e.kind == 'd') {
            ::mkdir(path.c_str(), 0700);
        } else if (e.kind == 'f') {
            writeFile(path, "");
        } else {
            ASSERT_EQ(::symlink(dir.file("target").c_str(), path.c_str()), 0);
        }
        // Changes the link itself; chown would follow it and alter the target instead.
        ASSERT_EQ(::lchown(path.c_str(), e.owner, e.group), 0);
        // The mode is set separately so that the umask has no say in it. Links are left out
        // because chmod would act on their target.
        if (e.kind != 'l') {
            ::chmod(path.c_str(), e.mode);
        }
    }
}

// Only one set of bits counts: with mode 0466 the owner has read permission alone, so the result
// is false although group and others may write. The depth limits only the read and write check: at
// depth 0 the foreign file t/x goes unnoticed there, while the ownership check still finds it. For
// a link, access is judged by the target and ownership by the link.
TEST(DirectoryChecks, JudgeTheBitsThatApplyAndTheOwnersOfLinks) {
    SKIP_UNLESS_ROOT();
    const uid_t me = 65534;
    const TreeCase cases[] = {
        {"owner may read and write", {{"t", 'f', me, 0, 0600}}, 0, true, true},
        {"owner bits count even when others may", {{"t", 'f', me, 0, 0466}}, 0, false, true},
        {"group bits for the service group", {{"t", 'f', 0, me, 0060}}, 0, true, false},
        {"others bits otherwise", {{"t", 'f', 0, 0, 0606}}, 0, true, false},
        {"group bits of another group do not count", {{"t", 'f', 0, 0, 0660}}, 0, false, false},
        {"a folder at depth 0 is not entered",
         {{"t", 'd', me, me, 0700}, {"t/x", 'f', 0, 0, 0600}}, 0, true, false},
        {"a file below a folder",
         {{"t", 'd', me, me, 0700}, {"t/x", 'f', 0, 0, 0644}}, 1024, false, false},
        {"a whole tree of the service user",
         {{"t", 'd', me, me, 0700}, {"t/d", 'd', me, me, 0700}, {"t/d/x", 'f', me, me, 0600}}, 1024, true, true},
        {"a link owned by another user to a file of the service user",
         {{"t", 'd', me, me, 0700}, {"t/l", 'l', 0, 0, 0}}, 1024, true, false},
        {"a link owned by the service user", {{"t", 'd', me, me, 0700}, {"t/l", 'l', me, me, 0}}, 1024, true, true},
    };
    for (const TreeCase& c : cases) {
        TempDir dir;
        build(dir, c.entries);
        String root(dir.file(c.entries.front().path));
        EXPECT_EQ(DirectoryChecks::isReadWritableTree(root, me, me, c.depth), c.readWritable) << c.name;
        EXPECT_EQ(DirectoryChecks::isOwnedTree(root, me), c.owned) << c.name;
    }
    TempDir dir;
    // A missing path is expected to give false from both checks, not an exception.
    EXPECT_FALSE(DirectoryChecks::isReadWritableTree(String(dir.file("missing")), me, me, 0));
    EXPECT_FALSE(DirectoryChecks::isOwnedTree(String(dir.file("missing")), me));
}

}  // namespace
