// Running the real mkisofs: finding it, and starting it without a shell.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

// The first executable of that name on PATH, or empty.
std::string findOnPath(const std::string& name);
// The folder this program was started from.
std::string ownDirectory();
// The real image maker: ZORVEL_VDRIVE_MKISOFS, else genisoimage on PATH,
// else a mkisofs on PATH that is not the virtual drive itself. Empty if none.
std::string realMkisofs();

struct ChildIo {
    int stdinFd = -1;   // -1: inherit
    int stdoutFd = -1;  // -1: inherit
    int stderrFd = -1;  // -1: inherit
    int fd3 = -1;       // becomes descriptor 3 of the child when set
};

// Starts program (argv[0] is shown to it as its name) and returns its pid, or -1.
pid_t spawn(const std::string& program, const std::vector<std::string>& argv, const ChildIo& io);
// Waits for the child; the exit code, or 128 + signal number.
int waitChild(pid_t pid);
