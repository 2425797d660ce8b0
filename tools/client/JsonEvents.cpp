/*
 * Writes events as JSON lines: an event is formatted as one object, its field values are converted
 * by their type, and the line is written and flushed at once. Every string, keys included, goes
 * through the same quoting, which copies well-formed UTF-8 and escapes the rest, so the output is
 * valid JSON text whatever bytes come in.
 */
#include "JsonEvents.h"

#include <cmath>
#include <cstdio>

namespace {

// Length of the well-formed UTF-8 sequence at text[i] (1 to 4), or 0.
size_t utf8Length(const std::string& text, size_t i)
{
    auto at = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    // The bounds check is part of the test, so once it has passed for a byte, that byte can be
    // read again without another check.
    auto cont = [&](size_t k) { return k < text.size() && at(k) >= 0x80 && at(k) <= 0xBF; };
    unsigned char c = at(i);
    if (c < 0x80)
        return 1;
    // Lead bytes 0xC0 and 0xC1 are left out because they could only start overlong forms.
    if (c >= 0xC2 && c <= 0xDF && cont(i + 1))
        return 2;
    if (c >= 0xE0 && c <= 0xEF && cont(i + 1) && cont(i + 2)) {
        if ((c == 0xE0 && at(i + 1) < 0xA0) || (c == 0xED && at(i + 1) > 0x9F))
            return 0;  // overlong or a surrogate
        return 3;
    }
    if (c >= 0xF0 && c <= 0xF4 && cont(i + 1) && cont(i + 2) && cont(i + 3)) {
        // After 0xF0 a byte below 0x90 would be overlong; after 0xF4 one above 0x8F would pass
        // U+10FFFF.
        if ((c == 0xF0 && at(i + 1) < 0x90) || (c == 0xF4 && at(i + 1) > 0x8F))
            return 0;
        return 4;
    }
    return 0;
}

std::string number(double value)
{
    // JSON has no way to write infinity or NaN.
    if (!std::isfinite(value))
        return "null";
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.3f", value);
    std::string text = buffer;
    // Trailing zeros go first, then a bare point: 2.500 becomes "2.5" and 100.000 becomes "100",
    // as the point stops the loop before the whole digits.
    while (text.back() == '0')
        text.pop_back();
    if (text.back() == '.')
        text.pop_back();
    return text;
}

std::string value(const Event::Value& v)
{
    if (const std::string* s = std::get_if<std::string>(&v))
        return JsonEvents::quote(*s);
    if (const long long* n = std::get_if<long long>(&v))
        return std::to_string(*n);
    if (const double* d = std::get_if<double>(&v))
        return number(*d);
    if (const bool* b = std::get_if<bool>(&v))
        return *b ? "true" : "false";
    std::string list = "[";
    for (const std::string& item : std::get<std::vector<std::string>>(v)) {
        // More than the opening bracket means an item is already there, since even an empty one
        // adds two quotes.
        if (list.size() > 1)
            list += ",";
        list += JsonEvents::quote(item);
    }
    return list + "]";
}

}  // namespace

std::string JsonEvents::quote(const std::string& text)
{
    std::string out = "\"";
    for (size_t i = 0; i < text.size();) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        size_t length = utf8Length(text, i);
        char escape[8];
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7F || length == 0) {
            std::snprintf(escape, sizeof escape, "\\u%04x", c);
            out += escape;
        } else {
            out.append(text, i, length);
            // The whole sequence is consumed here, so the single step at the loop's end must be
            // skipped.
            i += length;
            continue;
        }
        ++i;
    }
    return out + "\"";
}

std::string JsonEvents::format(const Event& event)
{
    std::string line = "{\"event\":" + quote(event.type);
    for (const Event::Field& field : event.fields)
        line += "," + quote(field.key) + ":" + value(field.value);
    return line + "}";
}

void JsonEvents::report(const Event& event)
{
    // The line end joins the string before writing, and the flush lets a script on a pipe see each
    // event as it happens.
    std::string line = format(event) + "\n";
    std::fwrite(line.data(), 1, line.size(), out_);
    std::fflush(out_);
}
