#pragma once

#include <cstdint>
#include <cstdio>
#include <stdexcept>

// Everything the daemon reads from us: lines that begin with the number of
// MB checked so far, and one "error: " line per difference.
class Report {
public:
    // Thrown when so many differences were found that going on is pointless.
    struct GiveUp : std::runtime_error {
        GiveUp() : std::runtime_error("too many differences") {}
    };

    explicit Report(std::FILE* out, int maxDifferences = 100);

    // Counts bytes compared; prints a progress line at every whole MB.
    void checked(uint64_t bytes);
    // The final count, unless the line before gave it already.
    void finish();
    // One difference; throws GiveUp past the limit.
    void difference(const char* fmt, ...) __attribute__((format(printf, 2, 3)));

    int differences() const { return differences_; }

private:
    void progressLine();

    std::FILE* out_;
    int maxDifferences_;
    int differences_ = 0;
    uint64_t bytes_ = 0;
    uint64_t printedMB_ = 0;
    bool lastWasProgress_ = false;
};
