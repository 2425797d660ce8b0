#include "web/Template.h"

#include <string>

#include "lang/Log.h"
#include "lang/Path.h"
#include "lang/StringBuffer.h"

void Template::replaceAll(StringBuffer& page, const char* text, const String& replacement)
{
    std::string& chars = page.str();
    const std::string_view find(text);
    const bool debug = Log::get().isDebug("HTTPServer");
    if (debug)
        Log::get().debug("HTTPServer", "replace %d", page.length());
    if (find.empty())
        return;

    std::size_t found = chars.find(find);
    if (found == std::string::npos)
        return;
    // One pass into a new text: the same result as deleting and inserting in place
    // with the position moved behind each insertion, without moving the tail each time.
    std::string result;
    result.reserve(chars.size() + replacement.str().size());
    std::size_t position = 0;
    const long long growth = static_cast<long long>(replacement.length()) - static_cast<long long>(find.size());
    long long length = page.length();
    while (found != std::string::npos) {
        result.append(chars, position, found - position);
        result.append(replacement.str());
        position = found + find.size();
        length += growth;
        if (debug)
            Log::get().debug("HTTPServer", "replace2 %lld", length);
        found = chars.find(find, position);
    }
    result.append(chars, position, std::string::npos);
    chars.swap(result);
}

String Template::zeroPad(long long number, int width)
{
    std::string digits = std::to_string(number);
    if (static_cast<int>(digits.size()) < width)
        digits.insert(0, static_cast<std::size_t>(width) - digits.size(), '0');
    return String(std::move(digits));
}

String Template::escapeHtml(const String& text)
{
    const std::string& in = text.str();
    std::string out;
    out.reserve(in.size());
    for (char c : in) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        case '@': out += "&#64;"; break;
        default: out += c; break;
        }
    }
    return String(std::move(out));
}

String Template::webPath(const String& directory, const String& name)
{
    // An empty directory is the working directory, never the root.
    std::string path = directory.isEmpty() ? std::string(".") : directory.str();
    const std::string& tail = name.str();
    bool dirSlash = !path.empty() && path.back() == '/';
    bool nameSlash = !tail.empty() && tail.front() == '/';
    if (dirSlash && nameSlash)
        path.append(tail, 1, std::string::npos);
    else if (dirSlash || nameSlash)
        path += tail;
    else
        path += "/" + tail;
    return Path(String(std::move(path)));
}
