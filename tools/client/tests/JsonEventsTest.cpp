/*
 * Checks the JSON made from the client's events, down to the single byte. Valid UTF-8 passes
 * through as it is, while a byte that is not part of a valid sequence is escaped as the character
 * with that number, so the output stays valid JSON.
 */
#include <gtest/gtest.h>

#include "JsonEvents.h"

TEST(JsonEvents, Quote)
{
    // The text is a std::string because one row contains a NUL, which needs an explicit length.
    struct Case {
        std::string text;
        std::string json;
    };
    const Case cases[] = {
        {"plain", R"("plain")"},
        {"say \"hi\"", R"("say \"hi\"")"},
        {"back\\slash", R"("back\\slash")"},
        {"a\nb\rc\td", R"("a\nb\rc\td")"},
        {std::string("nul\0x", 5), R"("nul\u0000x")"},
        {"\x1b[K", R"("\u001b[K")"},
        {"\x7f", R"("\u007f")"},
        {"Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC \xF0\x9F\x8E\xB5", "\"Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC \xF0\x9F\x8E\xB5\""},
        {"caf\xE9", R"("caf\u00e9")"},                  // a Latin-1 byte from the server
        {"\xC0\xAF", R"("\u00c0\u00af")"},              // overlong
        {"\xED\xA0\x80", R"("\u00ed\u00a0\u0080")"},    // a surrogate
        {"\xE2\x82", R"("\u00e2\u0082")"},              // cut short
        {"</script>", R"("</script>")"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(JsonEvents::quote(c.text), c.json) << c.json;
}

// Fields appear in the order they were set. Whole doubles lose their fraction, and 0.0004 is
// rounded to 0.
TEST(JsonEvents, Format)
{
    Event e("progress");
    e.set("phase", "writing").set("percent", 12.5).set("remaining", -1).set("ok", true).set("big", 5000000000LL);
    e.set("list", std::vector<std::string>{"a", "b\"c"}).set("whole", 100.0).set("fine", 0.0004);
    EXPECT_EQ(JsonEvents::format(e),
              R"({"event":"progress","phase":"writing","percent":12.5,"remaining":-1,"ok":true,"big":5000000000,)"
              R"("list":["a","b\"c"],"whole":100,"fine":0})");
    EXPECT_EQ(JsonEvents::format(Event("medium")), R"({"event":"medium"})");
}
