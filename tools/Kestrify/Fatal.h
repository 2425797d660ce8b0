#pragma once

#include <stdexcept>
#include <string>

// A problem that ends the verification before it could tell good from bad
// (a missing medium, an unreadable volume, bad arguments). Its text is the
// last line the program prints, which is what the daemon shows.
struct Fatal : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Wrong command line; main() adds the usage text.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// printf-style formatting for the texts above and the report lines.
std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
