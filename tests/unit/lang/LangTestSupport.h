#pragma once

#include "lang/Log.h"
#include "lang/LogSettings.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

inline std::vector<std::string> readLines(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// A normal or debug line without its time and thread: "L3 text".
inline std::string withoutStamp(const std::string& line) {
    static const std::regex stamp("^[0-9]{6} T[0-9]{5,} (L[0-9*] )");
    return std::regex_replace(line, stamp, "$1", std::regex_constants::format_first_only);
}

// Sends the log to a file in a temporary folder, with settings of the test's own.
class LogCapture : public ::testing::Test {
protected:
    void SetUp() override {
        Log::get().setSettings(&settings);
        Log::get().openFile(file());
    }
    void TearDown() override {
        Log::get().close();
        Log::get().setSettings(nullptr);
    }

    std::string file() const { return dir.file("log"); }
    std::vector<std::string> lines() const {
        std::vector<std::string> out;
        for (const std::string& line : readLines(file())) {
            out.push_back(withoutStamp(line));
        }
        return out;
    }

    TempDir dir{"zorvel-lang"};
    LogSettings settings;
};
