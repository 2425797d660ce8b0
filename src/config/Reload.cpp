#include "config/Config.h"

#include "lang/Log.h"

// Rereads the configuration file. The environment checks (programs, folders,
// devices) are added here.
void Config::reload() {
    Log::get().logRequest("Config::reload() started");
    clearError();
    try {
        read();
    } catch (const Exception&) {
        // read() has stored the error already.
    }
}
