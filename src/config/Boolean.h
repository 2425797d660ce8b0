#pragma once

#include "lang/Object.h"
#include "lang/String.h"

// A flag value of the configuration's item table.
class Boolean : public Object {
public:
    explicit Boolean(bool value) : value(value) {}

    bool instanceOf(const char* className) const override;
    // "true" or "false".
    String toString() const override;

    bool value;
};
