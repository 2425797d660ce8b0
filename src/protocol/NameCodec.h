#pragma once

#include <functional>
#include <string>

#include "lang/String.h"

// The escapes of the writer protocol: arguments arrive escaped, names in listings
// leave escaped, so that blanks and bytes outside printable ASCII survive the
// line-based transport.

// Decodes one command argument in place; the result is never longer than the input.
// Up to protocol version 3 a backslash quotes the next character ("\_" is a blank);
// from version 4 on "%XX" and "%uXXXX" carry character codes. useUTF8 is asked only
// for codes above 127 (it may throw, as a configuration lookup does).
void decodeArgument(std::string& argument, int protocol, const std::function<bool()>& useUTF8);

// The listing form of a name: well-formed UTF-8 is read as characters; "!" to "~"
// except "%" stay, everything else becomes "%XX" (codes up to 255) or "%uXXXX".
String encodeName(const String& name);
