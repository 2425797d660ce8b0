/*
 * Checks how the Accept-Language header becomes a list of languages ordered by quality. Most cases
 * go through a complete HTTPRequest, so splitting the header into tokens is tested along with
 * parsing the items. The resulting entries are turned into short strings, which makes a whole list
 * comparable in one step and readable when it fails.
 */
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "io/BufferedInputStream.h"
#include "web/AcceptLanguage.h"
#include "web/HTTPRequest.h"
#include "WebTestSupport.h"

namespace {

// "de-AT 100", "en 50": language, country when there is one, quality.
std::vector<std::string> entries(const AcceptLanguage& list)
{
    std::vector<std::string> result;
    for (int i = 0; i < list.count(); ++i) {
        const AcceptLanguage::Entry& e = list.entry(i);
        // Language and country are read as exactly two characters, without relying on a
        // terminating zero.
        std::string text(e.language, 2);
        if (e.hasCountry())
            text += "-" + std::string(e.country, 2);
        result.push_back(text + " " + std::to_string(e.quality));
    }
    return result;
}

// The Accept-Language value as a browser sends it, parsed by the request.
std::vector<std::string> parsed(const std::string& value)
{
    Fd fd = inputOf("GET / HTTP/1.0\r\nAccept-Language: " + value + "\r\n\r\n");
    BufferedInputStream input(fd.get());
    // The constructor does the parsing, so the list is complete as soon as the request exists.
    HTTPRequest request(input);
    return entries(request.getAcceptLanguage());
}

struct LanguageCase {
    const char* value;
    std::vector<std::string> entries;
};

TEST(AcceptLanguage, ParsesItemsAndOrdersThemByQuality)
{
    // Quality is held in hundredths and cut off, not rounded: 0.123 gives 12. Values above 1 are
    // capped at 100, and a quality of 0 keeps its entry. Items of equal quality stay in the order
    // they were sent. A malformed item is dropped without harming its neighbours, but "de-A" keeps
    // its language and loses the country.
    const LanguageCase cases[] = {
        {"de-at, en;q=0.5, fr;q=0.8", {"de-AT 100", "fr 80", "en 50"}},
        {"*, en-US", {"en-US 100"}},
        {"x, e1, d", {}},
        {"EN-us", {"en-US 100"}},
        {"de_DE,fr_ch", {"de-DE 100", "fr-CH 100"}},
        {"de-1x, de-A1", {}},
        {"de-A", {"de 100"}},
        {"en;q=0.85", {"en 85"}},
        {"en;q=0.123", {"en 12"}},
        {"en;q=.5", {"en 50"}},
        {"en;q=1", {"en 100"}},
        {"en;q=1.0", {"en 100"}},
        {"de, en;q=1.5", {"de 100", "en 100"}},
        {"en;q=0", {"en 0"}},
        {"en;q=00", {"en 0"}},
        {"en;q=0.0", {"en 0"}},
        {"en-GB;q=0.3", {"en-GB 30"}},
        {"de;level=1", {"de 100"}},
        {"de;q=0.5, en;q=0.5, fr", {"fr 100", "de 50", "en 50"}},
        {"sv;q=0.1,da;q=0.2,nb;q=0.2", {"da 20", "nb 20", "sv 10"}},
    };
    for (const LanguageCase& c : cases)
        EXPECT_EQ(parsed(c.value), c.entries) << c.value;
}

TEST(AcceptLanguage, KeepsTheFirstTwentyItems)
{
    // 25 items with qualities 10..90 in a repeating pattern: the first 20 by arrival
    // stay, stably ordered by quality.
    std::string value;
    std::vector<std::pair<std::string, int>> first20;
    for (int i = 0; i < 25; ++i) {
        // Gives 25 different codes from "aa" to "ee"; i = 7 gives "bc".
        std::string language{static_cast<char>('a' + i / 5), static_cast<char>('a' + i % 5)};
        // Stays within 10 to 90, so one decimal is enough in the header. Qualities repeat after
        // nine items, which creates the ties that test the stable order: i = 0 and i = 9 both give
        // 10.
        int quality = 10 * (1 + (i * 7) % 9);
        value += (i > 0 ? ", " : "") + language + ";q=0." + std::to_string(quality / 10);
        if (i < 20)
            first20.emplace_back(language, quality);
    }
    // Has to be the stable sort, as std::sort may swap items of equal quality.
    std::stable_sort(first20.begin(), first20.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    std::vector<std::string> expected;
    for (const auto& [language, quality] : first20)
        expected.push_back(language + " " + std::to_string(quality));

    EXPECT_EQ(parsed(value), expected);
}

TEST(AcceptLanguage, TakesOnlyTheFirstThousandFurtherTokensOfAValue)
{
    auto value = [](int fillers) {
        std::string text = "x";
        for (int i = 0; i < fillers; ++i)
            text += " y";
        return text + " de";
    };
    // "x" is the value's first token; "de" is further token number fillers + 1.
    EXPECT_EQ(parsed(value(999)), std::vector<std::string>{"de 100"});
    EXPECT_EQ(parsed(value(1000)), std::vector<std::string>{});
}

TEST(AcceptLanguage, StartsEmpty)
{
    AcceptLanguage list;
    EXPECT_EQ(list.count(), 0);
    EXPECT_EQ(list.language.str(), "");
    EXPECT_EQ(list.country.str(), "");
}

}  // namespace

namespace {

TEST(AcceptLanguage, TracesUnderItsDebugTopics)
{
    TempDir dir;
    {
        LogCapture log(dir, 1, "AcceptLanguage,HTTPRequest");
        // The request and its list are gone when this returns, so the destructor's line with the
        // count is already in the log when it is read below.
        parsed("de-at, en;q=0.5");
        EXPECT_EQ(log.lines(), (std::vector<std::string>{
                                   "L* ()",
                                   "L* deAT 100",
                                   "L* en   50",
                                   "L* - <Accept-Language> <de-at , en;q=0.5>",
                                   "L* ~() count = 2",
                               }));
    }
}

}  // namespace
