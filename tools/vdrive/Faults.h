// Faults waiting in the state are matched against the running invocation:
// its tool, the drive it addresses and its operation.
#pragma once

#include "State.h"

#include <functional>
#include <optional>
#include <string>

struct Invocation {
    std::string tool;  // cdrecord, cdrdao, growisofs, dvd+rw-format, mkisofs
    std::string op;    // the tool's operation: write, blank, atip, copy, format, ...
    std::string bus;   // the drive addressed, empty before it is known
};

Invocation& invocation();

using FaultFilter = std::function<bool(const Fault&)>;

// Takes the first matching fault: a fault that is not persistent counts one
// use and disappears when its count runs out.
std::optional<Fault> takeFault(const std::string& kind, const FaultFilter& filter = {});
std::optional<Fault> takeFaultIn(State& state, const std::string& kind, const FaultFilter& filter = {});
// Looks without using the fault up.
std::optional<Fault> peekFault(const std::string& kind, const FaultFilter& filter = {});

// Stall, crash and exit faults placed at "start" (once the arguments are
// known) or at "write" (once data is being written).
void faultPoint(const std::string& at);
// Ends the tool; an exit fault placed at "end" replaces the status.
[[noreturn]] void finish(int status);

[[noreturn]] void stallForever(long seconds);
[[noreturn]] void crash();
