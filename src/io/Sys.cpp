/*
 * Makes the system calls for descriptors, sockets, waiting, files, random bytes and the host name.
 * Where a call has two forms, the try form makes it and leaves errno for the caller, while the
 * plain form calls the try form and turns a failure into an Exception through fail. repeatOnEintr
 * repeats interrupted calls, and the waiting functions all end in Sys::poll, which keeps one time
 * limit across interruptions. No state is kept between calls.
 */
#include "io/Sys.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>

#include "lang/Exception.h"

// Throws "<call> <detail>: <errno text>" for the errno of the failed call.
[[noreturn]] static void fail(const char* call, const std::string& detail)
{
    // Saved first, because building the message allocates and formats, and either may change
    // errno.
    int err = errno;
    if (detail.empty())
        throw Exception("%s: %s", call, Sys::errorText(err).c_str());
    throw Exception("%s %s: %s", call, detail.c_str(), Sys::errorText(err).c_str());
}

static std::string fdText(int fd) { return std::to_string(fd); }

// Both strerror_r flavours: the GNU one returns its text, the POSIX one fills the buffer.
[[maybe_unused]] static const char* pickText(const char* result, const char*) { return result; }
// The POSIX flavour returns 0 on success and an error number otherwise. The type that strerror_r
// returns picks the overload, so the other one stays unused.
[[maybe_unused]] static const char* pickText(int result, const char* buffer)
{
    return result == 0 ? buffer : nullptr;
}

// Repeats call while it fails with EINTR and hands back any other result with errno untouched.
// Only -1 counts as failure, so it fits calls that return a number but not those that return a
// pointer.
template <typename Call>
static auto repeatOnEintr(Call call)
{
    for (;;) {
        auto result = call();
        if (result != -1 || errno != EINTR)
            return result;
    }
}

// Waits for one descriptor, so the result is 1, 0 or -1. Errors and hang-ups also count as ready,
// because poll reports them without being asked; the next read or write then shows what happened.
static int waitFor(int fd, short events, int timeoutMs)
{
    if (fd < 0) {
        // poll would skip the entry and sleep the whole time.
        errno = EBADF;
        return -1;
    }
    struct pollfd entry {};
    entry.fd = fd;
    entry.events = events;
    int n = Sys::poll(&entry, 1, timeoutMs);
    if (n > 0 && (entry.revents & POLLNVAL) != 0) {
        // select reports a closed descriptor as an error; so do we.
        errno = EBADF;
        return -1;
    }
    return n;
}

std::string Sys::errorText(int err)
{
    char buffer[256];
    // The GNU strerror_r may return a constant text and leave buffer unused, so only the result of
    // pickText is read. The return below copies it before buffer goes out of scope.
    const char* text = pickText(strerror_r(err, buffer, sizeof buffer), buffer);
    if (text == nullptr)
        return "Unknown error " + std::to_string(err);
    return text;
}

// --- descriptors -----------------------------------------------------------

Fd Sys::tryOpen(const char* path, int flags, mode_t mode)
{
    // O_CLOEXEC goes in with the open itself: setting it afterwards would leave a moment in which
    // another thread's fork and exec could pass the descriptor on.
    return Fd(repeatOnEintr([&] { return ::open(path, flags | O_CLOEXEC, mode); }));
}

Fd Sys::open(const char* path, int flags, mode_t mode)
{
    Fd fd = tryOpen(path, flags, mode);
    if (!fd)
        fail("open", path);
    return fd;
}

bool Sys::tryPipe(Pipe& pipe)
{
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        return false;
    pipe.readEnd.reset(ends[0]);
    pipe.writeEnd.reset(ends[1]);
    return true;
}

Sys::Pipe Sys::pipe()
{
    Pipe result;
    if (!tryPipe(result))
        fail("pipe2", "");
    return result;
}

Fd Sys::tryDup(int fd)
{
    // The 0 asks for the lowest free descriptor number. The copy shares file position and status
    // flags with fd, so a seek or setNonBlocking on one shows on the other.
    return Fd(repeatOnEintr([&] { return ::fcntl(fd, F_DUPFD_CLOEXEC, 0); }));
}

Fd Sys::dup(int fd)
{
    Fd copy = tryDup(fd);
    if (!copy)
        fail("dup", fdText(fd));
    return copy;
}

ssize_t Sys::tryRead(int fd, void* buffer, size_t size)
{
    return repeatOnEintr([&] { return ::read(fd, buffer, size); });
}

ssize_t Sys::read(int fd, void* buffer, size_t size)
{
    ssize_t n = tryRead(fd, buffer, size);
    if (n < 0)
        fail("read", fdText(fd));
    return n;
}

