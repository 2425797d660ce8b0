#pragma once

#include <functional>
#include <string>

#include "lang/Exception.h"

// The message of the Exception that action throws; none when it throws nothing.
inline std::string messageOf(const std::function<void()>& action, const char* none = "")
{
    try {
        action();
    } catch (const Exception& e) {
        return e.message().str();
    }
    return none;
}
