#pragma once

#include <vector>

#include "lang/String.h"

// The configuration values the spool store and its sessions work with. The store
// asks its settings source for a fresh copy whenever it measures free space, so a
// configuration reload takes effect on the next write.
struct StoreSettings {
    String spoolDir = "/var/spool/Zorvel";
    int maxOpenSessions = 1;
    int maxOpenConnections = 10;
    int maxMBytesInSpoolDir = 1600;
    int maxMBytesPerSession = 800;
    int reservedMBytes = 10;
    bool imageOnTheFly = true;
    // One image file per configured writer, in writer order.
    std::vector<String> imageFiles;
    bool removeSessions = false;
};

// The current values from the process configuration.
StoreSettings storeSettingsFromConfig();
