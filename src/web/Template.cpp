/*
 * Finds and replaces text in pages held in memory, and prepares values and file paths for them.
 * replaceAll builds the new page from the positions that find reports; find starts with memchr and
 * changes to a wider search when the first character turns up too often. Inserted text is not
 * searched again within the same call, but a later call does see it, so the order of replacements
 * decides the resulting page.
 */
#include "web/Template.h"

#include <cstring>
#include <string>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

#include "lang/Log.h"
#include "lang/Path.h"
#include "lang/StringBuffer.h"

namespace {

#if defined(__x86_64__) && defined(__GNUC__)
// Compares the first two and the last character of text with 32 positions of page
// at a time; only where all three match is the rest compared.
__attribute__((target("avx2"))) std::size_t findWide(std::string_view page, std::string_view text, std::size_t from)
{
    const std::size_t m = text.size();
    const char* data = page.data();
    // The last position where text still fits; the subtraction needs text no longer than page,
    // which find checks before calling.
    const std::size_t lastStart = page.size() - m;
    const __m256i first = _mm256_set1_epi8(text[0]);
    const __m256i second = _mm256_set1_epi8(text[1]);
    const __m256i last = _mm256_set1_epi8(text[m - 1]);
    std::size_t i = from;
    // All 32 candidate starts must fit, which also keeps the load at the tails inside the page.
    // With 100 characters and a text of 10, lastStart is 90: blocks run at 0 and 32, and the rest
    // from 64 goes to the plain search.
    for (; i + 31 <= lastStart; i += 32) {
        const __m256i heads = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + i));
        const __m256i seconds = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + i + 1));
        const __m256i tails = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + i + m - 1));
        const __m256i both = _mm256_and_si256(_mm256_cmpeq_epi8(heads, first), _mm256_cmpeq_epi8(seconds, second));
        auto mask = static_cast<unsigned>(_mm256_movemask_epi8(_mm256_and_si256(both, _mm256_cmpeq_epi8(tails, last))));
        while (mask != 0) {
            // The lowest set bit is the earliest candidate, so the first match in the page is the
            // one returned.
            const std::size_t at = i + static_cast<std::size_t>(__builtin_ctz(mask));
            if (std::memcmp(data + at + 1, text.data() + 1, m - 2) == 0)
                return at;
            mask &= mask - 1;
        }
    }
    return page.find(text, i);  // the last few positions
}

bool haveWide()
{
    // Asked once per process; findWide holds AVX2 instructions and must not run on a processor
    // without them.
    static const bool supported = __builtin_cpu_supports("avx2");
    return supported;
}
#endif

}  // namespace

std::size_t Template::find(std::string_view page, std::string_view text, std::size_t from)
{
    const std::size_t m = text.size();
    // Past this point text has at least two characters and fits at from, as the pointer arithmetic
    // below and findWide require.
    if (m < 2 || from > page.size() || page.size() - from < m)
        return page.find(text, from);
    // memchr finds a rare first character fastest; after a few false starts the
    // character is frequent and the wide comparison is faster.
    const char* data = page.data();
    // One past the last possible start, so memchr does not report a character too near the end for
    // a match.
    const char* end = data + page.size() - m + 1;
    const char* p = data + from;
    for (int misses = 0; misses < 8; ++misses) {
        p = static_cast<const char*>(std::memchr(p, text[0], static_cast<std::size_t>(end - p)));
        if (p == nullptr)
            return std::string_view::npos;
        if (std::memcmp(p + 1, text.data() + 1, m - 1) == 0)
            return static_cast<std::size_t>(p - data);
        if (++p == end)
            return std::string_view::npos;
    }
#if defined(__x86_64__) && defined(__GNUC__)
    if (haveWide())
        return findWide(page, text, static_cast<std::size_t>(p - data));
#endif
    return page.find(text, static_cast<std::size_t>(p - data));
}

void Template::replaceAll(StringBuffer& page, const char* text, const String& replacement)
{
    std::string& chars = page.str();
    const std::string_view find(text);
    const bool debug = Log::get().isDebug("HTTPServer");
    if (debug)
        Log::get().debug("HTTPServer", "replace %d", page.length());
    // An empty text would match without moving position forward, and the loop would not end.
    if (find.empty())
        return;

    std::size_t found = Template::find(chars, find);
    if (found == std::string::npos)
        return;
    // One pass into a new text: the same result as deleting and inserting in place
    // with the position moved behind each insertion, without moving the tail each time.
    std::string result;
    result.reserve(chars.size() + replacement.str().size());
    std::size_t position = 0;
    // Signed, because a replacement may be shorter: "@STATUSNO@" replaced by "7" gives -9 for each
    // occurrence.
    const long long growth = static_cast<long long>(replacement.length()) - static_cast<long long>(find.size());
    long long length = page.length();
    while (found != std::string::npos) {
        result.append(chars, position, found - position);
        result.append(replacement.str());
        position = found + find.size();
        length += growth;
        if (debug)
            Log::get().debug("HTTPServer", "replace2 %lld", length);
        found = Template::find(chars, find, position);
    }
    result.append(chars, position, std::string::npos);
    chars.swap(result);
}

String Template::zeroPad(long long number, int width)
{
    // Pads but does not cut: 7 at width 2 gives "07", while 123 stays "123".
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
        // Breaks up placeholders: "@PORT@" becomes "&#64;PORT&#64;", which a later replaceAll for
        // "@PORT@" does not find.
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
    // The join gets one slash whichever side brings it: "web/" with "/a" and "web" with "a" both
    // give "web/a".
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
