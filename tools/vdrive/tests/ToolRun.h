// Runs the virtual drive's programs the way the daemon does: an argument
// vector, no shell, a folder of its own for the drive state.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

struct RunResult {
    std::string out;
    std::string err;
    int status = -1;      // exit code, or -1 when killed by a signal
    int signal = 0;       // the signal that ended it
    bool timedOut = false;

    std::string all() const { return out + err; }
};

struct RunOptions {
    std::string stdinFile;  // empty: /dev/null
    int timeoutSeconds = 60;
    std::vector<std::string> env;  // extra NAME=VALUE entries
};

inline RunOptions stdinFrom(const std::string& file)
{
    RunOptions options;
    options.stdinFile = file;
    return options;
}

class VdriveTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    RunResult run(const std::vector<std::string>& argv, const RunOptions& options = {}) const;
    // Runs vdrive with the arguments and expects success.
    std::string vdrive(const std::vector<std::string>& args) const;
    std::string mediumPath(const std::string& device) const;
    // A folder with the given files (name, content), in the temp folder.
    std::string makeTree(const std::string& name, const std::vector<std::pair<std::string, std::string>>& files) const;
    // An ISO image made by the real genisoimage; returns its path.
    std::string makeIso(const std::string& tree, const std::vector<std::string>& extra = {}) const;
    std::string makeWav(const std::string& name, long frames) const;
    long long fileSize(const std::string& path) const;

    std::string dir_;
    std::string stateDir_;
};

// Lines of a text, split at \n and \r as a parser of the tools' output does.
std::vector<std::string> lines(const std::string& text);
bool hasLine(const std::string& text, const std::string& line);
std::string lineStartingWith(const std::string& text, const std::string& prefix);

std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
