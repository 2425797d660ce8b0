/*
 * Keeps the text in one std::string: searches go to TextSearch, and index checks go to
 * StringBuffer, which throws before chars_ is touched. The other state is temporary_, which marks
 * the strings of a concatenation chain begun at a const String such as emptyString; free tests it
 * before it releases the memory. Results of toString, substring and valueOf are not temporary, so
 * free would log them and leave them alone.
 */
#include "lang/String.h"

#include "lang/Log.h"
#include "lang/StringBuffer.h"
#include "lang/TextSearch.h"

#include <cstdint>
#include <cstring>

// Constant-initialised, so that it is usable from any static initialiser. clang with
// the GNU library cannot evaluate std::string's constructor in a constant expression;
// there the text is initialised dynamically, and no static initialiser may use it.
#if defined(__clang__)
const String emptyString;
#else
// constinit makes the build fail if this ever stops being constant-initialised, instead of
// silently moving it into start-up order.
constinit const String emptyString;
#endif

String::String(const char* text) : chars_(TextSearch::textOf(text)) {}

// With a null text the length is ignored. Otherwise exactly length bytes are taken, NUL bytes
// included.
String::String(const char* text, std::size_t length)
    : chars_(text != nullptr ? std::string(text, length) : std::string("<null>")) {}

String::String(const StringBuffer& buffer) : chars_(buffer.str()) {}

// Takes the characters without copying them; the emptied-out buffer still counts as existing until
// it is destroyed.
String::String(StringBuffer&& buffer) : chars_(std::move(buffer.str())) {}

String& String::operator=(const String& other) {
    Log& log = Log::get();
    log.debug("String", "%lx::operator=(%s)", static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(this)),
              other.c_str());
    // Self-assignment skips the copy and its log entry, but the call above is logged either way.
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
    chars_ = TextSearch::textOf(text);
    return *this;
}

String& String::operator=(const std::string& text) {
    chars_ = text;
    return *this;
}

// The null test must come first, since strcmp may not be given a null pointer.
bool String::instanceOf(const char* className) const {
    return (className != nullptr && std::strcmp(className, "String") == 0) || Object::instanceOf(className);
}

String String::toString() const {
    return String(chars_);
}

void String::put(const char* text) {
    chars_ += TextSearch::textOf(text);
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

// The end is exclusive: "hello" with 1 and 3 gives "el". The check has to precede the casts,
// because a negative int would become a huge size_t.
String String::substring(int beginIndex, int endIndex) const {
    StringBuffer::checkRange(beginIndex, endIndex, length());
    return String(chars_.substr(static_cast<std::size_t>(beginIndex), static_cast<std::size_t>(endIndex - beginIndex)));
}

bool String::equals(const char* text) const {
    return TextSearch::equals(chars_, text);
}

bool String::equalsIgnoreCase(const char* text) const {
    return TextSearch::equalsIgnoreCase(chars_, text);
}

bool String::startsWith(const char* text) const {
    return TextSearch::startsWith(chars_, text);
}

bool String::endsWith(const char* text) const {
    return TextSearch::endsWith(chars_, text);
}

// In "abab", searching "ab" from 1 gives 2; a start beyond the end gives -1.
int String::indexOf(const char* text, int from) const {
    return TextSearch::indexOf(chars_, text, from);
}

int String::indexOf(char c, int from) const {
    return TextSearch::indexOf(chars_, c, from);
}

int String::lastIndexOf(const char* text) const {
    return TextSearch::lastIndexOf(chars_, text);
}

int String::lastIndexOf(char c) const {
    return TextSearch::lastIndexOf(chars_, c);
}

// Stops at the first NUL byte, so two Strings that differ only after one compare as 0 here
// although equals(const String&) tells them apart.
int String::compareTo(const char* text) const {
    return std::strcmp(chars_.c_str(), TextSearch::textOf(text));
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
    // With the flag cleared, a second free of the same String is logged as a mistake.
    text.temporary_ = false;
}
