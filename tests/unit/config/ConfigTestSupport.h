#pragma once

#include "config/Config.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <memory>
#include <string>

inline void writeFile(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

// A configuration read from the given file text in a folder of its own.
struct LoadedConfig {
    explicit LoadedConfig(const std::string& text) : file(dir.file("config")) {
        writeFile(file, text);
        config = std::make_unique<Config>(String(file));
    }

    // The stored error's message with the leading "error in <file>" cut off, or
    // "(none)" without an error.
    std::string errorAfterFile() const {
        std::optional<Exception> error = config->error();
        if (!error) {
            return "(none)";
        }
        std::string message = error->message().str();
        std::string prefix = "error in " + file;
        return message.rfind(prefix, 0) == 0 ? message.substr(prefix.size()) : message;
    }

    TempDir dir{"zorvel-config"};
    std::string file;
    std::unique_ptr<Config> config;
};

// One configuration text, the value one key has after reading it (as the file
// writes it), and the error reported after "error in <file>", or "(none)".
struct LineCase {
    const char* name;
    std::string text;
    const char* key;
    std::string value;
    std::string error;
};

inline std::ostream& operator<<(std::ostream& out, const LineCase& c) {
    return out << c.name;
}

// Test names from the case names: letters and digits, everything else "_".
inline std::string lineCaseName(const testing::TestParamInfo<LineCase>& info) {
    std::string name;
    for (const char* p = info.param.name; *p != '\0'; ++p) {
        name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    }
    return name;
}

inline void expectLineCase(const LineCase& c) {
    LoadedConfig loaded(c.text);
    EXPECT_EQ(loaded.errorAfterFile(), c.error) << c.name;
    EXPECT_EQ(loaded.config->valueText(c.key).str(), c.value) << c.name;
}

inline std::string repeated(char c, std::size_t n) {
    return std::string(n, c);
}
