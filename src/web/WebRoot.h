#pragma once

#include "lang/String.h"

// Where the files of the web server live: the configuration directory. A
// configuration given by a bare file name has an empty directory; its web root is
// then the working directory, so that no URI can reach the file system's root.
class WebRoot {
public:
    WebRoot() = delete;

    // The directory as a prefix: configDir itself (it ends with "/"), or "./".
    static String directory(const String& configDir);
    static String directory();  // of the installed configuration

    // The file a URI names: the directory, "/" and the URI.
    static String path(const String& configDir, const String& uri);
    static String path(const String& uri);
};
