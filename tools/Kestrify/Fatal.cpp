/*
 * Formats printf-style text in two passes: the first measures it, the second fills a string of
 * exactly that size.
 */
#include "Fatal.h"

#include <cstdarg>
#include <cstdio>

std::string format(const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    // The measuring pass uses up the list it is given, so it gets a copy.
    va_list copy;
    va_copy(copy, ap);
    int n = std::vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    std::string text(n > 0 ? static_cast<size_t>(n) : 0, '\0');
    if (n > 0)
        std::vsnprintf(text.data(), text.size() + 1, fmt, ap);
    va_end(ap);
    return text;
}
