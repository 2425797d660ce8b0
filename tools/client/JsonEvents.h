// --json: every event as one JSON object on its own line, {"event":"<type>", ...},
// for scripts. Text that is not valid UTF-8 is escaped byte by byte as Latin-1.
#pragma once

#include <cstdio>
#include <string>

#include "Event.h"

class JsonEvents : public Reporter {
public:
    explicit JsonEvents(std::FILE* out) : out_(out) {}
    void report(const Event& event) override;

    // A JSON string literal, quotes included.
    static std::string quote(const std::string& text);
    // The object for one event, without the line end.
    static std::string format(const Event& event);

private:
    std::FILE* out_;
};
