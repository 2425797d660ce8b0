#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

// The client end of a line-based connection (a TCP socket or one end of a
// socketpair), for tests: sends bytes, reads LF-terminated lines with a deadline.
// It owns the descriptor.
class LineConnection {
public:
    using Timeout = std::chrono::milliseconds;
    static constexpr Timeout defaultTimeout{10000};

    explicit LineConnection(int fd);
    LineConnection(LineConnection&& other) noexcept;
    LineConnection& operator=(LineConnection&& other) noexcept;
    LineConnection(const LineConnection&) = delete;
    LineConnection& operator=(const LineConnection&) = delete;
    virtual ~LineConnection();

    int fd() const { return fd_; }

    // Writes every byte (in one write call when the socket takes them).
    void send(const std::string& bytes);
    void sendLine(const std::string& line) { send(line + "\n"); }

    // The next line without its LF; nullopt at the end of input or when nothing
    // complete arrived in time (timedOut() then tells which).
    std::optional<std::string> readLine(Timeout timeout = defaultTimeout);
    // Lines up to and including the final one ("OK ..." or "ERR ..."); fewer when the
    // connection ends or the time runs out first.
    std::vector<std::string> readReply(Timeout timeout = defaultTimeout);
    // sendLine, then readReply.
    std::vector<std::string> command(const std::string& line, Timeout timeout = defaultTimeout);
    // True when the peer closes the connection within the time; data that arrives
    // meanwhile is collected and returned by later reads.
    bool waitClosed(Timeout timeout = defaultTimeout);
    bool timedOut() const { return timedOut_; }

    void close();
    // No more sending; the peer sees the end of input.
    void shutdownWrite();

    static bool isFinal(const std::string& line);

private:
    // Waits for more bytes until the deadline; false at the end of input or time-out.
    bool fill(std::chrono::steady_clock::time_point deadline);

    int fd_ = -1;
    std::string buffer_;
    bool ended_ = false;
    bool timedOut_ = false;
};
