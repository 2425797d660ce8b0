/*
 * Converts names and arguments between raw bytes and the percent-escaped form of the protocol.
 * Encoding works out one code at a time, from a UTF-8 sequence or a single byte, and passes it on
 * to be written plainly or escaped. Decoding reverses this and produces UTF-8, so it gives back
 * the original for names sent as characters, but not for non-ASCII names sent as bytes.
 */
#include "NameCodec.h"

#include <cstdio>

namespace NameCodec {

namespace {

bool continuation(unsigned char c)
{
    return c >= 0x80 && c <= 0xBF;
}

void escape(std::string& out, unsigned code)
{
    char buffer[8];
    // Code 0xE9 gives %E9 and 0x20AC gives %u20AC; the longer form needs seven bytes with its
    // terminator.
    if (code <= 0xFF)
        std::snprintf(buffer, sizeof buffer, "%%%02X", code);
    else
        std::snprintf(buffer, sizeof buffer, "%%u%04X", code);
    out += buffer;
}

void put(std::string& out, unsigned code)
{
    // A percent sign must be escaped as well, or the decoder would take it for the start of an
    // escape. A space becomes %20.
    if (code >= 33 && code <= 126 && code != '%')
        out += static_cast<char>(code);
    else
        escape(out, code);
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The value of count hex digits at text[at], or -1.
long hexAt(const std::string& text, size_t at, size_t count)
{
    // An escape cut off by the end of the text counts as malformed.
    if (at + count > text.size())
        return -1;
    long value = 0;
    for (size_t i = 0; i < count; ++i) {
        int digit = hexValue(text[at + i]);
        if (digit < 0)
            return -1;
        value = value * 16 + digit;
    }
    return value;
}

}  // namespace

std::string utf8(unsigned code)
{
    std::string out;
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        // Three bytes hold 16 bits, so the code must not exceed 0xFFFF. For 0x20AC they are E2 82
        // AC.
        out += static_cast<char>(0xE0 | ((code >> 12) & 0x0F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
    return out;
}

Encoded encode(const std::string& bytes, Mode mode)
{
    Encoded result;
    std::string& out = result.text;
    const size_t n = bytes.size();
    for (size_t i = 0; i < n;) {
        unsigned char c = static_cast<unsigned char>(bytes[i]);
        if (mode == Mode::Characters) {
            // The same well-formed forms the server decodes in its listings.
            if (c >= 0xC2 && c <= 0xDF && i + 1 < n && continuation(bytes[i + 1])) {
                // The bytes C3 A9 give (3 << 6) | 0x29 = 0xE9, sent as %E9; in Bytes mode the same
                // two would travel as %C3%A9.
                put(out, ((c & 0x1Fu) << 6) | (static_cast<unsigned char>(bytes[i + 1]) & 0x3Fu));
                i += 2;
                continue;
            }
            // After 0xE0 a second byte below 0xA0 would be an overlong form, which is left to the
            // single-byte path.
            if (c >= 0xE0 && c <= 0xEF && i + 2 < n && continuation(bytes[i + 1]) && continuation(bytes[i + 2]) &&
                (c != 0xE0 || static_cast<unsigned char>(bytes[i + 1]) >= 0xA0)) {
                put(out, ((c & 0x0Fu) << 12) | ((static_cast<unsigned char>(bytes[i + 1]) & 0x3Fu) << 6) |
                             (static_cast<unsigned char>(bytes[i + 2]) & 0x3Fu));
                i += 3;
                continue;
            }
            // This only sets the flag and then falls through: F0 9F 98 80 goes out as
            // %F0%9F%98%80, one byte per round.
            if (c >= 0xF0 && c <= 0xF4 && i + 3 < n && continuation(bytes[i + 1]) && continuation(bytes[i + 2]) &&
                continuation(bytes[i + 3]))
                result.lossy = true;
        }
        put(out, c);
        ++i;
    }
    return result;
}

std::string encodeArgument(const std::string& bytes, Mode mode)
{
    return encode(bytes, mode).text;
}

std::string decodeName(const std::string& encoded)
{
    std::string out;
    for (size_t i = 0; i < encoded.size();) {
        if (encoded[i] == '%') {
            long code = -1;
            size_t length = 0;
            // The length covers the whole escape, six characters here and three for the short
            // form.
            if (i + 1 < encoded.size() && (encoded[i + 1] == 'u' || encoded[i + 1] == 'U')) {
                code = hexAt(encoded, i + 2, 4);
                length = 6;
            }
            // After a failed %u this fails too, because "u" is no hex digit, and the percent sign
            // is then copied as text.
            if (code < 0) {
                code = hexAt(encoded, i + 1, 2);
                length = 3;
            }
            // Zero is refused along with -1, so %00 stays as written and puts no null character
            // into the name.
            if (code > 0) {
                out += utf8(static_cast<unsigned>(code));
                i += length;
                continue;
            }
        }
        out += encoded[i];
        ++i;
    }
    return out;
}

}  // namespace NameCodec
