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
    // Whether spliceTo works: the bytes come from the connection's stream, on a
    // socket, pipe or file, which the kernel can move from without a copy.
    bool canSplice() const;
    // Up to size bytes into a pipe with room for them; fewer only at the end of the
    // input or on an error.
    size_t spliceTo(int writeEnd, size_t size);
    // Makes this source the converter's input.
    void feed(TrackConverter& converter) const;

private:
    BufferedInputStream* stream_ = nullptr;
    FILE* file_ = nullptr;
};
