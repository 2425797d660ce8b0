/*
 * Cuts a byte stream into lines using two buffers: input_ holds bytes read but not used, line_ the
 * text handed out. readLine fills input_ up to a line end, a full buffer or the end of input,
 * copies the text and lets consume shift the rest forward.
 */
#include "io/LineReader.h"

#include <cstring>

#include "io/Sys.h"
#include "lang/Exception.h"

LineReader::LineReader(int fd) : fd_(fd)
{
    line_[0] = '\0';
}

int LineReader::findLineEnd() const
{
    int i = scanIndex_;
    while (i < count_ && !isLineEnd(input_[i]))
        ++i;
    return i;
}

bool LineReader::hasLine() const
{
    return end_ || count_ == bufferSize || findLineEnd() < count_;
}

const char* LineReader::readLine(int timeoutSeconds)
{
    const int limitMs = timeoutSeconds > 2000000 ? 2000000000 : timeoutSeconds * 1000;
    for (;;) {
        // Bytes before scanIndex_ hold no line end, so after each read the search covers new bytes
        // only.
        scanIndex_ = findLineEnd();
        if (scanIndex_ < count_ || scanIndex_ == bufferSize || end_)
            break;
        if (timeoutSeconds > 0 && Sys::waitReadable(fd_, limitMs) == 0)
            throw Exception(ErrorKind::timeout, "timeout");
        ssize_t n = Sys::tryRead(fd_, input_ + count_, static_cast<size_t>(bufferSize - count_));
        if (n > 0)
            count_ += static_cast<int>(n);
        else
            end_ = true;  // a read error ends the input like its end
    }

    if (count_ == 0)
        return nullptr;

    // Whatever the backspaces left is extended; text beyond the line buffer is dropped.
    int copied = scanIndex_;
    if (copied > bufferSize - lineLength_)
        copied = bufferSize - lineLength_;
    std::memcpy(line_ + lineLength_, input_, static_cast<size_t>(copied));
    lineLength_ += copied;
    line_[lineLength_] = '\0';

    // For "50%", three backspaces, "60%" and LF, all read, the first call returns "50%":
    // lineLength_ drops to 0, but the text and its ending zero stay in line_. The next call writes
    // "60%" over it.
    if (scanIndex_ < count_ && input_[scanIndex_] == '\b') {
        int i = scanIndex_;
        while (i < count_ && input_[i] == '\b') {
            if (lineLength_ > 0)
                --lineLength_;
            ++i;
        }
        consume(i);
        return line_;
    }

    lineLength_ = 0;
    int used = scanIndex_;
    if (used < count_) {
        ++used;  // the CR or LF
        if (used < count_ && input_[used] == '\n')
            ++used;
    }
    consume(used);
    return line_;
}

void LineReader::consume(int n)
{
    count_ -= n;
    std::memmove(input_, input_ + n, static_cast<size_t>(count_));
    scanIndex_ = 0;
}
