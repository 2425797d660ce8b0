#pragma once

#include <string>
#include <vector>

#include "LineConnection.h"

// A writer-protocol client over TCP. It asks to be switched to the protocol at once
// ("QRLP" and its line end in one write, so that the web server does not wait for
// more) and reads the greeting up to its final line.
class ProtocolClient : public LineConnection {
public:
    // Throws std::runtime_error when the port does not answer.
    explicit ProtocolClient(int port, Timeout timeout = defaultTimeout);
    // Without the switch: the server greets after its silence limit.
    static ProtocolClient silent(int port);

    const std::vector<std::string>& greeting() const { return greeting_; }

private:
    struct Silent {};
    ProtocolClient(int port, Silent);
    std::vector<std::string> greeting_;
};
