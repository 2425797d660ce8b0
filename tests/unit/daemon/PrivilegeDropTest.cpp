#include <gtest/gtest.h>

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>

#include "daemon/Daemon.h"

namespace {

// Runs the drop in a child (it cannot be undone) and returns the child's exit code:
// 0 when every check in it held.
int inChild(const std::function<int()>& body)
{
    pid_t pid = ::fork();
    if (pid == 0)
        ::_exit(body());
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
}

// Root's supplementary groups go with root: the service user keeps only its own, and
// root cannot be taken back.
TEST(PrivilegeDrop, GivesUpRootAndItsGroupsForGood)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root";
    int code = inChild([] {
        gid_t extra = 4;
        if (::setgroups(1, &extra) != 0)
            return 1;
        String failure = Daemon::dropPrivileges("nobody", 65534, 65534);
        if (!failure.isEmpty())
            return 2;
        if (::getuid() != 65534 || ::geteuid() != 65534 || ::getgid() != 65534 || ::getegid() != 65534)
            return 3;
        gid_t groups[64];
        int n = ::getgroups(64, groups);
        for (int i = 0; i < n; ++i) {
            if (groups[i] == 0 || groups[i] == extra)
                return 4;
        }
        return ::setuid(0) == 0 ? 5 : 0;
    });
    EXPECT_EQ(code, 0);
}

// A failed step is reported with the call and its reason, and nothing after it runs.
TEST(PrivilegeDrop, AFailureNamesTheCall)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root";
    int code = inChild([] {
        String failure = Daemon::dropPrivileges("nobody", 65534, static_cast<gid_t>(-1));
        if (failure.str() != "Cannot switch to user nobody / group id -1: initgroups failed: Invalid argument") {
            std::fprintf(stderr, "%s\n", failure.c_str());
            return 1;
        }
        return ::geteuid() == 0 ? 0 : 2;
    });
    EXPECT_EQ(code, 0);
}

}  // namespace
