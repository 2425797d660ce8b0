/*
 * Runs the reload and the raw device check as an ordinary user and compares the errors and hints
 * it gets. The test process stays root to set up files and owners, and a child process gives up
 * its rights, runs the code and sends its result back as text through a pipe. A table case breaks
 * one thing in a well-prepared bed, expects the matching complaint, then repairs the bed and
 * expects success.
 */
#include "ReloadTestSupport.h"

#include "config/DeviceDetection.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>

#include <functional>

namespace {

// The reload of a service that does not run as root: the tests switch a child
// process to this user and group, as start-up switches the daemon.
const char* const serviceUser = "nobody";
const char* const serviceGroup = "nogroup";

// Runs body in a child process that has switched to the service user and returns
// what body returned.
std::string asServiceUser(const std::function<std::string()>& body) {
    // The rights are dropped in a child because a process that has given up root cannot take it
    // back, and the caller needs root for its next steps. What body changes in memory is lost with
    // the child; only the returned text reaches the caller.
    const struct passwd* user = ::getpwnam(serviceUser);
    const struct group* group = ::getgrnam(serviceGroup);
    if (user == nullptr || group == nullptr) {
        return "no user nobody / group nogroup";
    }
    uid_t uid = user->pw_uid;
    gid_t gid = group->gr_gid;
    int fds[2];
    if (::pipe(fds) != 0) {
        return "pipe failed";
    }
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        // Sent back as it stands if one of the calls below fails, so the comparison shows the
        // reason.
        std::string result = "cannot switch to the service user";
        // The order matters: after setuid the process may no longer change its groups. Emptying
        // the supplementary groups keeps root's groups from granting access the service would not
        // have.
        if (::setgroups(0, nullptr) == 0 && ::setgid(gid) == 0 && ::setuid(uid) == 0) {
            result = body();
        }
        // The child then leaves through _exit, which runs no destructors or exit handlers, so it
        // neither removes the bed's folder nor goes on with the tests.
        [[maybe_unused]] ssize_t n = ::write(fds[1], result.data(), result.size());
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string result;
    char buffer[4096];
    // Reading ends when no write end is open any more, which is why the parent closes its own
    // first. It reads before waiting, since a child with a result larger than the pipe's buffer
    // would block until someone reads.
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) {
        result.append(buffer, static_cast<size_t>(n));
    }
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return result;
}

// A bed whose folders, accounts file and programs suit the service user: the
// folders belong to it and the programs are set-user-id root.
class ServiceBed : public ReloadBed {
public:
    // The bed's top folder is opened to others so that the service user can reach what lies below
    // it. The accounts file has to exist before prepare, which sets its owner and mode.
    ServiceBed() {
        ::chmod(dir.path().c_str(), 0755);
        writeFile(dir.file("etc/accounts"), "");
        writeConfig({"user = nobody", "group = nogroup"});
        prepare();
    }

    // Also serves as the repair step: it takes back what the entries of serviceCases change, so
    // owners, modes and leftover files are all set again here.
    void prepare() const {
        struct passwd* user = ::getpwnam(serviceUser);
        uid_t uid = user != nullptr ? user->pw_uid : 65534;
        for (const char* name : {"etc", "etc/accounts", "log", "spool", "home"}) {
            // A group of -1 leaves the group as it is.
            [[maybe_unused]] int ignored = ::chown(dir.file(name).c_str(), uid, static_cast<gid_t>(-1));
        }
        ::chmod(dir.file("etc/accounts").c_str(), 0600);
        ::unlink(dir.file("log/old").c_str());
        ::unlink(dir.file("spool/link").c_str());
        // Only the mode is set, as the programs already belong to root when root creates them. The
        // last 5 in 04755 lets the service run them through the others bits.
        for (const char* name : {"cdrecord-dummy", "mkisofs-dummy", "growisofs-dummy", "dvd+rw-format-dummy",
                                 "setScheduler", "Kestrify-dummy", "mpg123", "ogg123", "sox"}) {
            ::chmod(dir.file(std::string("bin/") + name).c_str(), 04755);
        }
    }

    // Message and hint are joined inside the child, because the error of its reload does not exist
    // in the parent's memory.
    std::string reloadAsService() {
        return asServiceUser([this] {
            reload();
            return errorMessage() + "|" + errorHint();
        });
    }
};

struct ServiceCase {
    const char* name;
    // Runs as root in the parent before the reload; empty for the case that changes nothing.
    std::function<void(ServiceBed&)> change;
    std::string message;
    std::string hint;
};

std::ostream& operator<<(std::ostream& out, const ServiceCase& c) {
    return out << c.name;
}

