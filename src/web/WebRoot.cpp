/*
 * Joins directory and URI as plain text; overloads without configDir use the installed
 * configuration.
 */
#include "web/WebRoot.h"

#include "config/Config.h"

String WebRoot::directory(const String& configDir)
{
    return configDir.isEmpty() ? String("./") : configDir;
}

String WebRoot::directory() { return directory(Config::get().configDir); }

String WebRoot::path(const String& configDir, const String& uri)
{
    // An empty configDir and "a.html" give ".//a.html", still relative; repeated slashes count as
    // one.
    return directory(configDir).append("/").append(uri);
}

String WebRoot::path(const String& uri) { return path(Config::get().configDir, uri); }
