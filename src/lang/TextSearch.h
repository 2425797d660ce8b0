#pragma once

#include <cstddef>
#include <cstring>
#include <string>
#include <strings.h>

// The comparisons and searches of String and StringBuffer over their characters,
// kept in one place so that both answer alike: a null pointer stands for the text
// "<null>", and a position not found is -1.
struct TextSearch {
    static const char* textOf(const char* text) { return text != nullptr ? text : "<null>"; }

    static bool equals(const std::string& chars, const char* text) { return chars == textOf(text); }
    static bool equalsIgnoreCase(const std::string& chars, const char* text) {
        const char* other = textOf(text);
        return chars.size() == std::strlen(other) && strncasecmp(chars.c_str(), other, chars.size()) == 0;
    }
    static bool startsWith(const std::string& chars, const char* text) { return chars.starts_with(textOf(text)); }
    static bool endsWith(const std::string& chars, const char* text) { return chars.ends_with(textOf(text)); }

    // The first place of text or c at or after from (a negative from counts as 0).
    static int indexOf(const std::string& chars, const char* text, int from) {
        return indexOfNeedle(chars, textOf(text), from);
    }
    static int indexOf(const std::string& chars, char c, int from) { return indexOfNeedle(chars, c, from); }
    static int lastIndexOf(const std::string& chars, const char* text) { return position(chars.rfind(textOf(text))); }
    static int lastIndexOf(const std::string& chars, char c) { return position(chars.rfind(c)); }

private:
    static int position(std::size_t at) { return at == std::string::npos ? -1 : static_cast<int>(at); }

    template <typename Needle>
    static int indexOfNeedle(const std::string& chars, Needle needle, int from) {
        if (from < 0) {
            from = 0;
        }
        if (from > static_cast<int>(chars.size())) {
            return -1;
        }
        return position(chars.find(needle, static_cast<std::size_t>(from)));
    }
};
