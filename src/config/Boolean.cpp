/*
 * Answers type checks by class name, passing other names and null on to Object.
 */
#include "config/Boolean.h"

#include <cstring>

bool Boolean::instanceOf(const char* className) const {
    return (className != nullptr && std::strcmp(className, "Boolean") == 0) || Object::instanceOf(className);
}

String Boolean::toString() const {
    return String(value ? "true" : "false");
}
