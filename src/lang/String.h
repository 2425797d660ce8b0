#pragma once

#include "lang/Object.h"

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

class StringBuffer;

// Text value of the daemon. Messages are built by chains of appends that start at
// emptyString: appending to a const String (emptyString above all) yields a new
// temporary String, appending to any other String extends it in place.
// Failures: charAt, setCharAt and substring throw Exception for indexes out of range.
class String : public Object {
public:
    constexpr String() = default;
    String(const char* text);  // a null pointer gives "<null>"
    String(const char* text, std::size_t length);
    String(const std::string& text) : chars_(text) {}
    String(std::string&& text) noexcept : chars_(std::move(text)) {}
    String(std::string_view text) : chars_(text) {}
    String(const StringBuffer& buffer);
    String(StringBuffer&& buffer);
    // A copy is never temporary; a move hands the temporary over with the characters.
    String(const String& other) : Object(), chars_(other.chars_) {}
    String(String&& other) noexcept
        : Object(), chars_(std::move(other.chars_)), temporary_(other.temporary_) {}
    constexpr ~String() override = default;

    // Assignment keeps the target's own temporary flag.
    String& operator=(const String& other);
    String& operator=(String&& other) noexcept;
    String& operator=(const char* text);
    String& operator=(const std::string& text);

    bool instanceOf(const char* className) const override;
    String toString() const override;

#define ZORVEL_STRING_APPEND(T)                                              \
    String append(T value) const& { return String(*this, true).append(value); } \
    String& append(T value) & { put(value); return *this; }                  \
    String append(T value) && { put(value); return std::move(*this); }
    ZORVEL_STRING_APPEND(const char*)
    ZORVEL_STRING_APPEND(const std::string&)
    ZORVEL_STRING_APPEND(const String&)
    ZORVEL_STRING_APPEND(char)
    ZORVEL_STRING_APPEND(int)
    ZORVEL_STRING_APPEND(unsigned int)
    ZORVEL_STRING_APPEND(long)
    ZORVEL_STRING_APPEND(unsigned long)
    ZORVEL_STRING_APPEND(long long)
    ZORVEL_STRING_APPEND(unsigned long long)
#undef ZORVEL_STRING_APPEND

    char charAt(int index) const;
    void setCharAt(int index, char c);
    String substring(int beginIndex) const;
    String substring(int beginIndex, int endIndex) const;

    bool equals(const char* text) const;
    bool equals(const String& other) const { return chars_ == other.chars_; }
    bool equalsIgnoreCase(const char* text) const;
    bool equalsIgnoreCase(const String& other) const { return equalsIgnoreCase(other.c_str()); }
    bool startsWith(const char* text) const;
    bool startsWith(const String& text) const { return startsWith(text.c_str()); }
    bool endsWith(const char* text) const;
    bool endsWith(const String& text) const { return endsWith(text.c_str()); }
    // First position >= from where the text occurs, -1 if none.
    int indexOf(const char* text, int from = 0) const;
    int indexOf(const String& text, int from = 0) const { return indexOf(text.c_str(), from); }
    int indexOf(char c, int from = 0) const;
    int lastIndexOf(const char* text) const;
    int lastIndexOf(const String& text) const { return lastIndexOf(text.c_str()); }
    int lastIndexOf(char c) const;
    // Byte-wise, with the sign convention of strcmp.
    int compareTo(const char* text) const;
    int compareTo(const String& other) const { return compareTo(other.c_str()); }

    int length() const { return static_cast<int>(chars_.size()); }
    bool isEmpty() const { return chars_.empty(); }
    // Valid until the string is next changed or destroyed.
    const char* cString() const { return chars_.c_str(); }
    const char* c_str() const { return chars_.c_str(); }
    const std::string& str() const { return chars_; }

    static String valueOf(int value);
    static String valueOf(unsigned int value);
    static String valueOf(long value);
    static String valueOf(unsigned long value);
    static String valueOf(long long value);
    static String valueOf(unsigned long long value);

    // Set on the strings that a concatenation chain creates.
    bool isTemporary() const { return temporary_; }
    // The consumer's release of a temporary: empties it. A string that is not a
    // temporary is left alone and the mistake is logged.
    static void free(String& text);
    static void free(String&& text) { free(text); }

    void swap(String& other) noexcept {
        chars_.swap(other.chars_);
        std::swap(temporary_, other.temporary_);
    }

    friend bool operator==(const String& a, const String& b) { return a.chars_ == b.chars_; }
    friend bool operator==(const String& a, const char* b) { return a.equals(b); }
    friend bool operator<(const String& a, const String& b) { return a.chars_ < b.chars_; }

private:
    String(const String& other, bool temporary) : Object(), chars_(other.chars_), temporary_(temporary) {}

    void put(const char* text);
    void put(const std::string& text) { chars_ += text; }
    void put(const String& text) { chars_ += text.chars_; }
    void put(char c) { chars_ += c; }
    void put(int value) { chars_ += std::to_string(value); }
    void put(unsigned int value) { chars_ += std::to_string(value); }
    void put(long value) { chars_ += std::to_string(value); }
    void put(unsigned long value) { chars_ += std::to_string(value); }
    void put(long long value) { chars_ += std::to_string(value); }
    void put(unsigned long long value) { chars_ += std::to_string(value); }

    std::string chars_;
    bool temporary_ = false;
};

// Never changed: only the start of concatenation chains.
extern const String emptyString;

template <>
struct std::hash<String> {
    std::size_t operator()(const String& s) const noexcept { return std::hash<std::string>()(s.str()); }
};
