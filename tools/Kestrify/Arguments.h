#pragma once

#include <string>
#include <vector>

// The command line: [maxSpeed=N] [defaultFiles=DIR] SOURCE DEVICE, or
// [maxSpeed=N] manifest=FILE DEVICE, or identify=on DEVICE.
struct Arguments {
    int maxSpeed = 0;           // 0: the drive's own choice
    std::string defaultFiles;   // a folder whose contents mkisofs added to the root
    std::string manifest;       // compare with this manifest instead of a source
    bool identify = false;      // only print the volume ID and creation time
    std::string source;
    std::string device;
};

// Throws UsageError with the reason.
Arguments parseArguments(const std::vector<std::string>& args);
