#pragma once

#include "lang/String.h"

// What the log takes from the configuration: the threshold, the debug topics and
// the folder of the file "log". The configuration owns it and hands it over with
// Log::get().setSettings(&settings).
struct LogSettings {
    int logLevel = 1;
    String debug;
    String logDir;
};
