/*
 * Gives a number value its type name test, falling back on Object, and its text.
 */
#include "config/Integer.h"

#include <cstring>

bool Integer::instanceOf(const char* className) const {
    return (className != nullptr && std::strcmp(className, "Integer") == 0) || Object::instanceOf(className);
}

String Integer::toString() const {
    return String::valueOf(static_cast<int>(value));
}
