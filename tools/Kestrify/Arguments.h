#pragma once

#include <string>
#include <vector>

// The command line: [maxSpeed=N] [defaultFiles=DIR] SOURCE DEVICE.
struct Arguments {
    int maxSpeed = 0;           // 0: the drive's own choice
    std::string defaultFiles;   // a folder whose contents mkisofs added to the root
    std::string source;
    std::string device;
};

// Throws UsageError with the reason.
Arguments parseArguments(const std::vector<std::string>& args);
