#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "io/Fd.h"

// The one place where the daemon makes system calls.
//
// Every wrapper repeats a call interrupted by a signal (EINTR), except close,
// which Fd never repeats. The plain form throws Exception "<call> <detail>: <errno text>"
// on failure; the try form returns -1, false or an invalid Fd and leaves errno
// set, for callers that report failures in their own words. Every descriptor
// and stream opened here is close-on-exec, so that a child started by one
// connection never inherits another connection's socket or pipe.
// Time limits are milliseconds; a negative limit waits without one.
class Sys {
public:
    Sys() = delete;

    // The text for an errno value; safe to call from any thread.
    static std::string errorText(int err);

    // --- descriptors -------------------------------------------------------
    // open(2) with O_CLOEXEC added. Throws "open <path>: <errno text>".
    static Fd open(const char* path, int flags, mode_t mode = 0);
    static Fd tryOpen(const char* path, int flags, mode_t mode = 0);

    // A pipe, both ends close-on-exec. Throws "pipe2: <errno text>".
    struct Pipe {
        Fd readEnd;
        Fd writeEnd;
    };
    static Pipe pipe();
    static bool tryPipe(Pipe& pipe);

    // A close-on-exec duplicate (fcntl F_DUPFD_CLOEXEC). Throws "dup <fd>: <errno text>".
    static Fd dup(int fd);
    static Fd tryDup(int fd);

    // One read(2). Returns the byte count, 0 at the end of input.
    // Throws "read <fd>: <errno text>".
    static ssize_t read(int fd, void* buffer, size_t size);
    static ssize_t tryRead(int fd, void* buffer, size_t size);

    // One write(2). Returns the byte count. Throws "write <fd>: <errno text>".
    static ssize_t write(int fd, const void* data, size_t size);
    static ssize_t tryWrite(int fd, const void* data, size_t size);
    // Writes everything, as many write(2) calls as it takes; a blocking descriptor
    // is assumed. Throws "write <fd>: <errno text>" (also when write returns 0).
    static void writeAll(int fd, const void* data, size_t size);

    // One pwrite(2) of size bytes at offset; the file position stays. Returns the
    // byte count. Throws "pwrite <fd>: <errno text>".
    static ssize_t pwrite(int fd, const void* data, size_t size, off_t offset);
    static ssize_t tryPwrite(int fd, const void* data, size_t size, off_t offset);

    // lseek(2); returns the new position. Throws "lseek <fd>: <errno text>".
    static off_t seek(int fd, off_t offset, int whence);
    static off_t trySeek(int fd, off_t offset, int whence);

    // One send(2) on a socket, with flags (MSG_DONTWAIT: this call only does not block).
    // Throws "send <fd>: <errno text>".
    static ssize_t send(int fd, const void* data, size_t size, int flags);
    static ssize_t trySend(int fd, const void* data, size_t size, int flags);
    static ssize_t trySendMessage(int fd, const struct msghdr& message, int flags);

    // Switches O_NONBLOCK on or off. Throws "fcntl <fd>: <errno text>".
    static void setNonBlocking(int fd, bool on);

    // --- waiting, always with a time limit (negative: none) -----------------
    // poll(2); an interrupted wait is repeated with the time that is left.
    // Returns poll's result: the number of ready entries, 0 on time-out, -1 on error.
    static int poll(struct pollfd* fds, nfds_t count, int timeoutMs);
    // 1 when fd is readable (data, end of input, hang-up or error condition),
    // 0 when the time is up, -1 when the wait failed (errno set).
    static int waitReadable(int fd, int timeoutMs);
    // As waitReadable, for writability.
    static int waitWritable(int fd, int timeoutMs);

