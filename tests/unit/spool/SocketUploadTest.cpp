// Large uploads read from a real socket, with the first bytes of the block already in
// the stream's buffer and the rest arriving in uneven pieces: the same bytes, whole
// pieces and kilobytes, and nothing stored when the connection ends mid-block.
#include <csignal>

#include "SpoolFixture.h"
#include "spool/UploadInput.h"
#include "spool/UploadTap.h"
#include "support/Noise.h"
#include "support/SocketFeed.h"

using namespace spooltest;

namespace {

// Records what the store tells a tap: each piece's length.
struct PieceLog {
    std::vector<size_t> lengths;
    int finished = 0;
};

class LoggingTap : public UploadTap {
public:
    explicit LoggingTap(PieceLog& log) : log_(log) {}
    void piece(const void*, size_t length) override { log_.lengths.push_back(length); }
    void finished(const String&) override { ++log_.finished; }

private:
    PieceLog& log_;
};

class SocketUploadTest : public SpoolTest {
protected:
    void SetUp() override
    {
        SpoolTest::SetUp();
        std::signal(SIGPIPE, SIG_IGN);
        Session::setUploadTapFactory([this](const String&, int) { return std::make_unique<LoggingTap>(pieces); });
        makeStore();
        session = open(1, "u", "s");
    }
    void TearDown() override
    {
        session.reset();
        Session::setUploadTapFactory(nullptr);
        SpoolTest::TearDown();
    }
    fs::path track() const { return spool / "u-s" / "track001"; }

    PieceLog pieces;
    std::unique_ptr<Session> session;
};

TEST_F(SocketUploadTest, ALargeUploadIsStoredWholeInTheSamePiecesAndWhatFollowsStays)
{
    const size_t size = 3 * 1048576 + 17;
    std::string data = noise(size, 11);
    SocketFeed feed("putFile big.bin\n" + data + "noop\n");
    EXPECT_EQ(feed.line(), "putFile big.bin");  // the stream holds the block's first bytes now
    UploadInput input(feed.stream());
    session->putFile(input, "big.bin", static_cast<long long>(size), 0644, 0);
    EXPECT_EQ(feed.rest(), "noop\n");
    EXPECT_EQ(readFile(track() / "big.bin"), data);
    // 24 whole pieces of 128 KiB and one of 17 bytes: 24 * 128 + 1 kilobytes.
    EXPECT_EQ(session->sizeInKBytes(), 24 * 128 + 1);
    ASSERT_EQ(pieces.lengths.size(), 25u);
    EXPECT_EQ(pieces.lengths.front(), UploadInput::pieceSize);
    EXPECT_EQ(pieces.lengths.back(), 17u);
    EXPECT_EQ(pieces.finished, 1);
}

TEST_F(SocketUploadTest, AConnectionThatEndsMidBlockLeavesNothingStored)
{
    std::string data = noise(2 * 1048576 + 5, 3);
    SocketFeed feed(data);
    UploadInput input(feed.stream());
    EXPECT_EQ(messageOf([&] { session->putFile(input, "cut.bin", 4 * 1048576, 0644, 0); }),
              "unexpected end of inStream (cut.bin not stored)");
    EXPECT_FALSE(fs::exists(track() / "cut.bin"));
    EXPECT_FALSE(fs::exists(spool / "u-s" / "Zorvel.partial"));
    EXPECT_EQ(session->sizeInKBytes(), 0);
    EXPECT_EQ(pieces.finished, 0);
}

}  // namespace
