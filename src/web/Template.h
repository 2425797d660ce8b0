#pragma once

#include <cstddef>
#include <string_view>

#include "lang/String.h"

class StringBuffer;

// Text operations of the page templates: placeholder replacement, number padding,
// HTML escaping and the names of web-root files.
class Template {
public:
    Template() = delete;

    // Texts of the build that pages show.
    static constexpr const char* authorName = "The Zorvel developers";
    // The server's own pages: a page of this server is the one home it knows.
    static constexpr const char* authorHome = "/about.html";
    static constexpr const char* projectHome = "/status.html";

    // Replaces every occurrence of text in page, scanning once from left to right:
    // inserted text is never searched again, so a replacement that holds its own
    // placeholder cannot loop. An empty text replaces nothing.
    static void replaceAll(StringBuffer& page, const char* text, const String& replacement);

    // The first position of text in page at or after from; npos when there is none.
    // The same result as std::string_view::find, faster on pages full of the text's
    // first character (every placeholder of markup starts with "<").
    static std::size_t find(std::string_view page, std::string_view text, std::size_t from = 0);

    // The decimal digits of number with "0" added in front up to width; a wider
    // number is not cut.
    static String zeroPad(long long number, int width);

    // Text from outside (a client, a log file, a request header, a tool) made safe for
    // a page: the markup characters become entities, and so does "@", so that such
    // text can never form a placeholder that a later step would fill.
    static String escapeHtml(const String& text);

    // directory + "/" + name with trailing "/" removed; a "/" at the seam is not doubled.
    static String webPath(const String& directory, const String& name);
};