    // --- sockets -------------------------------------------------------------
    // socket(2) with SOCK_CLOEXEC added. Throws "socket: <errno text>".
    static Fd socket(int domain, int type, int protocol);
    static Fd trySocket(int domain, int type, int protocol);
    // accept4(2) with SOCK_CLOEXEC. Throws "accept <fd>: <errno text>".
    static Fd accept(int fd, struct sockaddr* address = nullptr, socklen_t* length = nullptr);
    static Fd tryAccept(int fd, struct sockaddr* address = nullptr, socklen_t* length = nullptr);
    // Sets an int-valued socket option. Throws "setsockopt <fd>: <errno text>".
    static void setIntOption(int fd, int level, int name, int value);
    static bool trySetIntOption(int fd, int level, int name, int value);

    // The peer of a connected socket. nullopt when the system does not know it
    // (errno set). For IPv4 peers address is the dotted-decimal form and ipv4 is true.
    struct Peer {
        std::string address;
        int port = 0;
        bool ipv4 = false;
    };
    static std::optional<Peer> peer(int fd);
    // The peer of an address that accept or getpeername filled in.
    static Peer peerOf(const struct sockaddr_storage& address);

    // --- files and directories ------------------------------------------------
    // Throw "<call> <path>: <errno text>"; the try forms return false (errno set).
    static struct stat stat(const char* path);
    static bool tryStat(const char* path, struct stat& result);
    static bool tryLstat(const char* path, struct stat& result);
    static bool tryFstat(int fd, struct stat& result);
    static struct statvfs statvfs(const char* path);
    static bool tryStatvfs(const char* path, struct statvfs& result);
    static void mkdir(const char* path, mode_t mode);
    static bool tryMkdir(const char* path, mode_t mode);
    static void rmdir(const char* path);
    static bool tryRmdir(const char* path);
    static void unlink(const char* path);
    static bool tryUnlink(const char* path);
    static void rename(const char* from, const char* to);
    static bool tryRename(const char* from, const char* to);
    static void chmod(const char* path, mode_t mode);
    static bool tryChmod(const char* path, mode_t mode);
    static bool tryFchmod(int fd, mode_t mode);
    // Cuts or extends an open file to length bytes (ftruncate(2)).
    static bool tryTruncate(int fd, off_t length);
    static void chown(const char* path, uid_t user, gid_t group);
    static bool tryChown(const char* path, uid_t user, gid_t group);
    static void symlink(const char* target, const char* path);
    static bool trySymlink(const char* target, const char* path);
    // The target of a symbolic link.
    static std::string readlink(const char* path);
    static bool tryReadlink(const char* path, std::string& target);
    // Sets access and modification time (seconds since the epoch).
    static void setTimes(const char* path, time_t accessTime, time_t modificationTime);
    static bool trySetTimes(const char* path, time_t accessTime, time_t modificationTime);
    // The same on an open file (futimens(2)).
    static bool trySetTimes(int fd, time_t accessTime, time_t modificationTime);

    // access(2) with the real ids: false when mode is not granted (errno set).
    static bool tryAccess(const char* path, int mode);
    // The canonical absolute form of an existing path (realpath(3)); nullopt when it
    // cannot be resolved (errno set).
    static std::optional<std::string> realPath(const char* path);

    // A C stream, opened close-on-exec ("e" is added to mode), closed by its owner.
    struct FileCloser {
        void operator()(FILE* file) const noexcept;
    };
    using File = std::unique_ptr<FILE, FileCloser>;
    // Throws "fopen <path>: <errno text>".
    static File fopen(const char* path, const char* mode);
    static File tryFopen(const char* path, const char* mode);

    // --- the system -------------------------------------------------------------
    // Fills all size bytes from getrandom(2), as many calls as it takes (large
    // requests come back short). Throws "getrandom: <errno text>".
    static void getRandom(void* buffer, size_t size);
    static bool tryGetRandom(void* buffer, size_t size);
    // This machine's name (gethostname(2)). Throws "gethostname: <errno text>".
    static std::string hostName();
    static bool tryHostName(std::string& name);
};
