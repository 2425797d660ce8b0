#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>

#include "io/Fd.h"
#include "io/Socket.h"
#include "lang/String.h"

// The listening TCP socket of the daemon (IPv4). Binding is retried, because the
// previous instance of the daemon may still hold the port for a while after a restart.
class ServerSocket {
public:
    static constexpr int listenBacklog = 128;
    struct Options {
        // Where to listen; the wildcard address by default.
        String address = "0.0.0.0";
        int bindAttempts = 600;
        std::chrono::milliseconds retryDelay{1000};
    };

    // socket, SO_REUSEADDR, bind (600 attempts one second apart), listen with a
    // backlog of listenBacklog. Throws "socket() failed", "cannot bind socket to port <port>"
    // or "listen() failed".
    explicit ServerSocket(int port);
    ServerSocket(int port, const Options& options);

    // The longest pause between two accept attempts while descriptors or memory run short.
    static constexpr std::chrono::milliseconds maxResourceDelay{500};
    // A shortage that comes back this soon after its logged end is the same one in the
    // log unless it lasts this long: threads that wait at the listener side by side
    // take what comes free at once.
    static constexpr std::chrono::seconds shortageSettle{1};

    // Waits for one connection, which has TCP_NODELAY (taken over from the listener). A
    // shortage of descriptors or memory is waited out (logged once per shortage). Throws
    // "accept() failed on port <port>". With an interrupt descriptor, returns nullptr once
    // that one is readable.
    std::unique_ptr<Socket> accept(int interruptFd = -1);
    // One accept attempt, as accept makes them: it waits for a connection, at most the
    // accept wait when one is set; nullptr when none came or it failed early. A
    // shortage is waited out for the next back-off step first. Throws as accept.
    // Threads that call it at once wait side by side, and each connection goes to one
    // of them.
    std::unique_ptr<Socket> acceptOnce();

    // Makes an accept attempt give up after wait without a connection (0: waits for
    // ever). Accepted sockets do not keep it. Throws "setsockopt SO_RCVTIMEO: <errno text>".
    void setAcceptWait(std::chrono::milliseconds wait);

    int getPort() const { return port_; }
    int getFd() const { return fd_.get(); }

private:
    // A shortage is logged when an attempt meets it, its end when an attempt after it
    // gets a connection; each once, whichever thread meets them. One that comes back
    // within shortageSettle of a logged end is logged only once it lasts that long.
    void noteShortage(int err);
    void endShortage();

    int port_;
    Fd fd_;
    std::atomic<bool> shortage_{false};  // changed under shortageLock_
    std::mutex shortageLock_;               // guards the two below
    bool shortageLogged_ = false;
    std::optional<std::chrono::steady_clock::time_point> shortageEnded_;  // the last logged end
    // The back-off while descriptors or memory run short (milliseconds).
    std::atomic<int> delayMs_{0};
    bool acceptWaits_ = false;  // accepted sockets inherit the wait, and lose it
};
