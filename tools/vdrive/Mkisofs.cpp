// mkisofs-dummy: the real image maker, reading a previous session named by
// its device ("-M 0,0,0", "-M /dev/sr0") from that drive's medium file.
#include "Faults.h"
#include "State.h"
#include "Subprocess.h"
#include "Text.h"
#include "Tools.h"

#include <csignal>
#include <optional>
#include <unistd.h>

int mkisofsMain(int argc, char** argv)
{
    invocation().tool = "mkisofs";
    invocation().op = "image";
    std::vector<std::string> args = {"mkisofs"};
    // Read only for an argument that names a drive.
    std::optional<State> state;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "-version")
            invocation().op = "version";
        else if (arg == "-print-size")
            invocation().op = "print-size";
        args.push_back(arg);
        bool previousSession = arg == "-M" || arg == "-prev-session" || arg == "-dev";
        if (previousSession && i + 1 < argc) {
            std::string device = argv[++i];
            if (!state)
                state = readState();
            Drive* drive = state->find(device);
            if (drive) {
                invocation().bus = drive->bus;
                if (drive->medium && !drive->trayOpen)
                    device = mediumPath(*drive->medium);
            }
            args.push_back(device);
        }
    }
    faultPoint("start");
    std::string program = realMkisofs();
    if (program.empty()) {
        err("mkisofs-dummy: cannot find genisoimage on PATH\n");
        finish(2);
    }
    // Becoming the real program keeps signals and descriptors simple; only an
    // exit status to replace needs a process that outlives it.
    if (!peekFault("exit", [](const Fault& f) { return f.param("at", "end") == "end"; })) {
        std::vector<char*> argp;
        for (std::string& a : args)
            argp.push_back(a.data());
        argp.push_back(nullptr);
        execv(program.c_str(), argp.data());
        err("mkisofs-dummy: cannot start " + program + "\n");
        finish(2);
    }
    pid_t pid = spawn(program, args, ChildIo{});
    if (pid < 0) {
        err("mkisofs-dummy: cannot start " + program + "\n");
        finish(2);
    }
    int status = waitChild(pid);
    if (status > 128 && status < 128 + NSIG) {
        // Die the way the real program died, so callers see the same signal.
        signal(status - 128, SIG_DFL);
        raise(status - 128);
    }
    finish(status);
}
