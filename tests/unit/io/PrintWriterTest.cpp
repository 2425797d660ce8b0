/*
 * Checks PrintWriter on real descriptors: its time-out, the delivery of a large text, its
 * behaviour on a broken or invalid descriptor, and the ownership of the duplicate it works on. The
 * two transfer tests run once on a socket pair and once on a pipe, both with small buffers, so
 * that the text cannot fit and the writer depends on the peer reading. The other tests look at the
 * log, the exception text and the state of the descriptors.
 */
#include "io/PrintWriter.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>

#include <algorithm>
#include <string>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "IoTestHelpers.h"
#include "lang/Exception.h"
#include "lang/String.h"
#include "lang/StringBuffer.h"

enum class Channel { socketPair, pipe };

// A connected pair whose writing side takes only a few kilobytes before it is full.
static FdPair smallChannel(Channel channel)
{
    if (channel == Channel::pipe) {
        FdPair pair = pipePair();
        ::fcntl(pair.b.get(), F_SETPIPE_SZ, 4096);
        // pipePair puts the reading end in a, so the ends are swapped to give both kinds of
        // channel the same roles.
        return {std::move(pair.b), std::move(pair.a)};  // a writes, b reads
    }
    FdPair pair = unixStreamPair();
    // The kernel takes this size as a request, and Linux doubles it, so the tests rely on a text
    // far larger than the buffers and not on an exact capacity.
    int size = 4096;
    ::setsockopt(pair.a.get(), SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    ::setsockopt(pair.b.get(), SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    return pair;
}

static std::string bigText()
{
    // 1 << 20 is 1048576 bytes, filled with a to z over and over: index 25 holds z and index 26
    // holds a again.
    std::string text(1 << 20, '\0');
    for (size_t i = 0; i < text.size(); ++i)
        text[i] = static_cast<char>('a' + i % 26);
    return text;
}

class PrintWriterChannels : public ::testing::TestWithParam<Channel> {};

TEST_P(PrintWriterChannels, TimesOutWhenThePeerDoesNotRead)
{
    FdPair pair = smallChannel(GetParam());
    PrintWriter writer(pair.a.get(), milliseconds(300));
    std::string text = bigText();

    auto start = Clock::now();
    try {
        writer.print(text.c_str());
        FAIL() << "no timeout";
    } catch (const Exception& e) {
        EXPECT_EQ(e.message(), "timeout");
    }
    // The limit given to the writer is 300 ms, less a small tolerance here; the upper bound only
    // rules out a hang.
    EXPECT_GE(millisSince(start), 280);
    EXPECT_LT(millisSince(start), 5000);

    char first[4];
    ASSERT_EQ(::read(pair.b.get(), first, sizeof first), 4) << "part of the data was written";
    EXPECT_EQ(std::string(first, 4), "abcd");
}

TEST_P(PrintWriterChannels, DeliversEverythingToAReadingPeer)
{
    FdPair pair = smallChannel(GetParam());
    std::string received;
    // The peer needs a thread of its own, because the writer cannot finish before someone empties
    // the small channel. The loop ends when read gives 0, which takes the closing of every writing
    // descriptor.
    std::thread reader([&] {
        char buffer[3000];
        for (ssize_t n; (n = ::read(pair.b.get(), buffer, sizeof buffer)) > 0;)
            received.append(buffer, static_cast<size_t>(n));
    });

    std::string text = bigText();
    {
        // The inner block ends the life of the writer, and of its duplicate descriptor, before
        // pair.a is closed. With either one still open the reader would see no end and join would
        // not return.
        PrintWriter writer(pair.a.get(), milliseconds(5000));
        writer.print(String(text));
        writer.print(StringBuffer("tail"));
        // Offset 1 and length 3 pick "xyz" out of "-xyz-".
        writer.write("-xyz-", 1, 3);
    }
    pair.a.close();
    reader.join();
    EXPECT_TRUE(received == text + "tailxyz") << "received " << received.size() << " bytes";
}

INSTANTIATE_TEST_SUITE_P(Kinds, PrintWriterChannels, ::testing::Values(Channel::socketPair, Channel::pipe),
                         [](const auto& info) { return info.param == Channel::pipe ? "Pipe" : "SocketPair"; });

// Writing to a closed peer raises SIGPIPE, which by default would end the whole test program. With
// the signal ignored the write fails with errno 32 (EPIPE) instead, and print turns that into a
// log line under its debug topic, not an exception.
TEST(PrintWriter, WriteErrorIsOnlyDebugLogged)
{
    ::signal(SIGPIPE, SIG_IGN);
    LogCapture log("PrintWriter::write");
    FdPair pair = unixStreamPair();
    pair.b.close();
    PrintWriter writer(pair.a.get());

    EXPECT_NO_THROW(writer.print("lost"));
    EXPECT_THAT(log.lines(), ::testing::Contains("L* write: errno = 32 <Broken pipe>"));
}

TEST(PrintWriter, DupFailureNamesErrno)
{
    // Descriptor -1 cannot be duplicated, so the constructor itself throws, with errno 9 (EBADF)
    // in the text.
    try {
        PrintWriter writer(-1);
        FAIL() << "no exception";
    } catch (const Exception& e) {
        EXPECT_EQ(e.message(), "PrintWriter::PrintWriter: dup 9 Bad file descriptor");
    }
}

TEST(PrintWriter, OwnsACloseOnExecDuplicateUntilDetachOrClose)
{
    FdPair pair = unixStreamPair();
    PrintWriter writer(pair.a.get());
    int own = writer.getFd();
    EXPECT_NE(own, pair.a.get());
    EXPECT_TRUE(hasCloseOnExec(own));

    // From here on the caller owns the number and the writer holds -1, so its later close has
    // nothing left to close.
    Fd detached = writer.detach();
    EXPECT_EQ(detached.get(), own);
    EXPECT_EQ(writer.getFd(), -1);
    EXPECT_NO_THROW(writer.print("nowhere")) << "a writer without descriptor fails quietly and at once";
    writer.close();
    EXPECT_TRUE(isOpen(own)) << "detached descriptor stays open";

    PrintWriter second(pair.a.get());
    int secondFd = second.getFd();
    second.close();
    EXPECT_FALSE(isOpen(secondFd));
    EXPECT_TRUE(isOpen(pair.a.get())) << "the original descriptor is not touched";
}