ssize_t Sys::tryWrite(int fd, const void* data, size_t size)
{
    return repeatOnEintr([&] { return ::write(fd, data, size); });
}

ssize_t Sys::write(int fd, const void* data, size_t size)
{
    ssize_t n = tryWrite(fd, data, size);
    if (n < 0)
        fail("write", fdText(fd));
    return n;
}

// Of 10000 bytes a first write may take 4096, which moves p on by 4096 and leaves size at 5904.
// When this throws, part of the data may already be written. With size 0 nothing is called.
void Sys::writeAll(int fd, const void* data, size_t size)
{
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t n = tryWrite(fd, p, size);
        // A result of 0 sets no errno, so EIO replaces a leftover value, and the loop cannot spin
        // without progress.
        if (n == 0)
            errno = EIO;
        if (n <= 0)
            fail("write", fdText(fd));
        p += n;
        size -= static_cast<size_t>(n);
    }
}

ssize_t Sys::tryPwrite(int fd, const void* data, size_t size, off_t offset)
{
    return repeatOnEintr([&] { return ::pwrite(fd, data, size, offset); });
}

ssize_t Sys::pwrite(int fd, const void* data, size_t size, off_t offset)
{
    ssize_t n = tryPwrite(fd, data, size, offset);
    if (n < 0)
        fail("pwrite", fdText(fd));
    return n;
}

off_t Sys::trySeek(int fd, off_t offset, int whence) { return ::lseek(fd, offset, whence); }

off_t Sys::seek(int fd, off_t offset, int whence)
{
    off_t position = trySeek(fd, offset, whence);
    if (position < 0)
        fail("lseek", fdText(fd));
    return position;
}

// Adds no flags: without MSG_NOSIGNAL from the caller, sending on a stream whose peer has closed
// raises SIGPIPE.
ssize_t Sys::trySend(int fd, const void* data, size_t size, int flags)
{
    return repeatOnEintr([&] { return ::send(fd, data, size, flags); });
}

ssize_t Sys::trySendMessage(int fd, const struct msghdr& message, int flags)
{
    return repeatOnEintr([&] { return ::sendmsg(fd, &message, flags); });
}

ssize_t Sys::send(int fd, const void* data, size_t size, int flags)
{
    ssize_t n = trySend(fd, data, size, flags);
    if (n < 0)
        fail("send", fdText(fd));
    return n;
}

void Sys::setNonBlocking(int fd, bool on)
{
    // F_SETFL replaces the whole set of status flags, so the current ones are read first and only
    // O_NONBLOCK is altered. The second call is left out when nothing would change.
    int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0)
        fail("fcntl", fdText(fd));
    int wanted = on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
    if (wanted != flags && ::fcntl(fd, F_SETFL, wanted) < 0)
        fail("fcntl", fdText(fd));
}

// --- waiting -----------------------------------------------------------------

int Sys::poll(struct pollfd* fds, nfds_t count, int timeoutMs)
{
    using Clock = std::chrono::steady_clock;
    // The end is fixed once, so repeated interruptions cannot stretch the limit. With a negative
    // timeoutMs this value has no meaning and is not looked at again.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    int wait = timeoutMs;
    for (;;) {
        int n = ::poll(fds, count, wait);
        if (n != -1 || errno != EINTR)
            return n;
        if (timeoutMs >= 0) {
            // Round up, so that a signal storm cannot turn the wait into a busy loop
            // that ends early.
            auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
            // A 1000 ms limit interrupted after 300.4 ms has 699.6 ms left and waits 700. Once the
            // deadline has passed, wait is 0 and one last poll still reports entries that became
            // ready meanwhile.
            wait = left > 0 ? static_cast<int>(left) : 0;
        }
    }
}

int Sys::waitReadable(int fd, int timeoutMs)
{
    return waitFor(fd, POLLIN, timeoutMs);
}

int Sys::waitWritable(int fd, int timeoutMs)
{
    return waitFor(fd, POLLOUT, timeoutMs);
}

// --- sockets -------------------------------------------------------------------

Fd Sys::trySocket(int domain, int type, int protocol)
{
    return Fd(::socket(domain, type | SOCK_CLOEXEC, protocol));
}

Fd Sys::socket(int domain, int type, int protocol)
{
    Fd fd = trySocket(domain, type, protocol);
    if (!fd)
        fail("socket", "");
    return fd;
}

Fd Sys::tryAccept(int fd, struct sockaddr* address, socklen_t* length)
{
    return Fd(repeatOnEintr([&] { return ::accept4(fd, address, length, SOCK_CLOEXEC); }));
}

Fd Sys::accept(int fd, struct sockaddr* address, socklen_t* length)
{
    Fd connection = tryAccept(fd, address, length);
    if (!connection)
        fail("accept", fdText(fd));
    return connection;
}

