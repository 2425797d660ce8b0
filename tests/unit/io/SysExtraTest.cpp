/*
 * Checks the Sys wrappers for positioned writes, seeking, random bytes, the host name, access and
 * path resolution against the real system calls. Two tables cover the failures: the plain forms
 * must throw an Exception with the call and the errno text, the try forms must report failure by
 * their result with errno set. The remaining tests run the calls on real data, with a scratch
 * folder where files are needed.
 */
#include <fcntl.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "io/Fd.h"
#include "io/Sys.h"
#include "lang/Exception.h"

namespace fs = std::filesystem;

namespace {

// A private folder below the temporary directory, removed with the object.
class ScratchDir {
public:
    // The process id keeps test programs that run at the same time apart. Two objects alive in one
    // process would share the folder, and the first to go would remove it for both.
    ScratchDir() : path_(fs::temp_directory_path() / ("sys-extra-test-" + std::to_string(::getpid())))
    {
        // Clears what an earlier process with the same id may have left behind.
        fs::remove_all(path_);
        fs::create_directories(path_);
    }
    ~ScratchDir() { fs::remove_all(path_); }
    std::string file(const std::string& name) const { return (path_ / name).string(); }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// A file that cannot be opened gives an empty string, because the iterator is then at its end from
// the start.
std::string contents(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

const char* const missing = "/nonexistent-io-test/x";

struct ThrowCase {
    const char* name;
    std::function<void()> call;
    const char* message;
};

// The kernel refuses these calls whoever runs the test: descriptor -1 is not open, and 16 bytes
// cannot be stored at a null address. The descriptor is part of the message where the call has
// one.
const ThrowCase throwCases[] = {
    {"Pwrite", [] { Sys::pwrite(-1, "x", 1, 0); }, "pwrite -1: Bad file descriptor"},
    {"Seek", [] { Sys::seek(-1, 0, SEEK_SET); }, "lseek -1: Bad file descriptor"},
    {"GetRandom", [] { Sys::getRandom(nullptr, 16); }, "getrandom: Bad address"},
};

class SysExtraFailures : public ::testing::TestWithParam<ThrowCase> {};

TEST_P(SysExtraFailures, NameTheCallAndTheErrnoText)
{
    try {
        GetParam().call();
        FAIL() << "no exception";
    } catch (const Exception& e) {
        EXPECT_EQ(e.message(), GetParam().message);
    }
}

INSTANTIATE_TEST_SUITE_P(Calls, SysExtraFailures, ::testing::ValuesIn(throwCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The try forms report failure by their result and leave errno for the caller.
struct TryCase {
    const char* name;
    std::function<bool()> failed;
    int err;
};

const TryCase tryCases[] = {
    {"Pwrite", [] { return Sys::tryPwrite(-1, "x", 1, 0) == -1; }, EBADF},
    {"Seek", [] { return Sys::trySeek(-1, 0, SEEK_SET) == -1; }, EBADF},
    {"GetRandom", [] { return !Sys::tryGetRandom(nullptr, 16); }, EFAULT},
    {"Access", [] { return !Sys::tryAccess(missing, F_OK); }, ENOENT},
    {"RealPath", [] { return !Sys::realPath(missing).has_value(); }, ENOENT},
};

class SysExtraTryForms : public ::testing::TestWithParam<TryCase> {};

TEST_P(SysExtraTryForms, FailWithErrnoSet)
{
    // Cleared so that a value left by an earlier call cannot pass for the expected one.
    errno = 0;
    EXPECT_TRUE(GetParam().failed());
    EXPECT_EQ(errno, GetParam().err);
}

INSTANTIATE_TEST_SUITE_P(Calls, SysExtraTryForms, ::testing::ValuesIn(tryCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

TEST(SysExtra, GetRandomFillsRequestsLargerThanOneCallDelivers)
{
    // getrandom(2) hands out at most 32 MiB - 1 bytes per call.
    std::vector<unsigned char> buffer((40u << 20), 0);
    // The request is 41943040 bytes and one call delivers at most 33554431, so a wrapper that
    // called once would leave the last 8388609 bytes at zero.
    Sys::getRandom(buffer.data(), buffer.size());
    // These 4096 bytes lie in the part that needs a further call. That random data makes all of
    // them zero is practically impossible.
    auto tail = buffer.end() - 4096;
    EXPECT_TRUE(std::any_of(tail, buffer.end(), [](unsigned char c) { return c != 0; }));
    // An empty request has to return without throwing.
    Sys::getRandom(buffer.data(), 0);
}

TEST(SysExtra, HostNameIsTheNodeName)
{
    struct utsname names {};
    ASSERT_EQ(::uname(&names), 0);
    EXPECT_EQ(Sys::hostName(), names.nodename);
    std::string name;
    EXPECT_TRUE(Sys::tryHostName(name));
    EXPECT_EQ(name, names.nodename);
}

TEST(SysExtra, RealPathResolvesLinksAndDotSegments)
{
    ScratchDir dir;
    fs::create_directory(dir.path() / "a");
    fs::create_directory_symlink("a", dir.path() / "link");
    // The link leads to a, the dots go from there back to the scratch folder, the link leads to a
    // again and the last dot stays there.
    std::optional<std::string> real = Sys::realPath(dir.file("link/../link/.").c_str());
    ASSERT_TRUE(real.has_value());
    // The scratch folder's own path is resolved as well, since the temporary directory may itself
    // be reached through a link.
    EXPECT_EQ(*real, (fs::canonical(dir.path()) / "a").string());
}

TEST(SysExtra, TryAccessJudgesTheMode)
{
    ScratchDir dir;
    std::string path = dir.file("plain");
    std::ofstream(path) << "x";
    // Set explicitly, so the result does not depend on the umask.
    fs::permissions(path, fs::perms(0644));
    EXPECT_TRUE(Sys::tryAccess(path.c_str(), R_OK));
    // No execute bit for anyone: refused even to root.
    errno = 0;
    EXPECT_FALSE(Sys::tryAccess(path.c_str(), X_OK));
    EXPECT_EQ(errno, EACCES);
}

TEST(SysExtra, PwriteLeavesThePositionAndSeekMovesIt)
{
    ScratchDir dir;
    std::string path = dir.file("data");
    Fd fd = Sys::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    Sys::writeAll(fd.get(), "hello world", 11);
    // The position is 11 after the first write. This changes the start of the file to HELLO, and
    // the next call adds a byte at offset 11, yet the position stays at 11.
    EXPECT_EQ(Sys::pwrite(fd.get(), "HELLO", 5, 0), 5);
    EXPECT_EQ(Sys::tryPwrite(fd.get(), "!", 1, 11), 1);
    EXPECT_EQ(Sys::seek(fd.get(), 0, SEEK_CUR), 11);
    EXPECT_EQ(Sys::seek(fd.get(), 6, SEEK_SET), 6);
    // Replaces the w at offset 6, so the length stays 12.
    Sys::writeAll(fd.get(), "W", 1);
    EXPECT_EQ(Sys::seek(fd.get(), 0, SEEK_END), 12);
    EXPECT_EQ(contents(path), "HELLO World!");
}
