#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "lang/String.h"
#include "web/AcceptLanguage.h"

class StringBuffer;

// The page-language operations on a request's accepted languages: the language
// variant of a file, the "<i18n>" keys of a page translated from the message
// tables, and the language of the client applet's translations. Nothing is cached:
// every call reads its files anew. webRoot is the configuration directory.
class Translation {
public:
    Translation() = delete;

    // Tags translated in one page at most; later tags stay as they are.
    static constexpr int maxTags = 1000;

    // The whole file. Throws Exception "Cannot open <path>".
    static String readWhole(const String& path);

    // "_ll" or "_ll_CC".
    static String suffix(const AcceptLanguage::Entry& entry);
    // path with the suffix before its last "." (or at its end without one).
    static String variant(const String& path, const AcceptLanguage::Entry& entry);

    // The text of the best language variant of path, else of path itself. An entry
    // "en" without a country stands for path itself. Throws Exception
    // "Cannot open <path>" for the file finally chosen.
    static String loadLocalized(const AcceptLanguage& languages, const String& path);

    // Replaces each "<i18n>key</i18n>" by the key's text from the first table that
    // holds it: "messages_ll[_CC]" for each accepted language in order, then
    // "messages". A key in no table stays as plain text. Returns page.
    static StringBuffer& translate(const AcceptLanguage& languages, StringBuffer& page, const String& webRoot);

    // When table holds an entry for the key page[keyStart, keyEnd), replaces the key
    // by the entry's value and returns true.
    static bool lookupMessage(StringBuffer& page, int keyStart, int keyEnd, const std::string& table);
    // The value of the table's first entry for key: the key at the start of a line,
    // blanks, "=", blanks, then the rest of the line with continued lines joined.
    static bool entryValue(const std::string& table, std::string_view key, std::string& value);

    // The first accepted language with an applet translation file
    // "Plovik/i18n/Messages_ll[_CC].properties", remembered with its country in
    // languages; "" when there is none.
    static String chooseLanguage(AcceptLanguage& languages, const String& webRoot);
};
