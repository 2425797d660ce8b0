#pragma once

#include <chrono>
#include <memory>

#include "io/BufferedInputStream.h"
#include "io/Fd.h"
#include "lang/String.h"

// One accepted TCP connection. It owns the descriptor; users may build their own
// streams on getFd() but never close it. Destruction closes gracefully: the
// sending side is shut down and what the peer still sends is read and dropped,
// so that the peer receives everything before the connection ends.
class Socket {
public:
    // How long the graceful close waits for the peer to finish.
    static constexpr std::chrono::milliseconds defaultDrainTime{10000};

    explicit Socket(Fd fd, std::chrono::milliseconds drainTime = defaultDrainTime);
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    ~Socket();
    // Ends the connection as destruction does; the socket is left without one.
    void close();
    bool isOpen() const { return static_cast<bool>(fd_); }

    BufferedInputStream& getInputStream() { return *input_; }
    int getFd() const { return fd_.get(); }

    // The peer's IPv4 address in dotted-decimal form, asked of the system until it
    // is known; "unknown" while the system cannot tell.
    const String& getPeerName();
    // For a connection whose peer is known from its accept.
    void setPeerName(String name)
    {
        peerName_ = std::move(name);
        peerKnown_ = true;
    }

    // How long the close waits for the peer to finish; 0 closes at once.
    void setDrainTime(std::chrono::milliseconds drainTime) { drainTime_ = drainTime; }
    // For a peer known to have sent nothing that is unread: the close needs neither a
    // drain nor a shutdown before it.
    void setCloseAtOnce() { closeAtOnce_ = true; }
    // Sends what the socket takes at once, without waiting; false when not all of it went.
    bool sendWithoutWaiting(const char* data, size_t size);

    // Makes a read that waits longer than timeoutMs fail (0: wait for ever), so that
    // a peer that stops sending in the middle of a body cannot hold the connection.
    // False when the system refuses.
    static bool setReceiveTimeout(int fd, int timeoutMs);

    // Switches TCP keep-alive on. Throws "setsockopt SO_KEEPALIVE: <errno text>".
    void setKeepAlive() { setKeepAlive(getFd()); }
    static void setKeepAlive(int fd);

private:
    Fd fd_;
    std::unique_ptr<BufferedInputStream> input_;
    String peerName_;
    bool peerKnown_ = false;
    bool closeAtOnce_ = false;
    std::chrono::milliseconds drainTime_;
};
