// Names and arguments of protocol version 4.
#include <gtest/gtest.h>

#include "NameCodec.h"

using NameCodec::Mode;

// In Characters mode valid UTF-8 is decoded first: a character up to U+00FF becomes %XX, one up to
// U+FFFF becomes %uXXXX. Bytes that form no valid character are escaped one by one. Above U+FFFF
// the bytes are escaped as well, but the result is marked lossy. Bytes mode never decodes, so ü
// gives %C3%BC there instead of %FC.
TEST(NameCodec, Encode)
{
    struct Case {
        std::string bytes;
        Mode mode;
        std::string encoded;
        bool lossy;
    };
    const Case cases[] = {
        {"plain.txt", Mode::Characters, "plain.txt", false},
        {"a b", Mode::Characters, "a%20b", false},
        {"100%", Mode::Characters, "100%25", false},
        {"back\\slash_", Mode::Characters, "back\\slash_", false},
        {"tab\there", Mode::Characters, "tab%09here", false},
        {"new\nline", Mode::Characters, "new%0Aline", false},
        {"del\x7f", Mode::Characters, "del%7F", false},
        {"Gr\xC3\xBC\xC3\x9F" "e", Mode::Characters, "Gr%FC%DFe", false},        // UTF-8 ü and ß
        {"\xE2\x82\xAC", Mode::Characters, "%u20AC", false},                      // the euro sign
        {"\xE2\xA0\x80", Mode::Characters, "%u2800", false},
        {"\xE0\x82\xAC", Mode::Characters, "%E0%82%AC", false},                   // overlong: byte by byte
        {"caf\xE9", Mode::Characters, "caf%E9", false},                           // a Latin-1 byte
        {"\xC3", Mode::Characters, "%C3", false},                                 // a lead byte alone
        {"\xF0\x9F\x8E\xB5", Mode::Characters, "%F0%9F%8E%B5", true},             // above U+FFFF
        {"Gr\xC3\xBC" "e", Mode::Bytes, "Gr%C3%BCe", false},
        {"a b%", Mode::Bytes, "a%20b%25", false},
        {"", Mode::Characters, "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.encoded);
        NameCodec::Encoded e = NameCodec::encode(c.bytes, c.mode);
        EXPECT_EQ(e.text, c.encoded);
        EXPECT_EQ(e.lossy, c.lossy);
    }
}

// Escapes are turned into UTF-8 characters, so %FC becomes the two bytes of ü. Anything malformed
// or cut short stays as it stands instead of being refused, and so does %00, which would put a NUL
// into the name.
TEST(NameCodec, DecodeListedNames)
{
    struct Case {
        std::string encoded;
        std::string shown;
    };
    const Case cases[] = {
        {"a%20b", "a b"},
        {"Gr%FC%DFe", "Gr\xC3\xBC\xC3\x9F" "e"},
        {"%u20AC", "\xE2\x82\xAC"},
        {"%25", "%"},
        {"odd%zz", "odd%zz"},
        {"end%", "end%"},
        {"end%4", "end%4"},
        {"%u12", "%u12"},
        {"%00x", "%00x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.encoded);
        EXPECT_EQ(NameCodec::decodeName(c.encoded), c.shown);
    }
}

// Encoding followed by decoding must give the same bytes. Characters above U+FFFF are not among
// the names, as the encoder reports those as lossy.
TEST(NameCodec, EncodedCharactersComeBackFromAListing)
{
    for (std::string name : {"a b", "100%", "Gr\xC3\xBC\xC3\x9F" "e", "\xE2\x82\xAC 5", "x\ty"})
        EXPECT_EQ(NameCodec::decodeName(NameCodec::encodeArgument(name)), name);
}
