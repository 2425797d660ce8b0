// One TCP connection to the server: connect with a time limit, write everything,
// read LF-terminated lines with a time limit and, on request, stop for Ctrl-C.
// Owns its descriptor.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

#include "ServerAddress.h"

class Connection {
public:
    enum class Read { Line, Interrupted, Closed, Timeout };

    // Throws ClientError(exitConnection) naming the address and the reason.
    static Connection open(const ServerAddress& address, std::chrono::milliseconds timeout);

    explicit Connection(int fd = -1) : fd_(fd) {}
    Connection(Connection&& other) noexcept;
    Connection& operator=(Connection&& other) noexcept;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection();

    bool isOpen() const { return fd_ >= 0; }

    // Writes every byte. Throws ClientError(exitConnection) when the connection is
    // gone, ClientError(exitCancelled) when Ctrl-C is pending.
    void sendAll(const char* data, size_t size);
    void sendAll(const std::string& bytes) { sendAll(bytes.data(), bytes.size()); }

    // The next line without its line end (LF, CR LF). A negative timeout waits for
    // ever. With interruptible, Ctrl-C ends the wait with Read::Interrupted (the
    // press stays pending until Interrupt::take()).
    Read readLine(std::string& line, std::chrono::milliseconds timeout, bool interruptible = false);
    // Everything up to the end of input or the time limit (for the HTTP status page).
    std::string readAll(std::chrono::milliseconds timeout);

    void close();

private:
    // Waits for bytes until the deadline; Read::Line means some arrived.
    Read fill(std::chrono::steady_clock::time_point deadline, bool forever, bool interruptible);

    int fd_ = -1;
    std::string buffer_;
    bool ended_ = false;
};
