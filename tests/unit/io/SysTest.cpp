/*
 * Checks the Sys wrappers, the Fd owner, waitReadable and the Dir listing against real
 * descriptors, pipes and files. A table of failing calls pins the exception texts; the other tests
 * look at peer addresses, close-on-exec flags, descriptor ownership and waiting for input. The
 * waiting tests keep a pipe's writing end open unless a case closes it, because a closed writer
 * counts as readable and would hide a timeout.
 */
#include "io/Sys.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "IoTestHelpers.h"
#include "io/Dir.h"
#include "io/Fd.h"
#include "io/WaitReadable.h"
#include "lang/Exception.h"

struct FailureCase {
    const char* name;
    std::function<void()> call;
    const char* message;
};

static const char* const missing = "/nonexistent-io-test/x";

// The causes do not depend on permissions, so the cases hold for root too: the root folder already
// exists and is not a link, the path in missing leads nowhere, and descriptor -1 is not open.
static const FailureCase failureCases[] = {
    {"Open", [] { Sys::open(missing, O_RDONLY); }, "open /nonexistent-io-test/x: No such file or directory"},
    {"Fopen", [] { Sys::fopen(missing, "r"); }, "fopen /nonexistent-io-test/x: No such file or directory"},
    {"Stat", [] { Sys::stat(missing); }, "stat /nonexistent-io-test/x: No such file or directory"},
    {"Mkdir", [] { Sys::mkdir("/", 0700); }, "mkdir /: File exists"},
    {"Readlink", [] { Sys::readlink("/"); }, "readlink /: Invalid argument"},
    {"Opendir", [] { Dir dir(missing); }, "opendir /nonexistent-io-test/x: No such file or directory"},
    {"Dup", [] { Sys::dup(-1); }, "dup -1: Bad file descriptor"},
    {"Read", [] { char c; Sys::read(-1, &c, 1); }, "read -1: Bad file descriptor"},
    {"Write", [] { Sys::writeAll(-1, "x", 1); }, "write -1: Bad file descriptor"},
    {"Accept", [] { Sys::accept(-1); }, "accept -1: Bad file descriptor"},
};

class SysFailures : public ::testing::TestWithParam<FailureCase> {};

TEST_P(SysFailures, NameTheCallAndTheErrnoText)
{
    try {
        GetParam().call();
        FAIL() << "no exception";
    } catch (const Exception& e) {
        EXPECT_EQ(e.message(), GetParam().message);
    }
}

