/*
 * Turns the arguments into flags and builds the usage text; printing it is left to the caller.
 */
#include "daemon/CommandLine.h"

#include <cstring>

#include "BuildInfo.h"

CommandLine CommandLine::parse(int argc, const char* const* argv) {
    CommandLine line;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--fg") == 0) {
            line.foreground = true;
        } else if (std::strcmp(argv[i], "--stdout") == 0) {
            line.toStdout = true;
        } else {
            // Flags set earlier stay set, later arguments are not read: "--fg --x --stdout" gives
            // foreground and showUsage, but not toStdout.
            line.showUsage = true;
            break;
        }
    }
    return line;
}

std::string CommandLine::usage(const char* invocationName) {
    std::string text;
    text += ZORVEL_PROGRAM " " ZORVEL_VERSION "\n";
    text += "Usage: ";
    text += invocationName ? invocationName : ZORVEL_PROGRAM;
    text += " [options]\n";
    text += "\t--fg\t\tdo not go to the background\n";
    text += "\t--stdout\twrite the log to stdout\n";
    text += "\n";
    return text;
}
