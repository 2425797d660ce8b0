#pragma once

#include <sys/types.h>

#include <vector>

#include "lang/String.h"

// Real-time scheduling for the image maker of a streamed burn, so that cdrecord's
// buffer does not run empty while the machine is busy.
namespace BurnSessionPriority {

    inline constexpr int priority = 97;

    // SCHED_RR with the priority above for pid. When the system refuses (the daemon
    // does not run as root), the scheduler program (setSchedulerPath) is asked to do
    // it; when that fails too, "Cannot set scheduler to RR 97" is logged at level 4.
    // Never throws.
    void raise(pid_t pid);

    // The scheduler program's argument vector: its path, the pid, "RR", the priority.
    std::vector<String> schedulerCommand(const String& program, pid_t pid);
}  // namespace BurnSessionPriority
