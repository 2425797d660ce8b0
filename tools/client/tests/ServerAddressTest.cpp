/*
 * Runs a table of address texts through ServerAddress::parse, comparing host and port where one is
 * accepted, and then checks that text() writes an address back in full.
 */
#include <gtest/gtest.h>

#include "ServerAddress.h"

TEST(ServerAddress, Forms)
{
    struct Case {
        const char* text;
        bool valid;
        const char* host;
        int port;
    };
    // A missing port becomes 12411, and ports run from 1 to 65535. An IPv6 host needs brackets
    // before a port; bare "::1" is all host.
    const Case cases[] = {
        {"localhost", true, "localhost", 12411},
        {"burner:2000", true, "burner", 2000},
        {"10.0.0.5:65535", true, "10.0.0.5", 65535},
        {"[::1]:4000", true, "::1", 4000},
        {"[fe80::1]", true, "fe80::1", 12411},
        {"::1", true, "::1", 12411},
        {"", false, "", 0},
        {":80", false, "", 0},
        {"host:", false, "", 0},
        {"host:0", false, "", 0},
        {"host:65536", false, "", 0},
        {"host:12x", false, "", 0},
        {"[::1", false, "", 0},
        {"[::1]x", false, "", 0},
        {"[]:80", false, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::optional<ServerAddress> a = ServerAddress::parse(c.text);
        ASSERT_EQ(a.has_value(), c.valid);
        if (a) {
            EXPECT_EQ(a->host, c.host);
            EXPECT_EQ(a->port, c.port);
        }
    }
    // text() puts the brackets back and spells out the default port.
    EXPECT_EQ(ServerAddress::parse("[::1]:4000")->text(), "[::1]:4000");
    EXPECT_EQ(ServerAddress::parse("burner")->text(), "burner:12411");
}
