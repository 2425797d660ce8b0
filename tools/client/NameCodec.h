// Text in command arguments and listings of protocol version 4: every character
// outside "!".."~", and "%", travels as %XX (codes up to 255) or %uXXXX.
#pragma once

#include <string>

namespace NameCodec {

enum class Mode {
    // Well-formed UTF-8 is sent as its character codes (what the server lists back,
    // and what it stores as UTF-8 when its UTF-8 decoding is on).
    Characters,
    // Every byte is sent for itself (servers that store the decoded codes as bytes).
    Bytes
};

struct Encoded {
    std::string text;
    // Characters above U+FFFF have no %u form; they were sent byte by byte.
    bool lossy = false;
};

Encoded encode(const std::string& bytes, Mode mode = Mode::Characters);
// encode(...).text
std::string encodeArgument(const std::string& bytes, Mode mode = Mode::Characters);
// A name from a listing, as UTF-8 for display: %XX and %uXXXX become the character
// with that code; a malformed escape stays as it is.
std::string decodeName(const std::string& encoded);
// The UTF-8 form of a character code up to U+FFFF.
std::string utf8(unsigned code);

}  // namespace NameCodec
