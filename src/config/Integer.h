#pragma once

#include "lang/Object.h"
#include "lang/String.h"

#include <cstdint>

// A number value of the configuration's item table.
class Integer : public Object {
public:
    explicit Integer(std::int32_t value) : value(value) {}

    bool instanceOf(const char* className) const override;
    // The decimal text.
    String toString() const override;

    std::int32_t value;
};
