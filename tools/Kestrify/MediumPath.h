#pragma once

#include <optional>
#include <string>

// The virtual drive keeps each medium in a file; "vdrive medium-path DEVICE"
// (found through PATH) names it. Empty when the program fails or does not
// know the device; its own complaint is on standard error then.
std::optional<std::string> virtualMediumPath(const std::string& device, int* exitCode);
