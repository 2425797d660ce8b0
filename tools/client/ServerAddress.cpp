/*
 * Turns the text that names a server into host and port, and back again. parse() first splits by
 * shape, brackets or a single colon, and then checks host and port in one place for both shapes.
 * Without a port the default stays, but a colon with nothing after it is refused.
 */
#include "ServerAddress.h"

#include <cctype>

namespace {

std::optional<int> parsePort(const std::string& text)
{
    // Five digits are enough for 65535 and keep the sum below from overflowing: it reaches 99999
    // at most.
    if (text.empty() || text.size() > 5)
        return std::nullopt;
    int port = 0;
    for (char c : text) {
        // isdigit is undefined for negative values, hence the cast.
        if (!std::isdigit(static_cast<unsigned char>(c)))
            return std::nullopt;
        port = port * 10 + (c - '0');
    }
    if (port < 1 || port > 65535)
        return std::nullopt;
    return port;
}

}  // namespace

std::optional<ServerAddress> ServerAddress::parse(const std::string& text)
{
    ServerAddress address;
    std::string portText;
    if (!text.empty() && text[0] == '[') {
        size_t close = text.find(']');
        if (close == std::string::npos)
            return std::nullopt;
        address.host = text.substr(1, close - 1);
        std::string rest = text.substr(close + 1);
        if (!rest.empty()) {
            if (rest[0] != ':')
                return std::nullopt;
            portText = rest.substr(1);
            if (portText.empty())
                return std::nullopt;
        }
    } else {
        size_t colon = text.find(':');
        // More than one colon: an IPv6 address without a port.
        if (colon != std::string::npos && text.find(':', colon + 1) == std::string::npos) {
            address.host = text.substr(0, colon);
            portText = text.substr(colon + 1);
            if (portText.empty())
                return std::nullopt;
        } else {
            address.host = text;
        }
    }
    if (address.host.empty())
        return std::nullopt;
    if (!portText.empty()) {
        std::optional<int> port = parsePort(portText);
        if (!port)
            return std::nullopt;
        address.port = *port;
    }
    return address;
}

std::string ServerAddress::text() const
{
    // Without brackets, host "::1" and port 80 would give "::1:80", which parse() reads as a bare
    // address.
    bool v6 = host.find(':') != std::string::npos;
    return (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}
