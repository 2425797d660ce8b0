/*
 * Wraps a file or a connection's stream as one callable byte source, so skipInput need not know
 * which it drains.
 */
#include "audio/AudioInput.h"

#include <algorithm>
#include <cstdint>

#include "io/BufferedInputStream.h"
#include "lang/Exception.h"

AudioInput fileInput(FILE* file)
{
    return [file](unsigned char* buffer, size_t size) { return std::fread(buffer, 1, size, file); };
}

AudioInput streamInput(BufferedInputStream& stream)
{
    return [&stream](unsigned char* buffer, size_t size) { return stream.read(buffer, size); };
}

long long skipInput(const AudioInput& input, long long count)
{
    unsigned char buffer[16384];
    long long skipped = 0;
    // An unset input discards nothing; calling an empty std::function would throw.
    while (skipped < count && input) {
        // For a count of 20000 this asks for 16384, then 3616, never for bytes beyond count.
        size_t want = static_cast<size_t>(std::min<long long>(count - skipped, sizeof buffer));
        size_t got = input(buffer, want);
        if (got == 0)
            break;
        skipped += static_cast<long long>(got);
    }
    return skipped;
}

int readInt32LE(FILE* file)
{
    uint32_t value = 0;
    for (int shift = 0; shift < 32; shift += 8) {
        int c = std::getc(file);
        if (c == EOF)
            throw Exception("Unexpected end of input stream");
        // Unsigned, because a byte of 128 or more shifted by 24 does not fit a signed int.
        value |= static_cast<uint32_t>(c) << shift;
    }
    return static_cast<int32_t>(value);
}
