/*
 * Decides whether an injected fault strikes the running tool and carries it out. Each tool fills
 * in invocation(), and matches compares the waiting faults with it. takeFaultIn uses up a match in
 * a state already open, takeFault opens the state for it, and peekFault only looks. faultPoint and
 * finish turn a fault taken this way into a stall, a crash or an exit status.
 */
#include "Faults.h"

#include "Text.h"

#include <csignal>
#include <cstdlib>
#include <ctime>
#include <sys/resource.h>
#include <unistd.h>

Invocation& invocation()
{
    static Invocation current;
    return current;
}

static bool listed(const std::string& list, const std::string& value)
{
    // An empty list, "*" and "any" accept every value; otherwise one comma-separated item must be
    // equal.
    if (list.empty() || list == "*" || list == "any")
        return true;
    for (const std::string& item : split(list, ','))
        if (item == value)
            return true;
    return false;
}

static bool matches(const Fault& fault, const std::string& kind, const FaultFilter& filter)
{
    const Invocation& inv = invocation();
    if (fault.kind != kind || !listed(fault.tool, inv.tool) || !listed(fault.on, inv.op))
        return false;
    // Until the tool has set its bus, a fault that names a drive does not match.
    if (fault.device != "*" && fault.device != inv.bus)
        return false;
    return !filter || filter(fault);
}

std::optional<Fault> takeFaultIn(State& state, const std::string& kind, const FaultFilter& filter)
{
    for (size_t i = 0; i < state.faults.size(); ++i) {
        // Copied first, since erasing the entry would leave a reference dangling.
        Fault found = state.faults[i];
        if (!matches(found, kind, filter))
            continue;
        // A count of 2 drops to 1 and stays; a count of 1 reaches 0 and the fault is removed.
        if (!found.persistent && --state.faults[i].count <= 0)
            state.faults.erase(state.faults.begin() + static_cast<long>(i));
        return found;
    }
    return std::nullopt;
}

std::optional<Fault> takeFault(const std::string& kind, const FaultFilter& filter)
{
    std::optional<Fault> taken;
    withState([&](State& state) {
        taken = takeFaultIn(state, kind, filter);
        // Nothing taken means nothing changed, so the state is not written back.
        return taken.has_value();
    });
    return taken;
}

std::optional<Fault> peekFault(const std::string& kind, const FaultFilter& filter)
{
    State state = readState();
    for (const Fault& fault : state.faults)
        if (matches(fault, kind, filter))
            return fault;
    return std::nullopt;
}

void stallForever(long seconds)
{
    // Silent on purpose: the point is a tool that stops talking.
    if (seconds > 0) {
        struct timespec left = {seconds, 0};
        // A signal cuts the sleep short and leaves the remaining time in left, so the loop sleeps
        // on for the rest.
        while (nanosleep(&left, &left) != 0) {
        }
        _exit(0);
    }
    while (true)
        pause();
}

void crash()
{
    struct rlimit none = {0, 0};
    setrlimit(RLIMIT_CORE, &none);  // no core file left behind in the caller's folder
    // Restores the default action so that the process really dies of the signal; the exit below is
    // only a fallback with 128 + 11.
    signal(SIGSEGV, SIG_DFL);
    raise(SIGSEGV);
    _exit(139);
}

void faultPoint(const std::string& at)
{
    // The argument is the place meant when a fault names none: stalls and crashes then strike at
    // "start", while exits wait for finish.
    auto placed = [&](const std::string& defaultAt) {
        return [at, defaultAt](const Fault& fault) { return fault.param("at", defaultAt) == at; };
    };
    // One look at the state for all three, in this order; only the one found is used up.
    std::optional<Fault> fault;
    withState([&](State& state) {
        fault = takeFaultIn(state, "stall", placed("start"));
        if (!fault)
            fault = takeFaultIn(state, "crash", placed("start"));
        if (!fault && at == "start")
            fault = takeFaultIn(state, "exit", placed("end"));
        return fault.has_value();
    });
    if (!fault)
        return;
    // Acts after withState has returned, so that the used-up fault is stored before the process
    // ends.
    if (fault->kind == "stall")
        stallForever(fault->number("seconds", 0));
    if (fault->kind == "crash")
        crash();
    _exit(static_cast<int>(fault->number("code", 1)));
}

void finish(int status)
{
    auto atEnd = [](const Fault& fault) { return fault.param("at", "end") == "end"; };
    if (auto fault = takeFault("exit", atEnd))
        status = static_cast<int>(fault->number("code", 1));
    // Leaves at once: no destructors or atexit handlers run, so callers must have ended their
    // child processes before.
    _exit(status);
}
