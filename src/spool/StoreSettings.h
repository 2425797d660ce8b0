#pragma once

#include <functional>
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
    // True while a writer needs the disk for itself (it burns and its fifo is not
    // full): the store then holds back its writes and deletions. Taken once, when the
    // store is made; empty: no writer ever waits for the store.
    std::function<bool()> writerNeedsDisk;
};

// The current values from the process configuration (writerNeedsDisk stays empty:
// the configuration does not know the writers' state).
StoreSettings storeSettingsFromConfig();
