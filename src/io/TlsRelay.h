#pragma once

#include <functional>
#include <memory>

#include "io/Socket.h"
#include "io/Thread.h"

class TlsContext;

// One connection of the TLS port. After the handshake the plain side is a local
// socket pair: one end goes to the ordinary connection handling (writer protocol or
// HTTP, which never see TLS), the relay thread moves the bytes between the other end
// and the TLS connection until both sides are done.
class TlsRelay : public Thread {
public:
    // How long a client may take for its handshake.
    static constexpr int handshakeMs = 10000;

    // Hands the plain end to the connection handling; returns 0 or an error number.
    using Starter = std::function<int(std::unique_ptr<Socket> plain)>;

    // The context must outlive the relay.
    TlsRelay(const TlsContext& context, std::unique_ptr<Socket> connection, Starter starter);
    ~TlsRelay() override;

    void run() override;

private:
    const TlsContext& context_;
    std::unique_ptr<Socket> connection_;
    Starter starter_;
};
