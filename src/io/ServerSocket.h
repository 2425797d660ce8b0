#pragma once

#include <atomic>
#include <chrono>
#include <memory>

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

    // Waits for one connection, which gets TCP_NODELAY. A shortage of descriptors or
    // memory is waited out (logged once per shortage). Throws "accept() failed on port <port>".
    // With an interrupt descriptor, returns nullptr once that one is readable.
    std::unique_ptr<Socket> accept(int interruptFd = -1);
    // One accept attempt as accept makes it, for a listener found readable: nullptr when
    // another thread took the connection or it failed early; a shortage is waited out
    // for the next back-off step first. Throws as accept.
    std::unique_ptr<Socket> acceptReady();

    // Lets tryAccept be called beside accept (the listener stops blocking; accept
    // waits for it instead). Throws "fcntl <fd>: <errno text>".
    void allowTries();
    // A connection waiting to be accepted, with TCP_NODELAY; nullptr when none waits
    // or accepting fails (accept then meets the failure and deals with it).
    std::unique_ptr<Socket> tryAccept();

    int getPort() const { return port_; }
    int getFd() const { return fd_.get(); }

private:
    // The end of a shortage, whichever thread accepts first after it, is logged once.
    void endShortage();

    // One attempt; wait is set when nothing waits at the listener.
    std::unique_ptr<Socket> attempt(bool& wait);

    int port_;
    Fd fd_;
    std::atomic<bool> shortage_{false};
    // The back-off while descriptors or memory run short (milliseconds).
    std::atomic<int> delayMs_{0};
};
