#pragma once

#include <cstddef>
#include <cstdio>
#include <functional>

class BufferedInputStream;

// Where a converter takes the source bytes of a track from: the connection's input
// stream or a file on the server. A call reads up to size bytes and returns how many
// arrived; fewer only at the end of the input (or on an error), 0 then.
using AudioInput = std::function<size_t(unsigned char* buffer, size_t size)>;

// Both read through the object given, which must outlive the input.
AudioInput fileInput(FILE* file);
AudioInput streamInput(BufferedInputStream& stream);

// Reads and discards count bytes in chunks of at most 16384, until they are consumed
// or the input ends. Returns the number discarded.
long long skipInput(const AudioInput& input, long long count);

// Four bytes as a little-endian signed integer. Throws "Unexpected end of input stream".
int readInt32LE(FILE* file);
