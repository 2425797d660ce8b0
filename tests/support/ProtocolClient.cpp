/*
 * Connects to a loopback port and, unless made by silent(), sends the switch line and stores the
 * reply as the greeting. connectOrThrow runs before the base is built, so LineConnection never
 * receives -1.
 */
#include "ProtocolClient.h"

#include <stdexcept>

#include "Network.h"

namespace {

int connectOrThrow(int port)
{
    int fd = connectLoopback(port);
    if (fd < 0)
        throw std::runtime_error("port " + std::to_string(port) + " does not answer");
    return fd;
}

}  // namespace

ProtocolClient::ProtocolClient(int port, Timeout timeout) : LineConnection(connectOrThrow(port))
{
    send("QRLP\n");
    greeting_ = readReply(timeout);
}

ProtocolClient::ProtocolClient(int port, Silent) : LineConnection(connectOrThrow(port))
{
}

ProtocolClient ProtocolClient::silent(int port)
{
    return ProtocolClient(port, Silent{});
}
