#include "lang/Object.h"

#include "lang/String.h"

#include <cstring>

bool Object::instanceOf(const char* className) const {
    return className != nullptr && std::strcmp(className, "Object") == 0;
}

// The fallback text for classes that do not override it.
String Object::toString() const {
    return String("Object");
}
