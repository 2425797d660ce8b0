#pragma once

#include <string>

// The daemon's command line: "--fg" and "--stdout", matched exactly, in any
// order and repeatedly. The first other argument asks for the usage text.
struct CommandLine {
    bool foreground = false;
    bool toStdout = false;
    bool showUsage = false;

    static CommandLine parse(int argc, const char* const* argv);
    // The usage text, with the program's invocation name.
    static std::string usage(const char* invocationName);
};
