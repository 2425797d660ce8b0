#pragma once

#include <string>
#include <vector>

#include "lang/String.h"

class Config;

// The reload's checks that the tools answer with usable versions. Each runs the
// program of its item (already resolved), reads all of its output (standard output
// and error) and stores what it learned in the configuration.
namespace ToolVersionChecks {

    // mkisofsVersion from "mkisofs -version". Throws "Cannot run mkisofs",
    // "Error running mkisofs -version", "Cannot get the version of mkisofs".
    void checkMkisofsVersion(Config& config);
    // cdrecordVersion from "cdrecord -version". Throws "can't run cdrecord",
    // "error running cdrecord -version", "can't get version of cdrecord".
    void checkCdrecordVersion(Config& config);
    // The version "growisofs -version" tells, for the about page; "" when it does
    // not answer. Never throws. Not part of the reload: only the about page asks.
    String growisofsVersion(const Config& config);
    // The item gracetime becomes 2 when "cdrecord -help" offers "gracetime=#".
    void checkGracetime(Config& config);
    // mpg123Version from "mpg123 --longhelp". Throws "cannot run mpg123 (<path>)".
    void checkMpg123(Config& config);
    // ogg123Version from "ogg123 --version"; then refuses a "1.0rc" version.
    // Throws "Cannot run ogg123 (<path>)" and the refusal, each with a hint.
    void checkOgg123(Config& config);
    // soxVersion from "sox -h". Throws "Cannot run sox (<path>)" with a hint.
    void checkSox(Config& config);

    // The version a line of each program's output announces; empty when it
    // announces none.
    String mpg123Version(const char* line);
    String ogg123Version(const char* line);
    String soxVersion(const char* line);
    // "<name> <version>" from the first line whose first word is name in any case
    // ("Wodim 1.1.11" gives "wodim 1.1.11"); "" when no line has it.
    String runningProgram(const std::vector<std::string>& lines, const char* name);
    // The version after "version " in a line such as growisofs's
    // "* growisofs by <...>, version 7.1,".
    String versionAfterWord(const std::string& line);
}  // namespace ToolVersionChecks
