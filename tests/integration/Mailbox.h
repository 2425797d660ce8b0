#pragma once

// A stand-in for the mail program: it appends its arguments ("args: ...") and its
// standard input to a mailbox file, so a test reads what the daemon mailed.
#include <string>

#include "../../tools/client/tests/ClientHarness.h"

namespace clienttest {

struct Mailbox {
    explicit Mailbox(const TempDir& dir) : bin(dir.makeDir("fakebin")), box(dir.file("mailbox"))
    {
        dir.write("fakebin/mail", "#!/bin/sh\necho \"args: $*\" >> '" + box + "'\ncat >> '" + box + "'\n", 0755);
    }
    // The password of the last message for the user ("User: ID, Password: XXXXXXXX").
    std::string passwordOf(const std::string& user) const
    {
        std::string password;
        std::string marker = "User: " + user + ", Password: ";
        for (const std::string& line : lines(readFile(box)))
            if (line.rfind(marker, 0) == 0)
                password = line.substr(marker.size());
        return password;
    }
    std::string bin;
    std::string box;
};

}  // namespace clienttest
