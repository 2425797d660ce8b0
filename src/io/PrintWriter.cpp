#include "io/PrintWriter.h"

#include <limits.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "io/Socket.h"
#include "io/Sys.h"
#include "lang/Exception.h"
#include "lang/Log.h"
#include "lang/String.h"
#include "lang/StringBuffer.h"

PrintWriter::PrintWriter(int fd, std::chrono::milliseconds writeTimeout) : writeTimeout_(writeTimeout)
{
    fd_ = Sys::tryDup(fd);
    if (!fd_) {
        int err = errno;
        throw Exception("PrintWriter::PrintWriter: dup %d %s", err, Sys::errorText(err).c_str());
    }
    struct stat info {};
    if (Sys::tryFstat(fd_.get(), info)) {
        if (S_ISSOCK(info.st_mode))
            kind_ = Kind::socket;
        else if (S_ISFIFO(info.st_mode))
            kind_ = Kind::pipe;
    }
    raw_ = fd_.get();
}

PrintWriter::PrintWriter(Socket& socket, std::chrono::milliseconds writeTimeout)
    : raw_(socket.getFd()), kind_(Kind::socket), writeTimeout_(writeTimeout)
{
}

void PrintWriter::print(const char* text)
{
    if (text != nullptr)
        write(text, 0, static_cast<int>(std::strlen(text)));
}

void PrintWriter::print(const String& text) { write(text.c_str(), 0, text.length()); }

void PrintWriter::print(const StringBuffer& text) { write(text.c_str(), 0, text.length()); }

void PrintWriter::write(const std::string_view* parts, std::size_t count)
{
    std::size_t sent = 0;
    if (kind_ == Kind::socket && count > 0) {
        std::vector<struct iovec> vectors(count);
        for (std::size_t i = 0; i < count; ++i)
            vectors[i] = {const_cast<char*>(parts[i].data()), parts[i].size()};
        struct msghdr message {};
        message.msg_iov = vectors.data();
        message.msg_iovlen = count;
        const ssize_t n = Sys::trySendMessage(raw_, message, MSG_DONTWAIT);
        if (n > 0)
            sent = static_cast<std::size_t>(n);
    }
    // What did not go at once goes as write sends it.
    for (std::size_t i = 0; i < count; ++i) {
        const std::string_view part = parts[i];
        if (sent >= part.size()) {
            sent -= part.size();
            continue;
        }
        write(part.data(), static_cast<int>(sent), static_cast<int>(part.size() - sent));
        sent = 0;
    }
}

void PrintWriter::write(const char* data, int offset, int length)
{
    // A socket is tried at once and waited for only when it has no room; a pipe or a
    // file is waited for first, as a write to it could block.
    bool wait = kind_ != Kind::socket;
    while (length > 0) {
        if (wait) {
            int ready = Sys::waitWritable(raw_, static_cast<int>(writeTimeout_.count()));
            if (ready < 0) {
                int err = errno;
                Log::get().debug("PrintWriter::write", "select: errno = %d <%s>", err, Sys::errorText(err).c_str());
            } else if (ready == 0) {
                throw Exception(ErrorKind::timeout, "timeout");
            }
        }
        wait = true;

        // Take no more than the descriptor has room for, so that the time limit
        // holds: a blocking write of a large block to a peer that stops reading
        // would wait for ever. Sockets are asked not to block for this call only
        // (the descriptor's own mode is shared with its other users); a pipe that
        // is writable has room for PIPE_BUF bytes.
        ssize_t n;
        if (kind_ == Kind::socket) {
            n = Sys::trySend(raw_, data + offset, static_cast<size_t>(length), MSG_DONTWAIT);
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                continue;
        } else {
            size_t size = static_cast<size_t>(length);
            if (kind_ == Kind::pipe && size > PIPE_BUF)
                size = PIPE_BUF;
            n = Sys::tryWrite(raw_, data + offset, size);
        }
        if (n < 0) {
            int err = errno;
            Log::get().debug("PrintWriter::write", "write: errno = %d <%s>", err, Sys::errorText(err).c_str());
            return;
        }
        if (n == 0)
            return;
        offset += static_cast<int>(n);
        length -= static_cast<int>(n);
    }
}
