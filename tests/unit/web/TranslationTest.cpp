#include <map>
#include <string>

#include <gtest/gtest.h>

#include "lang/Exception.h"
#include "lang/StringBuffer.h"
#include "web/AcceptLanguage.h"
#include "web/Translation.h"
#include "WebTestSupport.h"

namespace {

AcceptLanguage languages(std::initializer_list<const char*> items)
{
    AcceptLanguage list;
    for (const char* item : items)
        list.add(item);
    return list;
}

class TranslationTest : public ::testing::Test {
protected:
    void write(const std::map<std::string, std::string>& files) const
    {
        for (const auto& [name, content] : files)
            dir.put(name, content);
    }
    std::string translated(const AcceptLanguage& list, const std::string& text) const
    {
        StringBuffer page(text);
        Translation::translate(list, page, dir.path());
        return page.str();
    }

    TempDir dir;
};

TEST_F(TranslationTest, LoadLocalizedPicksTheVariant)
{
    write({{"status.html", "plain"}, {"status_de.html", "german"}, {"head_de_AT", "austrian head"}, {"head", "head"}});
    const struct {
        std::initializer_list<const char*> accepted;
        const char* file;
        const char* text;
    } cases[] = {
        {{"de-AT", "de"}, "status.html", "german"},
        {{"en", "de"}, "status.html", "plain"},
        {{"en-US", "de"}, "status.html", "german"},
        {{"fr"}, "status.html", "plain"},
        {{}, "status.html", "plain"},
        {{"de-AT"}, "head", "austrian head"},
        {{"de"}, "head", "head"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Translation::loadLocalized(languages(c.accepted), dir.file(c.file)).str(), c.text) << c.file;

    try {
        Translation::loadLocalized(languages({"de"}), dir.file("missing.html"));
        ADD_FAILURE() << "no exception";
    } catch (const Exception& e) {
        EXPECT_EQ(e.message().str(), "Cannot open " + dir.file("missing.html"));
    }
}

TEST_F(TranslationTest, LooksUpKeysInTheTables)
{
    const struct {
        const char* name;
        std::map<std::string, std::string> tables;
        std::initializer_list<const char*> accepted;
        const char* page;
        const char* result;
    } cases[] = {
        {"an entry", {{"messages", "Result = Ergebnis\n"}}, {}, "<i18n>Result</i18n>", "Ergebnis"},
        {"no prefix match", {{"messages", "Results = Ergebnisse\n"}}, {}, "<i18n>Result</i18n>", "Result"},
        {"a longer key is no match", {{"messages", "Res = Erg\n"}}, {}, "<i18n>Result</i18n>", "Result"},
        {"no blanks", {{"messages", "Result=Ergebnis"}}, {}, "<i18n>Result</i18n>", "Ergebnis"},
        {"a leading blank", {{"messages", " Result = Ergebnis\n"}}, {}, "<i18n>Result</i18n>", "Result"},
        {"a continued value", {{"messages", "key = first\\\nsecond\n"}}, {}, "<i18n>key</i18n>", "firstsecond"},
        {"a continuation keeps its blanks", {{"messages", "key = a\\\n  b\n"}}, {}, "<i18n>key</i18n>", "a  b"},
        {"other backslashes stay", {{"messages", "key = a\\b\n"}}, {}, "<i18n>key</i18n>", "a\\b"},
        {"a CR stays", {{"messages", "key = v\r\n"}}, {}, "<i18n>key</i18n>", "v\r"},
        {"the first entry wins", {{"messages", "# c\n\nkey = one\nkey = two\n"}}, {}, "<i18n>key</i18n>", "one"},
        {"keys with blanks", {{"messages", "GB written = GB geschrieben\n"}}, {}, "<i18n>GB written</i18n>!",
         "GB geschrieben!"},
        {"the language table first",
         {{"messages_de", "x\nkey = deutsch"}, {"messages", "key = english\n"}},
         {"de"},
         "<i18n>key</i18n>",
         "deutsch"},
        {"country, then language, then default",
         {{"messages_de_AT", "a = at\n"}, {"messages_de", "a = de\nb = de\n"}, {"messages", "a = en\nb = en\nc = en\n"}},
         {"de-AT", "de"},
         "<i18n>a</i18n> <i18n>b</i18n> <i18n>c</i18n>",
         "at de en"},
        {"no en rule for tables", {{"messages_de", "key = deutsch\n"}}, {"en", "de"}, "<i18n>key</i18n>", "deutsch"},
        {"no table at all", {}, {"de"}, "<i18n>a</i18n>, <i18n>b</i18n>", "a, b"},
        {"an unclosed tag", {{"messages", "a = A\n"}}, {}, "<i18n>a</i18n> <i18n>a", "A a"},
        {"a value with tags is translated too", {{"messages", "a = <i18n>b</i18n>!\nb = B\n"}}, {}, "<i18n>a</i18n>",
         "B!"},
        {"a tag joined by a deletion", {{"messages", "x = X\n"}}, {}, "<i18<i18n>n>x</i18n></i18n>", "X"},
    };
    for (const auto& c : cases) {
        for (const char* name : {"messages", "messages_de", "messages_de_AT"})
            std::filesystem::remove(dir.file(name));
        write(c.tables);
        EXPECT_EQ(translated(languages(c.accepted), c.page), c.result) << c.name;
    }
}

TEST_F(TranslationTest, TranslatesAtMostAThousandTags)
{
    write({{"messages", "k = v\n"}});
    std::string page;
    for (int i = 0; i < Translation::maxTags + 1; ++i)
        page += "<i18n>k</i18n>";
    std::string expected(Translation::maxTags, 'v');
    EXPECT_EQ(translated(languages({}), page), expected + "<i18n>k</i18n>");
}

TEST_F(TranslationTest, ChoosesTheAppletLanguage)
{
    write({{"Plovik/i18n/Messages_fr.properties", ""}, {"Plovik/i18n/Messages_pt_BR.properties", ""}});
    const struct {
        std::initializer_list<const char*> accepted;
        const char* language;
        const char* country;
    } cases[] = {
        {{"de", "fr"}, "fr", ""},
        {{"pt-BR", "fr"}, "pt", "BR"},
        {{"pt", "de"}, "", ""},
        {{}, "", ""},
    };
    for (const auto& c : cases) {
        AcceptLanguage list = languages(c.accepted);
        EXPECT_EQ(Translation::chooseLanguage(list, dir.path()).str(), c.language);
        EXPECT_EQ(list.language.str(), c.language);
        EXPECT_EQ(list.country.str(), c.country);
    }
    // Once chosen, the language stays for the request.
    AcceptLanguage list = languages({"fr"});
    Translation::chooseLanguage(list, dir.path());
    std::filesystem::remove(dir.file("Plovik/i18n/Messages_fr.properties"));
    EXPECT_EQ(Translation::chooseLanguage(list, dir.path()).str(), "fr");
}

}  // namespace
