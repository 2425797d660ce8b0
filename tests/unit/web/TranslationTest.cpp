/*
 * Checks how web pages and message tables are picked by the accepted languages and how soon
 * changes to them show. A test writes files into a temporary folder, builds a language list as a
 * request would carry it, and compares the text that comes back, either from a whole page loaded
 * in its best variant or from i18n tags replaced out of the tables. Several tests change files
 * between loads, so the order of writing, waiting and loading is part of what they check.
 */
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "lang/Exception.h"
#include "lang/StringBuffer.h"
#include "web/AcceptLanguage.h"
#include "web/Translation.h"
#include "WebTestSupport.h"

namespace {

// Items are added in the given order and may carry a weight, as in "de;q=0.8".
AcceptLanguage languages(std::initializer_list<const char*> items)
{
    AcceptLanguage list;
    for (const char* item : items)
        list.add(item);
    return list;
}

// GoogleTest builds a new fixture for each test, so files do not pass from one test to another.
// Cases looped over inside one test do share the folder.
class TranslationTest : public ::testing::Test {
protected:
    void write(const std::map<std::string, std::string>& files) const
    {
        for (const auto& [name, content] : files)
            dir.write(name, content);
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
    // The language goes before the extension, or at the end of a name without one. Only a dot in
    // the last path part counts: head below web.root must lead to web.root/head_de, not
    // web_de.root/head.
    write({{"status.html", "plain"}, {"status_de.html", "german"}, {"head_de_AT", "austrian head"}, {"head", "head"},
           {"web.root/head_de", "german head below a dotted folder"}, {"web.root/head", "head"}});
    const struct {
        std::initializer_list<const char*> accepted;
        const char* file;
        const char* text;
    } cases[] = {
        {{"de-AT", "de"}, "status.html", "german"},
        {{"en", "de"}, "status.html", "plain"},
        {{"en-US", "de"}, "status.html", "plain"},
        {{"fr"}, "status.html", "plain"},
        {{}, "status.html", "plain"},
        {{"de-AT"}, "head", "austrian head"},
        {{"de"}, "head", "head"},
        {{"de"}, "web.root/head", "german head below a dotted folder"},
    };
    // With "en", "de" the plain page wins over the German one, because the default file stands for
    // English and ends the search. With "de" alone, head has only an Austrian variant, which does
    // not fit, so the default is returned.
    for (const auto& c : cases)
        EXPECT_EQ(Translation::loadLocalized(languages(c.accepted), dir.file(c.file)).str(), c.text) << c.file;

    try {
        Translation::loadLocalized(languages({"de"}), dir.file("missing.html"));
        ADD_FAILURE() << "no exception";
    } catch (const Exception& e) {
        // The message names the file asked for, without a language suffix.
        EXPECT_EQ(e.message().str(), "Cannot open " + dir.file("missing.html"));
    }
}

TEST_F(TranslationTest, LooksUpKeysInTheTables)
{
    // A key without an entry is shown as itself. In the last case the inner tag is handled first:
    // its key, n>x, has no entry and stays as text, which completes the outer tag around x, and
    // that becomes X. The search therefore has to see text that begins before the replaced spot.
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
        {"English is the default table", {{"messages_de", "key = deutsch\n"}, {"messages", "key = english\n"}},
         {"en", "de"}, "<i18n>key</i18n>", "english"},
        {"an English table of its own first", {{"messages_en_US", "a = us\n"}, {"messages", "a = en\nb = en\n"}},
         {"en-US", "de"}, "<i18n>a</i18n> <i18n>b</i18n>", "us en"},
        {"no table at all", {}, {"de"}, "<i18n>a</i18n>, <i18n>b</i18n>", "a, b"},
        {"an unclosed tag", {{"messages", "a = A\n"}}, {}, "<i18n>a</i18n> <i18n>a", "A a"},
        {"a value with tags is translated too", {{"messages", "a = <i18n>b</i18n>!\nb = B\n"}}, {}, "<i18n>a</i18n>",
         "B!"},
        {"a tag joined by a deletion", {{"messages", "x = X\n"}}, {}, "<i18<i18n>n>x</i18n></i18n>", "X"},
    };
    for (const auto& c : cases) {
        // Tables of an earlier case have to go first: "no table at all" would otherwise find a and
        // b from the case before it and give "en, en". Removing a name that does not exist is no
        // error.
        for (const char* name : {"messages", "messages_de", "messages_de_AT"})
            std::filesystem::remove(dir.file(name));
        write(c.tables);
        EXPECT_EQ(translated(languages(c.accepted), c.page), c.result) << c.name;
    }
}

// What common browsers send, item by item as the request parser splits it.
TEST_F(TranslationTest, CommonBrowserHeadersGetTheirLanguage)
{
    write({{"messages", "State = State\n"}, {"messages_de", "State = Zustand\n"}});
    // Weight ranks the languages, not position: "de;q=0.5", "en" gives English. "de-CH" alone
    // finds no table of its own and is not widened to "de", so the default is used.
    const struct {
        std::initializer_list<const char*> accepted;
        const char* result;
    } cases[] = {
        {{"en", "de"}, "State"},
        {{"en-US", "en;q=0.9", "de;q=0.8"}, "State"},
        {{"en-GB", "en-US;q=0.9", "en;q=0.8"}, "State"},
        {{"de-DE", "de;q=0.9", "en-US;q=0.8", "en;q=0.7"}, "Zustand"},
        {{"de"}, "Zustand"},
        {{"de-CH"}, "State"},
        {{"fr-FR", "fr;q=0.9", "de;q=0.8", "en;q=0.7"}, "Zustand"},
        {{"fr-FR", "fr;q=0.9", "en;q=0.8", "de;q=0.7"}, "State"},
        {{"de;q=0.5", "en"}, "State"},
        {{}, "State"},
    };
    for (const auto& c : cases) {
        std::string header;
        for (const char* item : c.accepted)
            header += std::string(header.empty() ? "" : ",") + item;
        EXPECT_EQ(translated(languages(c.accepted), "<i18n>State</i18n>"), c.result) << header;
    }
}

TEST_F(TranslationTest, TranslatesAtMostAThousandTags)
{
    write({{"messages", "k = v\n"}});
    std::string page;
    // One tag more than the limit, so the last must come out untouched. Inserted values are
    // translated too, so without a limit an entry whose value holds its own tag would never
    // finish.
    for (int i = 0; i < Translation::maxTags + 1; ++i)
        page += "<i18n>k</i18n>";
    std::string expected(Translation::maxTags, 'v');
    EXPECT_EQ(translated(languages({}), page), expected + "<i18n>k</i18n>");
}

// Change time in nanoseconds, so 2 s and 5 ns give 2000000005 and two times compare as one number.
// A failed stat gives -1.
long long changeTime(const std::string& path)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return -1;
    return info.st_ctim.tv_sec * 1000000000LL + info.st_ctim.tv_nsec;
}

