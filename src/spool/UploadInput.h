#pragma once

#include <cstddef>
#include <cstdio>

class BufferedInputStream;
class TrackConverter;

// Where the bytes of an upload come from: the connection's input stream (the data
// block that follows an upload command) or a file on the server (a linked track that
// is converted). The source must outlive the object.
class UploadInput {
public:
    // The largest piece read at once, and the largest buffer handed to the store: large
    // enough that the store's bookkeeping per piece costs nothing next to the copy. A
    // multiple of 1024, so that kilobytes rounded up per piece add up as per file.
    static constexpr size_t pieceSize = 131072;

    explicit UploadInput(BufferedInputStream& stream) : stream_(&stream) {}
    explicit UploadInput(FILE* file) : file_(file) {}

    // Up to size bytes; fewer only at the end of the input or on a read error.
    size_t read(unsigned char* buffer, size_t size);
    // Reads and discards count bytes in pieces of at most pieceSize, until they are
    // consumed or the input ends. Returns the number discarded.
    long long skip(long long count);
    // Makes this source the converter's input.
    void feed(TrackConverter& converter) const;

private:
    BufferedInputStream* stream_ = nullptr;
    FILE* file_ = nullptr;
};