bool Sys::trySetIntOption(int fd, int level, int name, int value)
{
    return ::setsockopt(fd, level, name, &value, sizeof value) == 0;
}

void Sys::setIntOption(int fd, int level, int name, int value)
{
    if (!trySetIntOption(fd, level, name, value))
        fail("setsockopt", fdText(fd));
}

std::optional<Sys::Peer> Sys::peer(int fd)
{
    struct sockaddr_storage address {};
    socklen_t length = sizeof address;
    if (::getpeername(fd, reinterpret_cast<struct sockaddr*>(&address), &length) != 0)
        return std::nullopt;
    return peerOf(address);
}

namespace {

// The dotted-decimal form of an IPv4 address, as inet_ntop writes it (which formats
// it through sprintf, on the path of every accepted connection).
std::string dottedQuad(const struct in_addr& address)
{
    // s_addr is in network byte order, so its first byte in memory is the leftmost number on any
    // machine.
    const auto* bytes = reinterpret_cast<const unsigned char*>(&address.s_addr);
    char text[INET_ADDRSTRLEN];
    char* out = text;
    for (int i = 0; i < 4; ++i) {
        if (i > 0)
            *out++ = '.';
        const unsigned value = bytes[i];
        if (value >= 100)
            *out++ = static_cast<char>('0' + value / 100);
        // Tests value and not the digit, so that an inner zero is kept: 205 gives 2, then 205 / 10
        // % 10 = 0, then 5. For 7 both tests fail and only the last digit is written.
        if (value >= 10)
            *out++ = static_cast<char>('0' + value / 10 % 10);
        *out++ = static_cast<char>('0' + value % 10);
    }
    return std::string(text, out);
}

}  // namespace

// Families other than IPv4 and IPv6 leave the defaults: empty address, port 0, ipv4 false. An IPv4
// peer in mapped form (::ffff:...) takes the IPv6 branch, so ipv4 is false for it too.
Sys::Peer Sys::peerOf(const struct sockaddr_storage& address)
{
    Peer result;
    if (address.ss_family == AF_INET) {
        const auto* in = reinterpret_cast<const struct sockaddr_in*>(&address);
        result.address = dottedQuad(in->sin_addr);
        result.port = ntohs(in->sin_port);
        result.ipv4 = true;
    } else if (address.ss_family == AF_INET6) {
        const auto* in6 = reinterpret_cast<const struct sockaddr_in6*>(&address);
        char text[INET6_ADDRSTRLEN] = "";
        inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text);
        result.address = text;
        result.port = ntohs(in6->sin6_port);
    }
    return result;
}

// --- files and directories ---------------------------------------------------------

bool Sys::tryStat(const char* path, struct stat& result) { return ::stat(path, &result) == 0; }
bool Sys::tryLstat(const char* path, struct stat& result) { return ::lstat(path, &result) == 0; }
bool Sys::tryFstat(int fd, struct stat& result) { return ::fstat(fd, &result) == 0; }

struct stat Sys::stat(const char* path)
{
    // The word struct is needed: inside Sys, plain stat names the member function.
    struct stat result {};
    if (!tryStat(path, result))
        fail("stat", path);
    return result;
}

bool Sys::tryStatvfs(const char* path, struct statvfs& result)
{
    return repeatOnEintr([&] { return ::statvfs(path, &result); }) == 0;
}

struct statvfs Sys::statvfs(const char* path)
{
    struct statvfs result {};
    if (!tryStatvfs(path, result))
        fail("statvfs", path);
    return result;
}

bool Sys::tryMkdir(const char* path, mode_t mode) { return ::mkdir(path, mode) == 0; }
void Sys::mkdir(const char* path, mode_t mode)
{
    if (!tryMkdir(path, mode))
        fail("mkdir", path);
}

bool Sys::tryRmdir(const char* path) { return ::rmdir(path) == 0; }
void Sys::rmdir(const char* path)
{
    if (!tryRmdir(path))
        fail("rmdir", path);
}

bool Sys::tryUnlink(const char* path) { return ::unlink(path) == 0; }
void Sys::unlink(const char* path)
{
    if (!tryUnlink(path))
        fail("unlink", path);
}

// An existing file at to is replaced in one step. Both paths must be on the same file system, else
// the call fails with EXDEV.
bool Sys::tryRename(const char* from, const char* to) { return ::rename(from, to) == 0; }
void Sys::rename(const char* from, const char* to)
{
    if (!tryRename(from, to))
        fail("rename", std::string(from) + " " + to);
}

