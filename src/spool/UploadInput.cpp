/*
 * Reads upload bytes from the one source the constructor set, a C file or the connection's stream;
 * skip is built on read.
 */
#include "spool/UploadInput.h"

#include <algorithm>
#include <vector>

#include "audio/TrackConverter.h"
#include "io/BufferedInputStream.h"

size_t UploadInput::read(unsigned char* buffer, size_t size)
{
    if (file_ != nullptr)
        return std::fread(buffer, 1, size, file_);
    return stream_->read(buffer, size);
}

long long UploadInput::skip(long long count)
{
    // The clamp keeps the buffer between 1 byte and pieceSize: a count of 300000 is skipped as
    // 131072, 131072 and 37856. A count of zero or less reads nothing.
    std::vector<unsigned char> buffer(static_cast<size_t>(std::clamp<long long>(count, 1, pieceSize)));
    long long skipped = 0;
    while (skipped < count) {
        size_t want = static_cast<size_t>(std::min<long long>(count - skipped, static_cast<long long>(buffer.size())));
        size_t got = read(buffer.data(), want);
        skipped += static_cast<long long>(got);
        if (got < want)
            break;
    }
    return skipped;
}

void UploadInput::feed(TrackConverter& converter) const
{
    if (file_ != nullptr)
        converter.setInput(file_);
    else
        converter.setInput(*stream_);
}
