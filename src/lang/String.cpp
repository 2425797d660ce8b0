#include "lang/String.h"

#include "lang/Log.h"
#include "lang/StringBuffer.h"

#include <cstdint>
#include <cstring>
#include <strings.h>

// Constant-initialised, so that it is usable from any static initialiser.
constinit const String emptyString;

namespace {
const char* textOf(const char* text) {
    return text != nullptr ? text : "<null>";
}
}  // namespace

String::String(const char* text) : chars_(textOf(text)) {}

String::String(const char* text, std::size_t length)
    : chars_(text != nullptr ? std::string(text, length) : std::string("<null>")) {}

String::String(const StringBuffer& buffer) : chars_(buffer.str()) {}

String::String(StringBuffer&& buffer) : chars_(std::move(buffer.str())) {}

String& String::operator=(const String& other) {
    Log& log = Log::get();
    log.debug("String", "%lx::operator=(%s)", static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(this)),
              other.c_str());
    if (this != &other) {
        chars_ = other.chars_;
        log.debug("String", "duplicated String %lx",
                  static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(&other)));
    }
    return *this;
}

String& String::operator=(String&& other) noexcept {
    chars_ = std::move(other.chars_);
    return *this;
}

String& String::operator=(const char* text) {
    chars_ = textOf(text);
    return *this;
}

String& String::operator=(const std::string& text) {
    chars_ = text;
    return *this;
}

bool String::instanceOf(const char* className) const {
    return (className != nullptr && std::strcmp(className, "String") == 0) || Object::instanceOf(className);
}

String String::toString() const {
    return String(chars_);
}

void String::put(const char* text) {
    chars_ += textOf(text);
}

char String::charAt(int index) const {
    StringBuffer::checkIndex("StringBuffer::charAt:", index, length());
    return chars_[static_cast<std::size_t>(index)];
}

void String::setCharAt(int index, char c) {
    StringBuffer::checkIndex("StringBuffer::setCharAt:", index, length());
    chars_[static_cast<std::size_t>(index)] = c;
}

String String::substring(int beginIndex) const {
    return substring(beginIndex, length());
}

String String::substring(int beginIndex, int endIndex) const {
    StringBuffer::checkRange(beginIndex, endIndex, length());
    return String(chars_.substr(static_cast<std::size_t>(beginIndex), static_cast<std::size_t>(endIndex - beginIndex)));
}

bool String::equals(const char* text) const {
    return chars_ == textOf(text);
}

bool String::equalsIgnoreCase(const char* text) const {
    const char* other = textOf(text);
    return chars_.size() == std::strlen(other) && strncasecmp(chars_.c_str(), other, chars_.size()) == 0;
}

bool String::startsWith(const char* text) const {
    return chars_.starts_with(textOf(text));
}

bool String::endsWith(const char* text) const {
    return chars_.ends_with(textOf(text));
}

int String::indexOf(const char* text, int from) const {
    if (from < 0) {
        from = 0;
    }
    if (from > length()) {
        return -1;
    }
    std::size_t at = chars_.find(textOf(text), static_cast<std::size_t>(from));
    return at == std::string::npos ? -1 : static_cast<int>(at);
}

int String::indexOf(char c, int from) const {
    if (from < 0) {
        from = 0;
    }
    if (from > length()) {
        return -1;
    }
    std::size_t at = chars_.find(c, static_cast<std::size_t>(from));
    return at == std::string::npos ? -1 : static_cast<int>(at);
}

int String::lastIndexOf(const char* text) const {
    std::size_t at = chars_.rfind(textOf(text));
    return at == std::string::npos ? -1 : static_cast<int>(at);
}

int String::lastIndexOf(char c) const {
    std::size_t at = chars_.rfind(c);
    return at == std::string::npos ? -1 : static_cast<int>(at);
}

int String::compareTo(const char* text) const {
    return std::strcmp(chars_.c_str(), textOf(text));
}

String String::valueOf(int value) { return String(std::to_string(value)); }
String String::valueOf(unsigned int value) { return String(std::to_string(value)); }
String String::valueOf(long value) { return String(std::to_string(value)); }
String String::valueOf(unsigned long value) { return String(std::to_string(value)); }
String String::valueOf(long long value) { return String(std::to_string(value)); }
String String::valueOf(unsigned long long value) { return String(std::to_string(value)); }

void String::free(String& text) {
    if (!text.temporary_) {
        Log::get().log(1, emptyString.append("String::free: non-tmp string:").append(" <").append(text).append(">"));
        return;
    }
    // The consumer is done with it: give the memory back now.
    std::string().swap(text.chars_);
    text.temporary_ = false;
}