// Until a file written now gets a later change time than path: an edit after that
// cannot be hidden by the file system's clock tick.
bool waitForNextTick(const TempDir& dir, const std::string& path)
{
    const long long before = changeTime(path);
    // The deadline turns a clock that does not advance into a test failure instead of a hang.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
        if (changeTime(dir.write("probe", "x")) > before)
            return true;
        std::this_thread::yield();
    }
    return false;
}

TEST_F(TranslationTest, CachedFilesAreReadAgainOnceChanged)
{
    FileCache<std::string> cache{std::chrono::seconds(0)};
    const std::string path = dir.write("page.html", "first");
    std::shared_ptr<const std::string> kept = cache.load(String(path));
    EXPECT_EQ(*kept, "first");
    // Compares the pointers, not the texts: the second load must return the same object.
    EXPECT_EQ(cache.load(String(path)), kept) << "an unchanged file is kept";

    // The first edit keeps the length of five characters, so size alone cannot reveal it. The
    // rename puts a different file under the old name.
    const struct {
        const char* name;
        bool replace;  // a new file renamed over the old one, else rewritten in place
        const char* text;
    } edits[] = {
        {"rewritten, same size", false, "other"},
        {"rewritten, longer", false, "longer text"},
        {"replaced by rename", true, "renamed"},
    };
    for (const auto& edit : edits) {
        ASSERT_TRUE(waitForNextTick(dir, path)) << edit.name;
        if (edit.replace)
            ASSERT_EQ(std::rename(dir.write("new.html", edit.text).c_str(), path.c_str()), 0) << edit.name;
        else
            dir.write("page.html", edit.text);
        EXPECT_EQ(*cache.load(String(path)), edit.text) << edit.name;
    }

    // The kept copy must not outlive its file: one call answers with null, the other with an
    // exception.
    std::filesystem::remove(path);
    EXPECT_EQ(cache.loadIfExists(String(path)), nullptr);
    try {
        cache.load(String(path));
        ADD_FAILURE() << "no exception";
    } catch (const Exception& e) {
        EXPECT_EQ(e.message().str(), "Cannot open " + path);
    }
}

