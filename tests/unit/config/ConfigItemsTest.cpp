/*
 * Exercises the pieces below the file reader: the sorted table of named items, the typed
 * accessors, the value classes, the static parsers and the installed instance. Items hold Boolean,
 * Integer or String objects and carry a flag telling whether they still have their built-in value.
 * Failures arrive as Exception, so many tests turn either outcome into text and compare that. The
 * last test installs a configuration for the whole process and has to remove it again.
 */
#include "ConfigTestSupport.h"

#include "config/Boolean.h"
#include "config/Integer.h"
#include "lang/Log.h"

#include <functional>

namespace {

// gtest constructs a new fixture for each test, so items added or changed in one test do not reach
// the next. The empty file assigns nothing, which leaves the items at their built-in values.
class ConfigItems : public testing::Test {
protected:
    ConfigItems() : loaded("") {}
    Config& config() { return *loaded.config; }
    LoadedConfig loaded;
};

// Returns the message of the Exception the action throws, or a marker text, so that a missing
// exception shows up as a readable mismatch. Other exception types pass through to gtest.
std::string thrown(const std::function<void()>& action) {
    try {
        action();
    } catch (const Exception& e) {
        return e.message().str();
    }
    return "(nothing thrown)";
}

// Byte order puts capitals before small letters, so DVDplusRW_formatPath and PlovikDir precede
// audioCDSupport, and a name precedes longer names that begin with it, as cdrdao does cdrdaoPath.
TEST_F(ConfigItems, TableIsSortedByteWise) {
    const std::vector<std::string> expected = {
        "DVDplusRW_formatPath", "PlovikDir", "audioCDSupport", "cdrdao", "cdrdaoPath", "cdrecordPath",
        "gracetime", "growisofsPath", "maxVerifySpeed", "mkisofsPath", "mpg123Path", "ogg123Path",
        "overburnSupport", "overburnSupportArgs", "portNo", "simulation", "soxPath", "useUTF8"};
    std::vector<std::pair<String, String>> items = config().itemTexts();
    ASSERT_EQ(items.size(), expected.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
        EXPECT_EQ(items[i].first.str(), expected[i]);
        // find returns the position in this same order, so adding an item shifts the result for
        // the names after it.
        EXPECT_EQ(config().find(String(expected[i])), static_cast<int>(i));
    }
    // Lookup is case-sensitive, and -1 stands for a name that is not in the table.
    EXPECT_EQ(config().find("portno"), -1);
    EXPECT_EQ(config().find("zzz"), -1);
    EXPECT_EQ(config().find(""), -1);
    EXPECT_EQ(items[0].second.str(), "dvd+rw-format");
    // An item's own text for a flag is true or false, whereas valueText gives on or off as in the
    // file.
    EXPECT_EQ(items[2].second.str(), "true");
    EXPECT_EQ(items[14].second.str(), "12411");
}

TEST_F(ConfigItems, AddKeepsOrderAndRefusesDuplicates) {
    // The refused item leaves the table at 18 entries, which the positions below rely on.
    EXPECT_EQ(thrown([&] { config().add(ConfigItem("portNo", std::make_unique<Integer>(1))); }), "portNo already exists");
    // Sorts after the two names with capitals, at position 2. The table then has 19 entries, so
    // zzz is appended at 19, and A goes to the front at 0.
    EXPECT_EQ(config().add(ConfigItem("aaa", std::make_unique<Integer>(1))), 2);
    EXPECT_EQ(config().add(ConfigItem("zzz", std::make_unique<Boolean>(true))), 19);
    EXPECT_EQ(config().add(ConfigItem("A", std::make_unique<String>("x"))), 0);
    EXPECT_TRUE(config().isDefault("aaa"));
    // set takes the value as text, as from a line of the file, and works for an item added at run
    // time.
    config().set("aaa", "5");
    EXPECT_EQ(config().getActiveInt("aaa"), 5);
    EXPECT_FALSE(config().isDefault("aaa"));
    // portNo started at 14 and moved by two, for aaa and A. zzz sorts after it and has no effect.
    EXPECT_EQ(config().find("portNo"), 16);
}

// Two failures are told apart: a name missing from the table, and an item whose value has another
// class. maxCopies counts as missing because it is a field of Config and not an item, although
// valueText knows it. logVerbose is accepted in a file but has no value of its own to show.
TEST_F(ConfigItems, AccessorsCheckNameAndClass) {
    struct Case {
        const char* what;
        std::function<std::string(Config&)> call;
        const char* result;
    } cases[] = {
        {"text", [](Config& c) { return c.getActiveValue("cdrecordPath").str(); }, "cdrecord"},
        {"number", [](Config& c) { return std::to_string(c.getActiveInt("portNo")); }, "12411"},
        {"flag", [](Config& c) { return std::to_string(c.getActiveBoolean("audioCDSupport")); }, "1"},
        {"text of a number", [](Config& c) { return c.getActiveValue("portNo").str(); }, "invalid item in getActiveValue"},
        {"number of a flag", [](Config& c) { return std::to_string(c.getActiveInt("simulation")); },
         "invalid item in getActiveInt"},
        {"flag of a text", [](Config& c) { return std::to_string(c.getActiveBoolean("PlovikDir")); },
         "invalid item in getActiveBoolean"},
        {"missing text", [](Config& c) { return c.getActiveValue("nothing").str(); }, "nothing does not exist"},
        {"missing number", [](Config& c) { return std::to_string(c.getActiveInt("maxCopies")); },
         "maxCopies does not exist"},
        {"missing flag", [](Config& c) { return std::to_string(c.getActiveBoolean("Simulation")); },
         "Simulation does not exist"},
        {"require", [](Config& c) { return std::to_string(c.require("nothing")); }, "nothing does not exist"},
        {"set a number item", [](Config& c) { c.setActiveValue("gracetime", "2"); return std::string(); },
         "invalid item in setActiveValue"},
        {"set a text item", [](Config& c) { c.setActiveInt("cdrecordPath", 2); return std::string(); },
         "invalid item in setActiveInt"},
        {"value text of an unknown key", [](Config& c) { return c.valueText("nothing").str(); }, "nothing does not exist"},
        {"value text of a log flag", [](Config& c) { return c.valueText("logVerbose").str(); },
         "logVerbose does not exist"},
    };
    // Results and messages go into the same string, so cases that succeed and cases that throw
    // share one comparison. A true flag becomes 1 through to_string.
    for (const Case& c : cases) {
        std::string result;
        try {
            result = c.call(config());
        } catch (const Exception& e) {
            result = e.message().str();
        }
        EXPECT_EQ(result, c.result) << c.what;
    }
}

// The typed setters clear the flag just as a line in the file does.
TEST_F(ConfigItems, ReloadSettersClearTheDefaultFlag) {
    EXPECT_TRUE(config().isDefault("gracetime"));
    config().setActiveInt("gracetime", 2);
    config().setActiveValue("cdrecordPath", "/usr/bin/cdrecord");
    EXPECT_EQ(config().getActiveInt("gracetime"), 2);
    EXPECT_FALSE(config().isDefault("gracetime"));
    EXPECT_EQ(config().getActiveValue("cdrecordPath").str(), "/usr/bin/cdrecord");
    EXPECT_FALSE(config().isDefault("cdrecordPath"));
}

TEST_F(ConfigItems, FileAssignmentClearsTheDefaultFlag) {
    // 9 is also the built-in value, so the cleared flag comes from the assignment itself and not
    // from a changed value. The fixture's own configuration plays no part here.
    LoadedConfig withGracetime("gracetime=9\n");
    EXPECT_FALSE(withGracetime.config->isDefault("gracetime"));
    EXPECT_TRUE(withGracetime.config->isDefault("maxVerifySpeed"));
}

TEST_F(ConfigItems, ErrorIsStoredWithItsHint) {
    EXPECT_FALSE(config().hasError());
    // The arguments are formatted into the message at construction, while the hint is kept as
    // given, markup included.
    Exception failure("Cannot run %s as root.", "/usr/bin/x");
    failure.setHint("Try <b>this</b>");
    config().setError(failure);
    // Stops the test here if no error is stored, because the next lines dereference the optional.
    ASSERT_TRUE(config().hasError());
    EXPECT_EQ(config().error()->message().str(), "Cannot run /usr/bin/x as root.");
    EXPECT_EQ(config().error()->hint().str(), "Try <b>this</b>");
    config().clearError();
    EXPECT_FALSE(config().error().has_value());
}

TEST(ConfigValues, ClassesAndTexts) {
    Boolean on(true);
    Boolean off(false);
    Integer number(-42);
    String text("abc");
    EXPECT_EQ(on.toString().str(), "true");
    EXPECT_EQ(off.toString().str(), "false");
    EXPECT_EQ(number.toString().str(), "-42");
    // An object answers to its own class name and to Object, the common base. The cases point at
    // the locals above, which must outlive the table.
    struct Case {
        const Object* value;
        const char* className;
        bool is;
    } cases[] = {
        {&on, "Boolean", true}, {&on, "Object", true},   {&on, "Integer", false},   {&on, "String", false},
        {&number, "Integer", true}, {&number, "Object", true}, {&number, "Boolean", false},
        {&text, "String", true},  {&text, "Object", true}, {&text, "Integer", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.value->instanceOf(c.className), c.is) << c.value->toString().str() << " " << c.className;
    }
}

// Accepted are 1, on and true, and 0, off and false, in small letters, with blanks and tabs around
// them skipped. A carriage return is not skipped, so on followed by \r is refused.
TEST(ConfigParsers, Boolean) {
    struct Case {
        const char* text;
        const char* result;
    } cases[] = {
        {"1", "true"},   {"on", "true"},     {"true", "true"},    {" \ton\t ", "true"}, {"0", "false"},
        {"off", "false"}, {"false", "false"}, {"\toff", "false"},
        {"yes", "invalid boolean"}, {"On", "invalid boolean"}, {"", "invalid boolean"}, {"on\r", "invalid boolean"},
        {"o n", "invalid boolean"},
    };
    for (const Case& c : cases) {
        std::string result;
        try {
            result = Config::parseBoolean(c.text) ? "true" : "false";
        } catch (const Exception& e) {
            result = e.message().str();
        }
        EXPECT_EQ(result, c.result) << '"' << c.text << '"';
    }
}

// Two parsers with different rules: parseInteger serves the items in the table, parseFixedInteger
// the number fields of Config. Both take an empty text as 0, refuse trailing characters and cover
// exactly the 32-bit range. They differ on a lone minus, a leading tab, a plus sign and the error
// text.
TEST(ConfigParsers, Numbers) {
    struct Case {
        const char* text;
        const char* item;   // parseInteger
        const char* fixed;  // parseFixedInteger
    } cases[] = {
        {"42", "42", "42"},
        {"", "0", "0"},
        {"-", "0", "invalid integer value"},
        {"-17", "-17", "-17"},
        {"  5", "5", "5"},
        {"\t5", "invalid integer <\t5>", "5"},
        {"5 ", "invalid integer <5 >", "invalid integer value"},
        {"+5", "invalid integer <+5>", "5"},
        {"5a", "invalid integer <5a>", "invalid integer value"},
        {"2147483647", "2147483647", "2147483647"},
        {"-2147483648", "-2147483648", "-2147483648"},
        {"2147483648", "invalid integer <2147483648>", "invalid integer value"},
        {"-2147483649", "invalid integer <-2147483649>", "invalid integer value"},
        {"99999999999999999999999", "invalid integer <99999999999999999999999>", "invalid integer value"},
    };
    // Each parser has its own try block, so an exception from the first does not keep the second
    // from running.
    for (const Case& c : cases) {
        std::string item;
        std::string fixed;
        try {
            item = std::to_string(Config::parseInteger(c.text));
        } catch (const Exception& e) {
            item = e.message().str();
        }
        try {
            fixed = std::to_string(Config::parseFixedInteger(c.text));
        } catch (const Exception& e) {
            fixed = e.message().str();
        }
        EXPECT_EQ(item, c.item) << '"' << c.text << '"';
        EXPECT_EQ(fixed, c.fixed) << '"' << c.text << '"';
    }
}

TEST(ConfigInstance, InstallHandsTheLogSettingsOver) {
    // The installed configuration is shared by the whole process, so this holds only if earlier
    // tests have removed theirs.
    ASSERT_FALSE(Config::isInstalled());
    EXPECT_EQ(thrown([] { Config::get(); }), "no configuration installed");

    TempDir dir;
    writeFile(dir.file("config"), "logLevel=6\n");
    auto config = std::make_unique<Config>(String(dir.file("config")));
    // Taken before the move, because afterwards the local pointer is null and install owns the
    // object.
    Config* raw = config.get();
    Config::install(std::move(config));
    EXPECT_EQ(&Config::get(), raw);
    // Compares addresses: the log uses the settings inside the configuration, not a copy of them.
    EXPECT_EQ(&Log::get().settings(), &raw->logSettings);
    EXPECT_EQ(Log::get().settings().logLevel, 6);

    // Installing null removes the configuration and puts the log back on settings with level 1.
    // Leaving it out would carry level 6 into later tests.
    Config::install(nullptr);
    EXPECT_FALSE(Config::isInstalled());
    EXPECT_EQ(Log::get().settings().logLevel, 1);
}

}  // namespace