// Each change breaks one condition. Mode 04710 on a program of group root shuts the service out,
// as it is neither in that group nor served by the others bits. The hints use chown -R for logDir
// and spoolDir, where files below the folder count too, and a plain chown for configDir and
// accountsFile.
const ServiceCase serviceCases[] = {
    {"everything in place", nullptr, "(none)", ""},
    {"cdrecord not set-user-id",
     [](ServiceBed& bed) { ::chmod(bed.dir.file("bin/cdrecord-dummy").c_str(), 0755); },
     "Cannot run @BIN@/cdrecord-dummy as root.",
     "Try one of\n<ul>\n<li>run<br>[chown root.nogroup @BIN@/cdrecord-dummy<br>\nchmod 4750 @BIN@/cdrecord-dummy]</li>\n"
     "<li>set <b>user=root</b> in @DIR@/etc/config</li></ul>"},
    {"growisofs only for another group",
     [](ServiceBed& bed) { ::chmod(bed.dir.file("bin/growisofs-dummy").c_str(), 04710); },
     "Cannot run @BIN@/growisofs-dummy as root.",
     "Try one of\n<ul>\n<li>set <b>group=root</b> in @DIR@/etc/config</li>\n"
     "<li>set <b>user=root</b> in @DIR@/etc/config</li></ul>"},
    {"configDir not writable",
     [](ServiceBed& bed) { [[maybe_unused]] int r = ::chown(bed.dir.file("etc").c_str(), 0, 0); },
     "configDir @DIR@/etc is not read and writable by user nobody / group nogroup.",
     "Try\n<ul>\n<li>run<br>[chown nobody @DIR@/etc]</li></ul>"},
    {"accountsFile not writable",
     [](ServiceBed& bed) { [[maybe_unused]] int r = ::chown(bed.dir.file("etc/accounts").c_str(), 0, 0); },
     "accountsFile @DIR@/etc/accounts is not read and writable by user nobody / group nogroup.",
     "Try\n<ul>\n<li>run<br>[chown nobody @DIR@/etc/accounts]</li></ul>"},
    {"a file in logDir not writable", [](ServiceBed& bed) { writeFile(bed.dir.file("log/old"), "x"); },
     "logDir @DIR@/log or a file below it is not read and writable by user nobody / group nogroup.",
     "Try one of\n<ul>\n<li>change <b>logDir</b> in @DIR@/etc/config</li>\n"
     "<li>run<br>[chown nobody @DIR@/log -R]</li></ul>"},
    {"a link in spoolDir owned by another user",
     [](ServiceBed& bed) {
         // The link's target belongs to the service user; the link itself does not.
         [[maybe_unused]] int r = ::symlink(bed.dir.file("etc/accounts").c_str(), bed.dir.file("spool/link").c_str());
     },
     "spoolDir @DIR@/spool or a file below it is not owned by user nobody.",
     "Try one of\n<ul>\n<li>change <b>spoolDir</b> in @DIR@/etc/config</li>\n"
     "<li>run<br>[chown nobody @DIR@/spool -R]</li></ul>"},
};

class ServiceUserReload : public testing::TestWithParam<ServiceCase> {};

TEST_P(ServiceUserReload, ChecksModesAndOwnersAndPassesOnceFixed) {
    SKIP_UNLESS_ROOT();
    const ServiceCase& c = GetParam();
    ServiceBed bed;
    if (c.change) {
        c.change(bed);
    }
    EXPECT_EQ(bed.reloadAsService(), bed.expand(c.message + "|" + c.hint));
    // The second reload must pass in the same bed, which shows that the change alone caused the
    // error.
    bed.prepare();
    EXPECT_EQ(bed.reloadAsService(), "(none)|");
}

INSTANTIATE_TEST_SUITE_P(Cases, ServiceUserReload, testing::ValuesIn(serviceCases),
                         [](const testing::TestParamInfo<ServiceCase>& info) {
                             std::string name;
                             for (const char* p = info.param.name; *p != '\0'; ++p) {
                                 name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             }
                             return name;
                         });

TEST(ServiceUserReload, RefusesARawDeviceTheServiceCannotReadAndWrite) {
    SKIP_UNLESS_ROOT();
    ReloadBed bed;
    ::chmod(bed.dir.path().c_str(), 0755);
    bed.writeConfig({"simulation = off", "user = nobody"});
    bed.reload();  // reads the file; its checks do not matter here
    Config& config = bed.config();
    config.CDwriters = {"1,0,0"};
    std::string device = bed.dir.file("scd0");
    // An ordinary file takes the place of the device. It belongs to root with mode 0600, so the
    // service user can neither read nor write it.
    writeFile(device, "");
    ::chmod(device.c_str(), 0600);
    config.writerRawDevice[0] = device + "/";

    // The reference stays valid in the child, which works on its own copy of the parent's memory.
    // Both returns have to be std::string, since a lambda without a declared return type needs
    // them to agree.
    std::string result = asServiceUser([&config] {
        try {
            DeviceDetection::checkRawDevices(config);
            return std::string("(none)|");
        } catch (const Exception& e) {
            return e.message().str() + "|" + e.hint().str();
        }
    });
    EXPECT_EQ(result, "Cannot read and write the raw device " + device + "!|Try\n"
                      "<table bgcolor=#E0E0E0 cellpadding=10 width=100%><tr><td><pre>$ chown nobody " + device +
                      "\n$ chmod u+rw " + device + "</pre></td></tr></table>");

    ::chmod(device.c_str(), 0666);
    // The owner is still root, but mode 0666 grants access through the others bits, and that is
    // enough for the check.
    EXPECT_EQ(asServiceUser([&config] {
                  try {
                      DeviceDetection::checkRawDevices(config);
                      return std::string("(none)");
                  } catch (const Exception& e) {
                      return e.message().str();
                  }
              }),
              "(none)");
}

}  // namespace
