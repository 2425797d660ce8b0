/*
 * Checks a buffered reader over one end of a socket pair, with the test writing the other end and
 * usually closing it before reading starts. Tables of cases drive the mark and reset rules and the
 * timed wait for input. A final test mixes byte reads and bulk reads. Content comes from a
 * repeating pattern in which a byte's value follows from its index, so lost, repeated or stale
 * bytes show up as a mismatch at a known position.
 */
#include "io/BufferedInputStream.h"

#include <string>

#include <gtest/gtest.h>

#include "IoTestHelpers.h"

// 251 doesn't divide the buffer size of 4096, so bytes one buffer apart differ (index 0 gives 0,
// index 4096 gives 80) and stale buffer content is noticed.
static int byteAt(int index) { return index % 251; }

static std::string pattern(int size)
{
    std::string bytes;
    for (int i = 0; i < size; ++i)
        bytes += static_cast<char>(byteAt(i));
    return bytes;
}

// Byte 255 has to come back as 255 and not as -1, which is kept for the end. The end is reported
// again on every further read.
TEST(BufferedInputStream, ReturnsEveryByteValueThenEnd)
{
    FdPair pair = unixStreamPair();
    std::string all;
    for (int i = 0; i < 256; ++i)
        all += static_cast<char>(i);
    writeAllOrFail(pair.b.get(), all);
    pair.b.close();

    BufferedInputStream in(pair.a.get());
    for (int i = 0; i < 256; ++i)
        ASSERT_EQ(in.read(), i);
    EXPECT_EQ(in.read(), -1);
    EXPECT_EQ(in.read(), -1);
}

struct MarkCase {
    const char* name;
    int sent;
    int readBefore;
    int markLimit;  // -1: no mark
    int readAfter;
    // The count of bytes read since the mark, or 0 without one. It doesn't tell whether the
    // position moved: BeyondLimitKeepsPosition expects 5 here, yet reading goes on at 15.
    int expectedReset;
    int expectedNext;  // index of the byte read after reset
    int expectedCapacity;
};

// A limit that is passed matters at a refill. Reading 10 bytes from 4090 crosses 4096, and with a
// limit of 3 the mark is dropped; with a limit of 100 the bytes from 4090 on are kept. A limit of
// 8000 doesn't fit in 4096, so the buffer grows.
static const MarkCase markCases[] = {
    {"NoMark", 100, 10, -1, 5, 0, 15, 4096},
    {"WithinLimit", 100, 10, 20, 5, 5, 10, 4096},
    {"AtLimit", 100, 10, 5, 5, 5, 10, 4096},
    {"BeyondLimitKeepsPosition", 100, 10, 4, 5, 5, 15, 4096},
    {"AcrossRefillKeepsMarkedBytes", 6000, 4090, 100, 50, 50, 4090, 4096},
    {"BeyondLimitAtRefillDropsMark", 6000, 4090, 3, 10, 0, 4100, 4096},
    {"LargeLimitGrowsBuffer", 9000, 1, 8000, 8000, 8000, 1, 9024},
};

class MarkCases : public ::testing::TestWithParam<MarkCase> {};

TEST_P(MarkCases, ResetReturnsToMarkAndDataStaysIntact)
{
    const MarkCase& c = GetParam();
    FdPair pair = unixStreamPair();
    writeAllOrFail(pair.b.get(), pattern(c.sent));
    pair.b.close();

    BufferedInputStream in(pair.a.get());
    for (int i = 0; i < c.readBefore; ++i)
        ASSERT_EQ(in.read(), byteAt(i));
    if (c.markLimit >= 0)
        in.mark(c.markLimit);
    for (int i = 0; i < c.readAfter; ++i)
        ASSERT_EQ(in.read(), byteAt(c.readBefore + i));

    EXPECT_EQ(in.reset(), c.expectedReset);
    EXPECT_EQ(in.capacity(), c.expectedCapacity);
    // Reading on to the end proves that the refill or growth damaged nothing behind the mark
    // either.
    int index = c.expectedNext;
    for (int b = in.read(); b != -1; b = in.read(), ++index)
        ASSERT_EQ(b, byteAt(index)) << "at index " << index;
    EXPECT_EQ(index, c.sent);
}

INSTANTIATE_TEST_SUITE_P(Sequences, MarkCases, ::testing::ValuesIn(markCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct AvailableCase {
    const char* name;
    std::string sent;   // written by the peer before the call
    int readFirst;      // bytes read before the call
    bool peerCloses;
    int timeoutMs;
    bool expected;
    // The lower bound shows that a silent peer is really waited for, with 20 ms of slack on the
    // 300. The upper one shows that the other cases don't sit out their 10 seconds.
    long long minMs;
    long long maxMs;
};

// A closed peer counts as available, because a read would return at once with the end.
static const AvailableCase availableCases[] = {
    {"BufferedBytes", "ab", 1, false, 10000, true, 0, 1000},
    {"PendingData", "x", 0, false, 10000, true, 0, 1000},
    {"PeerClosed", "", 0, true, 10000, true, 0, 1000},
    {"SilentPeer", "", 0, false, 300, false, 280, 3000},
};

class AvailableCases : public ::testing::TestWithParam<AvailableCase> {};

TEST_P(AvailableCases, AnswersWithinTime)
{
    const AvailableCase& c = GetParam();
    FdPair pair = unixStreamPair();
    writeAllOrFail(pair.b.get(), c.sent);
    if (c.peerCloses)
        pair.b.close();
    BufferedInputStream in(pair.a.get());
    for (int i = 0; i < c.readFirst; ++i)
        ASSERT_NE(in.read(), -1);

    auto start = Clock::now();
    EXPECT_EQ(in.available(c.timeoutMs), c.expected);
    EXPECT_GE(millisSince(start), c.minMs);
    EXPECT_LT(millisSince(start), c.maxMs);
}

INSTANTIATE_TEST_SUITE_P(States, AvailableCases, ::testing::ValuesIn(availableCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Bulk reads hand out the buffered bytes first, then read on; byte and bulk
// reads mixed keep the order, also across a mark.
TEST(BufferedInputStream, BulkReadsKeepTheByteOrder)
{
    FdPair pair = unixStreamPair();
    const std::string sent = pattern(100000);
    writeAllOrFail(pair.b.get(), sent);
    pair.b.close();

    BufferedInputStream in(pair.a.get());
    std::string got;
    got += static_cast<char>(in.read());
    unsigned char block[30000];
    size_t n = in.read(block, 10);
    got.append(reinterpret_cast<const char*>(block), n);
    // The mark is at index 11, after one single byte and a bulk read of 10.
    in.mark(5000);
    n = in.read(block, 3000);
    got.append(reinterpret_cast<const char*>(block), n);
    EXPECT_EQ(in.reset(), 3000);
    // The 3000 bytes after the mark will be read again, so the first copy is taken out.
    got.resize(got.size() - 3000);
    // The block is larger than the buffer, so these reads can ask for more than it holds.
    while ((n = in.read(block, sizeof block)) > 0)
        got.append(reinterpret_cast<const char*>(block), n);
    EXPECT_EQ(got, sent);
    EXPECT_EQ(in.read(block, sizeof block), 0u);
}
