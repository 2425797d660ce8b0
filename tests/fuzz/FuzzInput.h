#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "io/Fd.h"
#include "io/Sys.h"

// The fuzzer's bytes as text, as a list of lines, or as the read end of a pipe that
// holds them (at most a pipe's capacity, which every input below stays under).
namespace fuzz {

constexpr std::size_t maxPipeInput = 60000;

inline std::string text(const uint8_t* data, std::size_t size)
{
    return std::string(reinterpret_cast<const char*>(data), size);
}

inline std::vector<std::string> lines(const uint8_t* data, std::size_t size)
{
    std::vector<std::string> out;
    std::string all = text(data, size);
    std::size_t start = 0;
    while (start <= all.size()) {
        std::size_t end = all.find('\n', start);
        if (end == std::string::npos)
            end = all.size();
        out.push_back(all.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

inline Fd pipeOf(const uint8_t* data, std::size_t size)
{
    int fds[2];
    if (::pipe(fds) != 0)
        std::abort();
    Fd readEnd(fds[0]);
    Fd writeEnd(fds[1]);
    std::size_t n = size < maxPipeInput ? size : maxPipeInput;
    if (n > 0 && Sys::tryWrite(writeEnd.get(), data, n) != static_cast<ssize_t>(n))
        std::abort();
    return readEnd;
}

}  // namespace fuzz
