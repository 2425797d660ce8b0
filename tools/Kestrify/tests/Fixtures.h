#pragma once

// Source folders and discs made while the tests run: the discs are real
// genisoimage output, changed afterwards where a test needs a bad disc.
#include "RunTool.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

constexpr uint64_t isoBlock = 2048;

inline void writeFile(const std::string& path, const std::string& content)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

inline std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Bytes that repeat nowhere within a few MB, so that a piece of them can be
// found again in an image.
inline std::string pattern(size_t size, uint32_t seed)
{
    std::string bytes(size, '\0');
    uint32_t x = seed * 2654435761u + 1;
    for (char& c : bytes) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>(x);
    }
    return bytes;
}

inline uint64_t blocksOf(const std::string& path)
{
    return (std::filesystem::file_size(path) + isoBlock - 1) / isoBlock;
}

// Writes data into file at offset, extending it (sparsely) where needed.
inline void writeAt(const std::string& file, uint64_t offset, const std::string& data)
{
    if (!std::filesystem::exists(file))
        std::ofstream(file, std::ios::binary).flush();
    std::fstream out(file, std::ios::binary | std::ios::in | std::ios::out);
    out.seekp(static_cast<std::streamoff>(offset));
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

inline void flipByte(const std::string& file, uint64_t offset)
{
    std::string content = readFile(file);
    ASSERT_LT(offset, content.size());
    writeAt(file, offset, std::string(1, static_cast<char>(content[offset] ^ 0x5a)));
}

inline uint64_t findIn(const std::string& file, const std::string& needle)
{
    std::string content = readFile(file);
    size_t at = content.find(needle);
    EXPECT_NE(at, std::string::npos) << "not found in " << file;
    return at;
}

inline void makeIso(const std::vector<std::string>& options, const std::vector<std::string>& folders,
                    const std::string& image)
{
    std::vector<std::string> argv{"genisoimage", "-quiet"};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.insert(argv.end(), {"-o", image});
    argv.insert(argv.end(), folders.begin(), folders.end());
    RunResult r = runTool(argv);
    ASSERT_EQ(r.exitCode, 0) << r.output;
}

// hello.txt, sub/data.bin (a little over 3 MB), sub/deep/note, an empty file
// and an empty folder; all names also fit plain ISO 9660.
inline void makeSourceTree(const std::string& root)
{
    writeFile(root + "/hello.txt", "hello\n");
    writeFile(root + "/sub/data.bin", pattern(3 * 1024 * 1024 + 123, 1));
    writeFile(root + "/sub/deep/note", "note");
    writeFile(root + "/empty", "");
    std::filesystem::create_directories(root + "/emptydir");
}
