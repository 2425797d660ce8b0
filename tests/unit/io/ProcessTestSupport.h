#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "lang/Log.h"
#include "lang/LogSettings.h"
#include "support/TempDir.h"

// The scriptable child program built from tests/support/programs.
inline std::string testChild()
{
    return ZORVEL_BINARY_DIR "/bin/zorvel-testchild";
}

// An executable program found on PATH (or /usr/bin:/bin without one); empty when none is.
inline std::string onPath(const std::string& name)
{
    const char* path = std::getenv("PATH");
    std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
    size_t start = 0;
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos)
            end = dirs.size();
        std::string candidate = dirs.substr(start, end - start) + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0)
            return candidate;
        start = end + 1;
    }
    return std::string();
}

inline bool fileExists(const std::string& path)
{
    return std::ifstream(path).good();
}

// Log lines without their time and thread prefix: "L5 text".
inline std::vector<std::string> logLines(const std::string& path)
{
    static const std::regex stamp("^[0-9]{6} T[0-9]{5,} ");
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);)
        lines.push_back(std::regex_replace(line, stamp, "", std::regex_constants::format_first_only));
    return lines;
}

// The main log goes to a temporary file with the test's own settings; writes into
// a closed pipe give EPIPE instead of ending the test program.
class ProcessLogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::signal(SIGPIPE, SIG_IGN);
        settings.logDir = dir.path();
        Log::get().setSettings(&settings);
        Log::get().openFile(logFile());
    }
    void TearDown() override
    {
        Log::get().close();
        Log::get().setSettings(nullptr);
    }

    std::string logFile() const { return dir.file("log"); }

    TempDir dir{"zorvel-process"};
    LogSettings settings;
};
