#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Reproducible bytes of no file format: the same size and seed give the same bytes.
inline std::string noise(std::size_t size, std::uint32_t seed = 1)
{
    std::string s(size, '\0');
    for (char& c : s) {
        seed = seed * 1103515245u + 12345u;
        c = static_cast<char>(seed >> 16);
    }
    return s;
}
