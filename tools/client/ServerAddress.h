// Where the server is: "host", "host:port", "[v6-address]:port" or a bare IPv6 address.
#pragma once

#include <optional>
#include <string>

struct ServerAddress {
    static constexpr int defaultPort = 12411;

    std::string host;
    int port = defaultPort;

    // nullopt when the text is empty, has an empty host or a port outside 1..65535.
    static std::optional<ServerAddress> parse(const std::string& text);
    // host:port, with brackets around an IPv6 host.
    std::string text() const;
};
