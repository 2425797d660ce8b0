/*
 * Builds the printf-style messages and hints of exceptions; both go through formatCut, so they
 * share one length limit.
 */
#include "lang/Exception.h"

#include <cstdarg>
#include <cstdio>

namespace {
// Formats into 4096 bytes: a longer text is cut to 4095 characters.
String formatCut(const char* format, va_list args) {
    char buffer[4096];
    int n = std::vsnprintf(buffer, sizeof buffer, format, args);
    // A failed conversion yields an empty text, since the buffer's content cannot be relied on
    // then.
    if (n < 0) {
        buffer[0] = '\0';
    }
    return String(buffer);
}
}  // namespace

Exception::Exception(const char* format, ...) {
    va_list args;
    va_start(args, format);
    message_ = formatCut(format, args);
    va_end(args);
}

Exception& Exception::setHint(const char* format, ...) {
    va_list args;
    va_start(args, format);
    hint_ = formatCut(format, args);
    va_end(args);
    return *this;
}

Exception& Exception::setHint(const String& hint) {
    hint_ = hint;
    return *this;
}
