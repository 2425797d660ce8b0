#include "burn/BurnSessionPriority.h"

#include <sched.h>

#include "io/Process.h"
#include "config/Config.h"
#include "lang/Exception.h"
#include "lang/Log.h"

namespace {

// The system-call layer offers no scheduling call; this is its only user.
bool setRoundRobin(pid_t pid, int priority)
{
    struct sched_param param {};
    param.sched_priority = priority;
    return ::sched_setscheduler(pid, SCHED_RR, &param) == 0;
}

}  // namespace

std::vector<String> BurnSessionPriority::schedulerCommand(const String& program, pid_t pid)
{
    return {program, String::valueOf(static_cast<int>(pid)), "RR", String::valueOf(priority)};
}

void BurnSessionPriority::raise(pid_t pid)
{
    if (pid <= 0 || setRoundRobin(pid, priority))
        return;
    int result = -1;
    try {
        std::vector<String> command = schedulerCommand(Config::get().setSchedulerPath, pid);
        Process scheduler(command.front());
        for (size_t i = 1; i < command.size(); ++i)
            scheduler.addArg(command[i]);
        // Its messages are of no use to anyone: they are read and dropped.
        result = scheduler.run();
    } catch (const Exception&) {
        result = -1;
    }
    if (result != 0)
        Log::get().log(4, emptyString.append("Cannot set scheduler to RR ").append(priority));
}
