/*
 * Translates between the escaped text on the protocol line and the bytes of names. Decoding builds
 * a new string and swaps it into the argument, by backslash rules or percent rules depending on
 * the protocol version. The percent rules first try to join several escapes into one UTF-8
 * character and otherwise convert each escape by itself. Encoding goes the other way, reading
 * UTF-8 characters of up to three bytes and escaping what is not plain printable ASCII.
 */
#include "protocol/NameCodec.h"

namespace {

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

// The code of `digits` hexadecimal digits at text[from], or -1 when one of them is
// missing or not hexadecimal.
long hexCode(const std::string& text, std::size_t from, int digits)
{
    long code = 0;
    for (int i = 0; i < digits; ++i) {
        if (from + i >= text.size())
            return -1;
        int v = hexValue(text[from + i]);
        if (v < 0)
            return -1;
        code = code * 16 + v;
    }
    return code;
}

// Appends one character code of at most 0xFFFF. Code 0 becomes "_" so that no NUL ends a name
// early. With UTF-8, 0xE4 gives the bytes C3 A4 and 0x20AC gives E2 82 AC; without it, 0xE4 stays
// one byte and 0x20AC becomes "_".
void putCode(std::string& out, long code, const std::function<bool()>& useUTF8)
{
    if (code == 0) {
        out += '_';
    } else if (code <= 127) {
        out += static_cast<char>(code);
    } else if (useUTF8()) {
        if (code <= 2047) {
            out += static_cast<char>(0xC0 | (code >> 6));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            out += static_cast<char>(0xE0 | (code >> 12));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        }
    } else if (code <= 255) {
        out += static_cast<char>(code);
    } else {
        out += '_';
    }
}

void decodeBackslashes(std::string& argument)
{
    std::string out;
    out.reserve(argument.size());
    for (std::size_t i = 0; i < argument.size(); ++i) {
        char c = argument[i];
        if (c != '\\') {
            out += c;
            continue;
        }
        // Stepping onto the quoted character here keeps a quoted backslash from starting another
        // escape. A lone backslash at the end is dropped.
        if (++i == argument.size())
            break;
        out += argument[i] == '_' ? ' ' : argument[i];
    }
    argument.swap(out);
}

// The bytes of "%XX" escapes at text[from] that together spell one well-formed
// UTF-8 character of two to four bytes; empty when they do not.
std::string escapedUTF8(const std::string& text, std::size_t from)
{
    auto byteAt = [&](std::size_t k) -> long {
        // Each escape is three characters long, so the k-th one starts 3 * k further on.
        std::size_t at = from + 3 * k;
        if (at + 2 >= text.size() || text[at] != '%' || text[at + 1] == 'u')
            return -1;
        return hexCode(text, at + 1, 2);
    };
    long lead = byteAt(0);
    // C0 and C1 could only start overlong forms, and F5 upwards would lie beyond U+10FFFF, so they
    // count as no lead byte.
    int length = lead >= 0xC2 && lead <= 0xDF ? 2 : lead >= 0xE0 && lead <= 0xEF ? 3 : lead >= 0xF0 && lead <= 0xF4 ? 4 : 0;
    if (length == 0)
        return {};
    std::string bytes(1, static_cast<char>(lead));
    for (int k = 1; k < length; ++k) {
        long next = byteAt(static_cast<std::size_t>(k));
        long low = 0x80, high = 0xBF;
        if (k == 1 && lead == 0xE0)
            low = 0xA0;  // no overlong forms
        else if (k == 1 && lead == 0xED)
            high = 0x9F;  // no surrogates
        else if (k == 1 && lead == 0xF0)
            low = 0x90;
        else if (k == 1 && lead == 0xF4)
            high = 0x8F;  // nothing beyond U+10FFFF
        // A missing or malformed escape comes back as -1 and fails this test too.
        if (next < low || next > high)
            return {};
        bytes += static_cast<char>(next);
    }
    return bytes;
}

// Appends the four-byte form, meant for codes from 0x10000 on; 0x1F600 gives F0 9F 98 80.
void putUTF8(std::string& out, long code)
{
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
}

void decodePercents(std::string& argument, const std::function<bool()>& useUTF8)
{
    std::string out;
    out.reserve(argument.size());
    std::size_t i = 0;
    while (i < argument.size()) {
        if (argument[i] != '%') {
            out += argument[i++];
            continue;
        }
        bool wide = i + 1 < argument.size() && argument[i + 1] == 'u';
        std::size_t digits = i + (wide ? 2 : 1);
        if (digits >= argument.size())
            break;  // "%" or "%u" at the very end
        long code = hexCode(argument, digits, wide ? 4 : 2);
        if (code < 0) {
            // The escape and the one character after it stand for one "_".
            out += '_';
            // The skipped character may itself be a "%": "%%41" becomes "_41", not "_A".
            i = digits + 1;
            continue;
        }
        // With UTF-8 names, a character beyond U+FFFF arrives as the escaped bytes
        // of its UTF-8 form or as a surrogate pair; either reaches the name as
        // that character, not as each piece encoded on its own.
        if (!wide && code >= 0xC2 && useUTF8()) {
            std::string bytes = escapedUTF8(argument, i);
            if (!bytes.empty()) {
                out += bytes;
                i += 3 * bytes.size();
                continue;
            }
        }
        if (wide && code >= 0xD800 && code <= 0xDBFF && useUTF8()) {
            std::size_t after = digits + 4;
            // The low half must follow directly as a second "%uXXXX"; otherwise the high half is
            // handled as a single code.
            long low = after + 1 < argument.size() && argument[after] == '%' && argument[after + 1] == 'u'
                           ? hexCode(argument, after + 2, 4)
                           : -1;
            if (low >= 0xDC00 && low <= 0xDFFF) {
                // Each half carries ten bits: D83D and DE00 give 0x10000 + 0xF400 + 0x200 =
                // 0x1F600.
                putUTF8(out, 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00));
                i = after + 6;
                continue;
            }
        }
        putCode(out, code, useUTF8);
        i = digits + (wide ? 4 : 2);
    }
    argument.swap(out);
}

