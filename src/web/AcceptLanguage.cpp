/*
 * Parses single Accept-Language items into a list sorted by falling quality. add() builds the
 * whole entry in a local variable and touches the list only once everything has been checked, so a
 * rejected item leaves it unchanged. parseQuality() works in whole hundredths, which keeps the
 * comparison free of floating point.
 */
#include "web/AcceptLanguage.h"

#include "lang/Log.h"

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The quality of "q=<value>" with the value starting at p: only two decimals count,
// so "0.85" gives 85 and "1" or "1.0" 100. A second decimal counts only after a first
// one, so that a malformed value such as "1.5" cannot rank above 100.
int parseQuality(const std::string& t, std::size_t p)
{
    std::size_t start = p;
    while (p < t.size() && t[p] == '0')
        ++p;
    // Zeros alone mean 0. For "0.85" the loop has stopped at the point, and the digits give 80 +
    // 5.
    if (p > start && p == t.size())
        return 0;
    int quality = 100;
    if (p + 1 < t.size() && t[p] == '.' && isDigit(t[p + 1])) {
        quality = 10 * (t[p + 1] - '0');
        if (p + 2 < t.size() && isDigit(t[p + 2]))
            quality += t[p + 2] - '0';
    }
    return quality;
}

}  // namespace

AcceptLanguage::AcceptLanguage()
{
    Log::get().debug("AcceptLanguage", "()");
}

AcceptLanguage::~AcceptLanguage()
{
    Log::get().debug("AcceptLanguage", "~() count = %d", count_);
}

void AcceptLanguage::add(const String& item)
{
    const std::string& t = item.str();
    if (count_ >= maxEntries || t.size() < 2)
        return;

    Entry entry{};
    for (int i = 0; i < 2; ++i) {
        unsigned char c = static_cast<unsigned char>(t[static_cast<std::size_t>(i)]);
        // Folds to lower case: "D" (68) becomes "d" (100). Other characters up to 96 land outside
        // "a".."z" and are refused below, as "-" (45) does at 77.
        if (c <= 96)
            c = static_cast<unsigned char>(c + 32);
        if (c < 'a' || c > 'z')
            return;
        entry.language[i] = static_cast<char>(c);
    }

    // Where ";q=" has to start: 2 after a bare language, 5 after a country as in "de-AT;q=0.5".
    std::size_t position = 2;
    if (t.size() > 4 && (t[2] == '-' || t[2] == '_')) {
        for (int i = 0; i < 2; ++i) {
            unsigned char c = static_cast<unsigned char>(t[static_cast<std::size_t>(3 + i)]);
            if (c > 90)
                c = static_cast<unsigned char>(c - 32);
            if (c < 'A' || c > 'Z')
                return;
            entry.country[i] = static_cast<char>(c);
        }
        position = 5;
    } else {
        entry.country[0] = entry.country[1] = ' ';
    }

    entry.quality = 100;
    if (position + 2 < t.size() && t[position] == ';' && t[position + 1] == 'q' && t[position + 2] == '=')
        entry.quality = parseQuality(t, position + 3);

    // Stepping past equal qualities keeps the order of arrival: with 100, 80, 80 in the list, a
    // new 80 goes to index 3 and a 90 to index 1.
    int at = 0;
    while (at < count_ && entries_[static_cast<std::size_t>(at)].quality >= entry.quality)
        ++at;
    // Moves from the end backwards so that no entry is overwritten before it is copied. The check
    // at the top keeps count_ below maxEntries, so the last index written exists.
    for (int i = count_; i > at; --i)
        entries_[static_cast<std::size_t>(i)] = entries_[static_cast<std::size_t>(i - 1)];
    entries_[static_cast<std::size_t>(at)] = entry;
    ++count_;

    Log::get().debug("AcceptLanguage", "%c%c%c%c %d", entry.language[0], entry.language[1], entry.country[0],
                     entry.country[1], entry.quality);
}