TEST_F(TranslationTest, EditedPagesAndTablesShowAtOnce)
{
    // Pages and tables are served repeatedly, then edited by an administrator.
    for (const char* round : {"one", "two"}) {
        // Both rounds write texts of equal length with no wait between them, so size and time may
        // look unchanged. A cache relying on those two alone could show "one" again in round two.
        write({{"messages", std::string("key = ") + round + "\n"}, {"t.html", std::string("page ") + round}});
        for (int view = 0; view < 3; ++view) {
            EXPECT_EQ(translated(languages({}), "<i18n>key</i18n>"), round);
            EXPECT_EQ(Translation::loadLocalized(languages({}), dir.file("t.html")).str(), std::string("page ") + round);
        }
    }
}

TEST_F(TranslationTest, KeptFilesEditedOrAddedShowWithinASecond)
{
    // Files that have not changed for a while are kept and not looked at on every
    // request; an administrator's edit, and a language variant added, still show
    // on the requests a second later.
    write({{"messages", "key = old\n"}, {"t.html", "page old"}});
    std::this_thread::sleep_for(std::chrono::milliseconds(2200));  // the files are settled
    auto view = [&] {
        return Translation::loadLocalized(languages({"de"}), dir.file("t.html")).str() + " / " +
               translated(languages({"de"}), "<i18n>key</i18n>");
    };
    EXPECT_EQ(view(), "page old / old");
    EXPECT_EQ(view(), "page old / old");  // kept, the missing variants too

    // Two files are edited and two German variants are new. The new ones show only if the
    // remembered result that they were missing is given up as well.
    write({{"messages", "key = new\n"}, {"t.html", "page new"}, {"t_de.html", "Seite"}, {"messages_de", "key = neu\n"}});
    const auto edited = std::chrono::steady_clock::now();
    std::string seen;
    // Polls for longer than the limit checked below, so a late change still shows its text and
    // fails only on the time.
    while ((seen = view()) != "Seite / neu" && std::chrono::steady_clock::now() - edited < std::chrono::seconds(3))
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(seen, "Seite / neu");
    EXPECT_LT(std::chrono::steady_clock::now() - edited, std::chrono::milliseconds(1300));
    // The loop ended on the German variant, so the edited default page needs its own check.
    EXPECT_EQ(Translation::loadLocalized(languages({}), dir.file("t.html")).str(), "page new");
}

TEST_F(TranslationTest, ChoosesTheAppletLanguage)
{
    // The files are empty, so their names alone decide here. "pt" does not match the pt_BR file
    // and leaves the choice empty.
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
    // With the file gone a new search would find nothing, so "fr" can only come from the list,
    // where the first call stored it.
    std::filesystem::remove(dir.file("Plovik/i18n/Messages_fr.properties"));
    EXPECT_EQ(Translation::chooseLanguage(list, dir.path()).str(), "fr");
}

}  // namespace