// The unsigned parameter matters: callers pass plain char, which may be signed and would then
// never reach 0x80.
bool isContinuation(unsigned char c)
{
    return c >= 0x80 && c <= 0xBF;
}

// Four digits are enough above 255, because encodeName reads no character longer than three bytes.
void putEscape(std::string& out, unsigned long code)
{
    static const char hex[] = "0123456789ABCDEF";
    if (code <= 255) {
        out += '%';
        out += hex[code >> 4];
        out += hex[code & 0xF];
    } else {
        out += "%u";
        for (int shift = 12; shift >= 0; shift -= 4)
            out += hex[(code >> shift) & 0xF];
    }
}

}  // namespace

void decodeArgument(std::string& argument, int protocol, const std::function<bool()>& useUTF8)
{
    if (protocol <= 3)
        decodeBackslashes(argument);
    else
        decodePercents(argument, useUTF8);
}

String encodeName(const String& name)
{
    const std::string& in = name.str();
    std::string out;
    // Three characters per input byte is the upper bound: a lone byte becomes "%XX", and two or
    // three bytes become at most "%uXXXX".
    out.reserve(in.size() * 3);
    std::size_t i = 0;
    while (i < in.size()) {
        unsigned char c = static_cast<unsigned char>(in[i]);
        unsigned long code = c;
        std::size_t used = 1;
        // C3 A4 is read as 0xE4 and leaves as "%E4". Bytes that fit neither branch are escaped one
        // by one, so a four-byte character leaves as four "%XX" escapes, which escapedUTF8 can
        // join again.
        if (c >= 0xC2 && c <= 0xDF && i + 1 < in.size() && isContinuation(in[i + 1])) {
            code = ((c & 0x1FUL) << 6) | (static_cast<unsigned char>(in[i + 1]) & 0x3F);
            used = 2;
        } else if (c >= 0xE0 && c <= 0xEF && i + 2 < in.size() && isContinuation(in[i + 1])
                   && isContinuation(in[i + 2]) && (c != 0xE0 || static_cast<unsigned char>(in[i + 1]) >= 0xA0)) {
            code = ((c & 0x0FUL) << 12) | ((static_cast<unsigned char>(in[i + 1]) & 0x3FUL) << 6)
                   | (static_cast<unsigned char>(in[i + 2]) & 0x3F);
            used = 3;
        }
        // "%" is escaped as "%25", or the decoder would take it for the start of an escape.
        if (code >= '!' && code <= '~' && code != '%')
            out += static_cast<char>(code);
        else
            putEscape(out, code);
        i += used;
    }
    return String(std::move(out));
}
