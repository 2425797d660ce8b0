#pragma once

#include <memory>

#include "io/ServerSocket.h"
#include "io/TlsContext.h"

class Config;

// The optional second port: the writer protocol and HTTP, both inside TLS. Opened
// (bound, certificate and key read) while the daemon still has its privileges,
// served once the services run.
class TlsPort {
public:
    // Null when tlsPortNo is 0 or no certificate or key is named. A port that cannot
    // be opened is logged by serve and left out: the plain port keeps working.
    static std::unique_ptr<TlsPort> open(const Config& config);

    // Starts the accept loop on a thread of its own; the port lives on in it.
    static void serve(std::unique_ptr<TlsPort> port);

    TlsPort(std::unique_ptr<ServerSocket> socket, std::unique_ptr<TlsContext> context)
        : socket_(std::move(socket)), context_(std::move(context))
    {
    }
    explicit TlsPort(String failure) : failure_(std::move(failure)) {}

private:
    String failure_;  // why the port is not served; the log is not open when it is opened
    friend class TlsAcceptLoop;
    std::unique_ptr<ServerSocket> socket_;
    std::unique_ptr<TlsContext> context_;
};
