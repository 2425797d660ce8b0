#pragma once

#include "lang/String.h"

// The one error type of the daemon: a message (plain text for the client or the log)
// and an optional HTML hint for the administrator. Thrown by value, caught by reference.
class Exception {
public:
    // The formatted text is cut to 4095 characters. Client or file text goes only
    // through "%s" or through the String constructor.
    explicit Exception(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // The text is kept whole.
    explicit Exception(const String& message) : message_(message) {}

    const String& message() const { return message_; }
    const String& hint() const { return hint_; }

    // Formats like the constructor; returns the exception so that it can be thrown in
    // the same expression.
    Exception& setHint(const char* format, ...) __attribute__((format(printf, 2, 3)));
    Exception& setHint(const String& hint);

private:
    String message_;
    String hint_;
};
