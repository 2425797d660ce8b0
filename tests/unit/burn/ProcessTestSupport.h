#pragma once

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "lang/Log.h"
#include "lang/LogSettings.h"
#include "lang/Path.h"

// The scriptable child program built from tests/support/programs.
inline std::string testChild()
{
    return ZORVEL_BINARY_DIR "/bin/zorvel-testchild";
}

// A folder of its own under /tmp, removed with everything in it.
class ProcessTempDir {
public:
    ProcessTempDir()
    {
        char name[] = "/tmp/zorvel-process-XXXXXX";
        const char* made = ::mkdtemp(name);
        EXPECT_NE(made, nullptr);
        path_ = made != nullptr ? made : "/tmp";
    }
    ~ProcessTempDir() { Path(path_).removeRecursively(); }
    ProcessTempDir(const ProcessTempDir&) = delete;
    ProcessTempDir& operator=(const ProcessTempDir&) = delete;

    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

inline std::string readWhole(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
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

    std::string logFile() const { return dir / "log"; }

    ProcessTempDir dir;
    LogSettings settings;
};
