// setScheduler PID CLASS PRIORITY: gives a running process a scheduling class.
// The daemon runs it as a fallback when it cannot change a writing process's
// class itself; it prints nothing on success and one line on failure.
#include <sched.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <strings.h>

namespace {

struct SchedulingClass {
    const char* name;
    int policy;
};

const SchedulingClass schedulingClasses[] = {
    {"FIFO", SCHED_FIFO}, {"RR", SCHED_RR}, {"OTHER", SCHED_OTHER},
    {"BATCH", SCHED_BATCH}, {"IDLE", SCHED_IDLE},
};

// Whole decimal numbers only: "12x" or "" must not pass as 12 or 0.
std::optional<long> parseNumber(const char* text)
{
    if (*text == '\0')
        return std::nullopt;
    errno = 0;
    char* end = nullptr;
    long value = std::strtol(text, &end, 10);
    if (errno != 0 || *end != '\0')
        return std::nullopt;
    return value;
}

// Accepts "RR", "rr" and "SCHED_RR".
const SchedulingClass* findClass(const char* name)
{
    if (strncasecmp(name, "SCHED_", 6) == 0)
        name += 6;
    for (const SchedulingClass& c : schedulingClasses)
        if (strcasecmp(c.name, name) == 0)
            return &c;
    return nullptr;
}

int usage()
{
    std::fprintf(stderr, "usage: setScheduler PID CLASS PRIORITY\n"
                         "  CLASS is one of FIFO, RR, OTHER, BATCH, IDLE\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 4)
        return usage();
    std::optional<long> pid = parseNumber(argv[1]);
    if (!pid || *pid <= 0 || *pid > 0x7fffffffL) {
        std::fprintf(stderr, "setScheduler: invalid process id: %s\n", argv[1]);
        return 2;
    }
    const SchedulingClass* cls = findClass(argv[2]);
    if (cls == nullptr) {
        std::fprintf(stderr, "setScheduler: unknown scheduling class: %s\n", argv[2]);
        return 2;
    }
    std::optional<long> priority = parseNumber(argv[3]);
    if (!priority) {
        std::fprintf(stderr, "setScheduler: invalid priority: %s\n", argv[3]);
        return 2;
    }
    int lowest = sched_get_priority_min(cls->policy);
    int highest = sched_get_priority_max(cls->policy);
    if (*priority < lowest || *priority > highest) {
        std::fprintf(stderr, "setScheduler: priority %ld is outside %d..%d for %s\n",
                     *priority, lowest, highest, cls->name);
        return 2;
    }
    sched_param param{};
    param.sched_priority = static_cast<int>(*priority);
    if (sched_setscheduler(static_cast<pid_t>(*pid), cls->policy, &param) != 0) {
        int error = errno;
        std::fprintf(stderr, "setScheduler: sched_setscheduler(%ld, %s, %ld) failed: %s\n",
                     *pid, cls->name, *priority, std::strerror(error));
        return 1;
    }
    return 0;
}
