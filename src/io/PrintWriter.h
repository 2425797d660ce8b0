#pragma once

#include <string_view>

#include <chrono>

#include "io/Fd.h"

class Socket;
class String;
class StringBuffer;

// Writes to its own duplicate of a descriptor and never waits longer than the
// write time limit (a minute) for the descriptor to take more data. Only that time
// limit is reported (Exception "timeout"); a write error ends the write quietly
// and is logged under the debug topic "PrintWriter::write".
class PrintWriter {
public:
    static constexpr std::chrono::milliseconds defaultWriteTimeout{60000};

    // Throws "PrintWriter::PrintWriter: dup <errno> <errno text>".
    explicit PrintWriter(int fd, std::chrono::milliseconds writeTimeout = defaultWriteTimeout);
    // Writes to the socket's own descriptor (no duplicate); close and detach leave it
    // to the socket. The socket outlives the writer.
    explicit PrintWriter(Socket& socket, std::chrono::milliseconds writeTimeout = defaultWriteTimeout);
    PrintWriter(const PrintWriter&) = delete;
    PrintWriter& operator=(const PrintWriter&) = delete;
    ~PrintWriter() = default;

    void print(const char* text);
    void print(const String& text);
    void print(const StringBuffer& text);
    // Writes length bytes from data + offset. Throws Exception "timeout" when the
    // descriptor does not become writable in time; part of the data may be written.
    void write(const char* data, int offset, int length);
    // The parts one after the other, as writes of each would send them; a socket with
    // room for all takes them in one call (the peer gets them in one segment).
    void write(const std::string_view* parts, std::size_t count);

    // Closes the descriptor if it is open (a socket's own one is only let go).
    void close()
    {
        fd_.close();
        raw_ = -1;
    }
    // Hands the descriptor over; the writer is left without one. A socket's own
    // descriptor stays with the socket (an empty one is handed).
    Fd detach()
    {
        raw_ = -1;
        return std::move(fd_);
    }

    int getFd() const { return raw_; }

private:
    enum class Kind { socket, pipe, other };

    Fd fd_;  // the duplicate, when the writer has one
    int raw_ = -1;  // the descriptor written to
    Kind kind_ = Kind::other;
    std::chrono::milliseconds writeTimeout_;
};
