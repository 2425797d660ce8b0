/*
 * Copies the current process configuration into a separate StoreSettings value, so later
 * configuration changes do not reach a copy already taken.
 */
#include "spool/StoreSettings.h"

#include <algorithm>

#include "config/Config.h"

StoreSettings storeSettingsFromConfig()
{
    const Config& config = Config::get();
    StoreSettings settings;
    settings.spoolDir = config.spoolDir;
    settings.maxOpenSessions = config.maxOpenSessions;
    settings.maxOpenConnections = config.maxOpenConnections;
    settings.maxMBytesInSpoolDir = config.maxMBytesInSpoolDir;
    settings.maxMBytesPerSession = config.maxMBytesPerSession;
    settings.reservedMBytes = config.reservedMBytes;
    settings.imageOnTheFly = config.imageOnTheFly;
    // Stops at the shorter list, so neither is indexed past its end: three writers with two image
    // files give two entries.
    size_t writers = std::min(config.CDwriters.size(), config.imageFile.size());
    for (size_t n = 0; n < writers; ++n)
        settings.imageFiles.push_back(config.imageFile[n]);
    settings.removeSessions = config.removeSessions;
    return settings;
}
