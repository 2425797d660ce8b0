#pragma once

#include <cstdint>

class Medium;
class Report;

// Compares a run of bytes of two media block by block: an image file with
// the disc it was written to, or a master disc with its copy. Neighbouring
// differing blocks make one report line; blocks are counted from the start
// of the expected side, read errors name the block of the disc.
class ByteCompare {
public:
    explicit ByteCompare(Report& report);

    // length bytes of expected from block 0 against actual from block
    // actualStart; what names the expected side in the report ("the image").
    void run(const Medium& expected, const Medium& actual, uint32_t actualStart, uint64_t length,
             const char* what);

private:
    void flushRun();

    Report& report_;
    const char* what_ = "";
    uint64_t runFirst_ = 0;
    uint64_t runCount_ = 0;
};
