/*
 * Compares two media chunk by chunk and reports differences as runs of neighbouring blocks. Each
 * chunk is read from the expected side first and then from the disc, and the blocks obtained from
 * both are compared. A run stays open across chunks until an equal block, a failed or short read,
 * or the end closes it.
 */
#include "ByteCompare.h"

#include "Medium.h"
#include "Report.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// A whole number of blocks, so each chunk starts on a block boundary.
constexpr size_t chunkSize = 512 * Medium::blockSize;

}  // namespace

ByteCompare::ByteCompare(Report& report) : report_(report) {}

// Reports the open run, if there is one, and resets it. First block 10 with a count of 3 gives
// "blocks 10-12".
void ByteCompare::flushRun()
{
    if (runCount_ == 1)
        report_.difference("block %llu differs from %s",
                           static_cast<unsigned long long>(runFirst_), what_);
    else if (runCount_ > 1)
        report_.difference("blocks %llu-%llu differ from %s",
                           static_cast<unsigned long long>(runFirst_),
                           static_cast<unsigned long long>(runFirst_ + runCount_ - 1), what_);
    runCount_ = 0;
}

void ByteCompare::run(const Medium& expected, const Medium& actual, uint32_t actualStart,
                      uint64_t length, const char* what)
{
    what_ = what;
    runCount_ = 0;
    std::vector<char> a(chunkSize);
    std::vector<char> b(chunkSize);
    // Widened before multiplying, so that a start far into a large disc does not overflow 32 bits.
    const uint64_t base = uint64_t(actualStart) * Medium::blockSize;
    for (uint64_t pos = 0; pos < length; pos += chunkSize) {
        size_t len = static_cast<size_t>(std::min<uint64_t>(chunkSize, length - pos));
        int error = 0;
        size_t gotExpected = expected.read(pos, a.data(), len, &error);
        if (gotExpected != len) {
            // Closed first, so that the report keeps the order of the blocks.
            flushRun();
            if (error != 0) {
                report_.difference("cannot read %s at block %llu: %s", what,
                                   static_cast<unsigned long long>((pos + gotExpected) / Medium::blockSize),
                                   std::strerror(error));
                // A read error gives up only this chunk and goes on with the next, while a short
                // read without an error is the end and stops the comparison.
                continue;
            }
            report_.difference("%s ends after %llu bytes", what,
                               static_cast<unsigned long long>(pos + gotExpected));
            return;
        }
        size_t gotActual = actual.read(base + pos, b.data(), len, &error);
        // Blocks read on both sides are compared even when the disc stopped short.
        for (size_t off = 0; off < gotActual; off += Medium::blockSize) {
            size_t n = std::min<size_t>(Medium::blockSize, gotActual - off);
            uint64_t block = (pos + off) / Medium::blockSize;
            if (std::memcmp(a.data() + off, b.data() + off, n) != 0) {
                if (runCount_ == 0)
                    runFirst_ = block;
                ++runCount_;
            } else {
                flushRun();
            }
        }
        report_.checked(gotActual);
        if (gotActual != len) {
            flushRun();
            // Counted from the start of the disc, unlike the runs: with actualStart 100 and three
            // blocks read in the first chunk, this is block 103.
            uint64_t block = (base + pos + gotActual) / Medium::blockSize;
            if (error != 0) {
                report_.difference("cannot read the disc at block %llu: %s",
                                   static_cast<unsigned long long>(block), std::strerror(error));
                continue;
            }
            report_.difference("the disc ends at block %llu, %s has %llu bytes",
                               static_cast<unsigned long long>(block), what,
                               static_cast<unsigned long long>(length));
            return;
        }
    }
    // A run that reaches the last block has no equal block after it to close it.
    flushRun();
}
