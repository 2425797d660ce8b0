#pragma once

class String;

// Root of the value classes (String, and the configuration's Boolean and Integer).
class Object {
public:
    constexpr Object() = default;
    constexpr Object(const Object&) = default;
    constexpr Object& operator=(const Object&) = default;
    constexpr virtual ~Object() = default;

    // True when the object is of the named class or of a class it derives from.
    virtual bool instanceOf(const char* className) const;
    // The object's text, owned by the caller.
    virtual String toString() const;
};
