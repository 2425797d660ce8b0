#pragma once

#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/Noise.h"
#include "support/TempDir.h"
#include "support/ThrownMessage.h"
#include "audio/AudioToWAV.h"
#include "io/Process.h"
#include "config/Config.h"
#include "io/Sys.h"
#include "lang/Exception.h"

namespace audiotest {

inline std::string le32(uint32_t v)
{
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i)
        s[i] = static_cast<char>(v >> (8 * i));
    return s;
}

inline std::string le16(uint32_t v)
{
    return le32(v).substr(0, 2);
}

inline std::string le64(uint64_t v)
{
    return le32(static_cast<uint32_t>(v)) + le32(static_cast<uint32_t>(v >> 32));
}

inline std::string bytes(std::initializer_list<int> list)
{
    std::string s;
    for (int b : list)
        s += static_cast<char>(b);
    return s;
}

// Runs a tool to its end; its result (0 for success).
inline int runTool(std::initializer_list<std::string> args)
{
    auto it = args.begin();
    Process p{String(*it)};
    for (++it; it != args.end(); ++it)
        p.addArg(String(*it));
    return p.run();
}

// One decoder stage for a converter made of ordinary programs.
inline std::vector<std::unique_ptr<Process>> stages(const std::vector<std::string>& args)
{
    auto it = args.begin();
    auto p = std::make_unique<Process>(String(*it));
    for (++it; it != args.end(); ++it)
        p->addArg(String(*it));
    std::vector<std::unique_ptr<Process>> v;
    v.push_back(std::move(p));
    return v;
}

// What the upload side does with a converter: every piece goes into the track file.
class TrackFile {
public:
    explicit TrackFile(const std::string& path) : path_(path), file_(Sys::fopen(path.c_str(), "w+b")) {}

    // Stores pieces until the converter has nothing more; the lengths of the pieces.
    std::vector<int> store(AudioToWAV& converter, bool keep = true)
    {
        std::vector<int> lengths;
        for (;;) {
            const char* data = nullptr;
            int n = converter.nextPiece(data);
            if (n <= 0)
                return lengths;
            lengths.push_back(n);
            if (keep)
                std::fwrite(data, 1, static_cast<size_t>(n), file_.get());
        }
    }

    FILE* get() const { return file_.get(); }
    std::string content()
    {
        std::fflush(file_.get());
        return readFile(path_);
    }

private:
    std::string path_;
    Sys::File file_;
};

// A source for the converter, with what follows it in the same stream.
class Source {
public:
    Source(const TempDir& dir, const std::string& data, const std::string& after = "")
        : file_(Sys::fopen(dir.write("source" + std::to_string(++count_), data + after).c_str(), "rb"))
    {
    }
    FILE* get() const { return file_.get(); }
    // What the stream still holds.
    std::string rest()
    {
        std::string s;
        for (int c; (c = std::getc(file_.get())) != EOF;)
            s += static_cast<char>(c);
        return s;
    }

private:
    static inline int count_ = 0;
    Sys::File file_;
};

// Tests that start programs: writes into a closed pipe give EPIPE, not the end of
// the test program; real decoders take their paths from a fresh configuration.
class AudioTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::signal(SIGPIPE, SIG_IGN);
        Config::install(std::make_unique<Config>(String(dir.file("config"))));
    }
    void TearDown() override { Config::install(nullptr); }

    TempDir dir{"zorvel-audio"};
};

}  // namespace audiotest