bool Sys::tryChmod(const char* path, mode_t mode) { return ::chmod(path, mode) == 0; }
bool Sys::tryFchmod(int fd, mode_t mode) { return ::fchmod(fd, mode) == 0; }
bool Sys::tryTruncate(int fd, off_t length)
{
    return repeatOnEintr([&] { return ::ftruncate(fd, length); }) == 0;
}
void Sys::chmod(const char* path, mode_t mode)
{
    if (!tryChmod(path, mode))
        fail("chmod", path);
}

bool Sys::tryChown(const char* path, uid_t user, gid_t group) { return ::chown(path, user, group) == 0; }
void Sys::chown(const char* path, uid_t user, gid_t group)
{
    if (!tryChown(path, user, group))
        fail("chown", path);
}

bool Sys::trySymlink(const char* target, const char* path) { return ::symlink(target, path) == 0; }
void Sys::symlink(const char* target, const char* path)
{
    if (!trySymlink(target, path))
        fail("symlink", path);
}

bool Sys::tryReadlink(const char* path, std::string& target)
{
    std::string buffer(256, '\0');
    for (;;) {
        ssize_t n = ::readlink(path, buffer.data(), buffer.size());
        if (n < 0)
            return false;
        // readlink writes no NUL and cuts without a sign, so only a result shorter than the buffer
        // is surely whole. A target of exactly 256 bytes fills the first buffer and is read again
        // with 512.
        if (static_cast<size_t>(n) < buffer.size()) {
            buffer.resize(static_cast<size_t>(n));
            target = std::move(buffer);
            return true;
        }
        // The text may have been cut: try again with more room.
        buffer.resize(buffer.size() * 2);
    }
}

std::string Sys::readlink(const char* path)
{
    std::string target;
    if (!tryReadlink(path, target))
        fail("readlink", path);
    return target;
}

// Whole seconds only: the nanoseconds stay 0 from the initialiser. The flag 0 means that a
// symbolic link is followed and its target changed.
bool Sys::trySetTimes(const char* path, time_t accessTime, time_t modificationTime)
{
    struct timespec times[2] {};
    times[0].tv_sec = accessTime;
    times[1].tv_sec = modificationTime;
    return ::utimensat(AT_FDCWD, path, times, 0) == 0;
}

bool Sys::trySetTimes(int fd, time_t accessTime, time_t modificationTime)
{
    struct timespec times[2] {};
    times[0].tv_sec = accessTime;
    times[1].tv_sec = modificationTime;
    return ::futimens(fd, times) == 0;
}

void Sys::setTimes(const char* path, time_t accessTime, time_t modificationTime)
{
    if (!trySetTimes(path, accessTime, modificationTime))
        fail("utimensat", path);
}

bool Sys::tryAccess(const char* path, int mode)
{
    return repeatOnEintr([&] { return ::access(path, mode); }) == 0;
}

std::optional<std::string> Sys::realPath(const char* path)
{
    std::unique_ptr<char, decltype(&std::free)> real(::realpath(path, nullptr), &std::free);
    if (!real)
        return std::nullopt;
    return std::string(real.get());
}

void Sys::FileCloser::operator()(FILE* file) const noexcept
{
    if (file != nullptr)
        ::fclose(file);
}

// fopen reports failure by a null pointer, which repeatOnEintr does not recognise, hence the loop
// here. The mode "r" becomes "re".
Sys::File Sys::tryFopen(const char* path, const char* mode)
{
    std::string withCloexec = std::string(mode) + "e";
    for (;;) {
        FILE* file = ::fopen(path, withCloexec.c_str());
        if (file != nullptr || errno != EINTR)
            return File(file);
    }
}

Sys::File Sys::fopen(const char* path, const char* mode)
{
    File file = tryFopen(path, mode);
    if (!file)
        fail("fopen", path);
    return file;
}

// --- the system -------------------------------------------------------------------

bool Sys::tryGetRandom(void* buffer, size_t size)
{
    auto* p = static_cast<unsigned char*>(buffer);
    while (size > 0) {
        // Flags 0 means a wait until the kernel's generator is initialised. A short count moves p
        // and size on for the next call. On failure the start of buffer may already be filled.
        ssize_t n = repeatOnEintr([&] { return ::getrandom(p, size, 0); });
        if (n == 0)
            errno = EIO;
        if (n <= 0)
            return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

void Sys::getRandom(void* buffer, size_t size)
{
    if (!tryGetRandom(buffer, size))
        fail("getrandom", "");
}

bool Sys::tryHostName(std::string& name)
{
    // Linux fails with ENAMETOOLONG rather than cut the name; the last byte stays NUL
    // for systems that cut it silently.
    char buffer[256] = {};
    if (::gethostname(buffer, sizeof buffer - 1) != 0)
        return false;
    name = buffer;
    return true;
}

std::string Sys::hostName()
{
    std::string name;
    if (!tryHostName(name))
        fail("gethostname", "");
    return name;
}