INSTANTIATE_TEST_SUITE_P(Calls, SysFailures, ::testing::ValuesIn(failureCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Sys, PeerAddressesAreWrittenAsInetNtopWritesThem)
{
    // The parts have one, two and three digits and include 0 and 255, the ends of their range.
    for (const char* text : {"0.0.0.0", "127.0.0.1", "10.0.20.9", "100.99.10.1", "192.168.0.255", "255.255.255.255"}) {
        struct sockaddr_storage storage {};
        auto* in = reinterpret_cast<struct sockaddr_in*>(&storage);
        in->sin_family = AF_INET;
        // Stored in network byte order, as the kernel does it; the peer's port has to come back in
        // host order.
        in->sin_port = htons(4711);
        ASSERT_EQ(inet_pton(AF_INET, text, &in->sin_addr), 1);
        const Sys::Peer peer = Sys::peerOf(storage);
        EXPECT_EQ(peer.address, text);
        EXPECT_EQ(peer.port, 4711);
        EXPECT_TRUE(peer.ipv4);
    }
    struct sockaddr_storage storage {};
    auto* in6 = reinterpret_cast<struct sockaddr_in6*>(&storage);
    in6->sin6_family = AF_INET6;
    in6->sin6_addr = in6addr_loopback;
    const Sys::Peer peer = Sys::peerOf(storage);
    EXPECT_EQ(peer.address, "::1");
    EXPECT_FALSE(peer.ipv4);
}

TEST(Sys, EveryDescriptorIsCloseOnExec)
{
    Fd file = Sys::open("/dev/null", O_RDONLY);
    Sys::Pipe pipe = Sys::pipe();
    // The flag belongs to the descriptor and not to the open file, and a plain dup clears it on
    // the copy. So the copy needs its own check.
    Fd copy = Sys::dup(pipe.readEnd.get());
    Fd socket = Sys::socket(AF_INET, SOCK_STREAM, 0);
    Sys::File stream = Sys::fopen("/dev/null", "r");
    for (int fd : {file.get(), pipe.readEnd.get(), pipe.writeEnd.get(), copy.get(), socket.get(), ::fileno(stream.get())})
        EXPECT_TRUE(hasCloseOnExec(fd)) << "descriptor " << fd;
}

TEST(Fd, ClosesExactlyOnceAndMovesOwnership)
{
    Sys::Pipe pipe = Sys::pipe();
    // The bare number is kept so that the descriptor can still be looked up after its owners have
    // given it away or gone.
    int raw = pipe.readEnd.get();
    {
        Fd moved(std::move(pipe.readEnd));
        EXPECT_EQ(pipe.readEnd.get(), -1);
        EXPECT_EQ(moved.get(), raw);
        Fd assigned;
        assigned = std::move(moved);
        // A reset that closed the old descriptor without comparing would leave this object holding
        // a closed number.
        assigned.reset(raw);  // the same descriptor again: kept open
        EXPECT_TRUE(isOpen(raw));
    }
    EXPECT_FALSE(isOpen(raw));

    // The temporary Fd dies at the end of this statement. The descriptor stays open because
    // release took it away, and the test then has to close it by hand.
    int released = Fd(::dup(pipe.writeEnd.get())).release();
    EXPECT_TRUE(isOpen(released));
    ::close(released);
}

// Does nothing but has to exist: the default action of SIGUSR1 ends the program, and an ignored
// signal would not interrupt poll.
static void ignoreSignal(int) {}

TEST(Sys, WaitIsRepeatedAfterSignalsWithTheTimeLeft)
{
    struct sigaction action {};
    action.sa_handler = ignoreSignal;  // no SA_RESTART: poll returns EINTR
    struct sigaction previous {};
    ::sigaction(SIGUSR1, &action, &previous);

    Sys::Pipe pipe = Sys::pipe();
    // Taken here because pthread_self inside the lambda would name the disturbing thread.
    pthread_t waiter = ::pthread_self();
    std::atomic<bool> done{false};
    auto start = Clock::now();
    std::thread disturber([&] {
        // Bounded, so that a wait that starts over after each signal fails instead of hanging.
        while (!done && millisSince(start) < 1500) {
            ::pthread_kill(waiter, SIGUSR1);
            std::this_thread::sleep_for(milliseconds(20));
        }
    });

    // Roughly twenty signals, 20 ms apart, arrive during the 400 ms. A wait that gave up at the
    // first would miss the bound of 390; one that began its 400 ms anew each time would outlast
    // the signals and pass 1500.
    int result = Sys::waitReadable(pipe.readEnd.get(), 400);
    long long elapsed = millisSince(start);
    done = true;
    // Joined before the old handler is put back, since a late signal would otherwise meet the
    // default action and end the program.
    disturber.join();
    ::sigaction(SIGUSR1, &previous, nullptr);

    EXPECT_EQ(result, 0);
    EXPECT_GE(elapsed, 390);
    EXPECT_LT(elapsed, 1500);
}

struct StreamCase {
    const char* name;
    std::string written;
    bool closeWriter;
    int linesReadFirst;  // through stdio, which may buffer more than it returns
    // 1 when a read on the descriptor would not block, 0 when the time runs out.
    int expected;
};

// A closed writer counts as readable because the read returns end of file at once. In the last
// case fgets returns "a" but takes both lines out of the pipe, so the result is 0 although "b" is
// still waiting in the stream's buffer.
static const StreamCase streamCases[] = {
    {"DataWaiting", "x\n", false, 0, 1},
    {"WriterClosed", "", true, 0, 1},
    {"Silent", "", false, 0, 0},
    {"DataOnlyInTheStreamBuffer", "a\nb\n", false, 1, 0},
};

class WaitReadableStreams : public ::testing::TestWithParam<StreamCase> {};

TEST_P(WaitReadableStreams, LooksAtTheDescriptorOnly)
{
    const StreamCase& c = GetParam();
    Sys::Pipe pipe = Sys::pipe();
    writeAllOrFail(pipe.writeEnd.get(), c.written);
    if (c.closeWriter)
        pipe.writeEnd.close();
    // The stream takes over the descriptor and fclose closes it; without release the Fd would
    // close the same number a second time.
    FILE* stream = ::fdopen(pipe.readEnd.release(), "r");
    ASSERT_NE(stream, nullptr);
    char line[16];
    for (int i = 0; i < c.linesReadFirst; ++i)
        ASSERT_NE(::fgets(line, sizeof line, stream), nullptr);

    EXPECT_EQ(waitReadable(stream, 0), c.expected);
    ::fclose(stream);
}

INSTANTIATE_TEST_SUITE_P(States, WaitReadableStreams, ::testing::ValuesIn(streamCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(WaitReadable, WaitsTheGivenSecondsAndFailsWithoutStream)
{
    // The writing end stays open in this object for the whole test, so the wait meets silence and
    // not an end of file.
    Sys::Pipe pipe = Sys::pipe();
    FILE* stream = ::fdopen(pipe.readEnd.release(), "r");
    auto start = Clock::now();
    EXPECT_EQ(waitReadable(stream, 1), 0);
    EXPECT_GE(millisSince(start), 950);
    ::fclose(stream);
    EXPECT_EQ(waitReadable(nullptr, 1), -1);
}

TEST(Dir, ListsEntriesWithoutDotEntries)
{
    std::filesystem::path dir = std::filesystem::temp_directory_path() / ("io-test-dir-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directory(dir);
    // The returned Fd is a temporary, so the file is created and closed in one step.
    for (const char* name : {"one", "two"})
        Sys::open((dir / name).c_str(), O_WRONLY | O_CREAT, 0600);

    // A set, because a directory gives its entries in no particular order.
    std::set<std::string> names;
    Dir listing(dir.c_str());
    while (const struct dirent* entry = listing.next())
        names.insert(entry->d_name);
    EXPECT_EQ(names, (std::set<std::string>{"one", "two"}));
    EXPECT_FALSE(Dir::tryOpen((dir / "none").c_str()).has_value());
    std::filesystem::remove_all(dir);
}
