#pragma once

#include "io/ArgList.h"
#include "lang/String.h"

#include <string>
#include <vector>

// The whole output of one run of an external program during the reload: standard
// output and error merged into lines (cdrecord answers -version and -help on
// standard error, mkisofs and the decoders on either), and its result.
struct ToolOutput {
    std::vector<std::string> lines;
    // Process::getResult: the exit code, or 128 when the program could not be run.
    int result = -1;

    // Runs program with args and its input closed, reads every line and waits for
    // its end. Throws what Process::start throws ("fork failed", ...).
    static ToolOutput run(const String& program, const ArgList& args);
};
