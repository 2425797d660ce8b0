// One line from the server, sorted by its tag.
#pragma once

#include <string>

struct ServerLine {
    enum class Kind { Ok, Err, Info, Hint, Tool, Other };

    Kind kind = Kind::Other;
    // The line without its tag (the whole line for Other).
    std::string text;
    // For Tool: "cdrecord", "mkisofs" or "verify".
    std::string tool;

    static ServerLine parse(const std::string& line);
    bool final() const { return kind == Kind::Ok || kind == Kind::Err; }
};
