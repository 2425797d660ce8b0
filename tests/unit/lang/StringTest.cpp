/*
 * Checks String, above all the flag that marks a temporary. Appending to emptyString or to a const
 * String yields a new temporary, while appending to an ordinary String changes it in place.
 * String::free empties a temporary, but only logs a complaint for any other string. Copies and
 * assignment targets are not temporary, so text stored in a member is protected from free. The
 * remaining tests cover formatting of numbers, index errors, searching, comparison, use as a map
 * key, type names and the trace of assignments.
 */
#include "LangTestSupport.h"

#include "lang/Exception.h"
#include "lang/Path.h"
#include "lang/String.h"

#include <climits>
#include <functional>
#include <unordered_map>

TEST(StringChain, EmptyStringStartsOneTemporaryAndStaysEmpty) {
    // The first append makes the temporary, and the later ones continue on its result: "a", "a5",
    // "a5b". emptyString is shared, so text written into it would turn up at the front of later
    // chains.
    String text = emptyString.append("a").append(5).append("b");
    EXPECT_EQ(text, "a5b");
    EXPECT_TRUE(text.isTemporary());
    EXPECT_TRUE(emptyString.isEmpty());
    EXPECT_FALSE(emptyString.isTemporary());
}

TEST(StringChain, AppendOnAStringChangesItInPlace) {
    String text("x");
    // On a non-const String append returns the object itself, so the whole chain works on text and
    // no temporary arises.
    String& result = text.append("y").append('z').append(7);
    EXPECT_EQ(&result, &text);
    EXPECT_EQ(text, "xyz7");
    EXPECT_FALSE(text.isTemporary());
}

TEST(StringChain, AppendOnAConstStringLeavesItAlone) {
    // The const decides the outcome here: without it, append would change base itself.
    const String base("dir");
    String path = base.append("/file");
    EXPECT_EQ(base, "dir");
    EXPECT_EQ(path, "dir/file");
    EXPECT_TRUE(path.isTemporary());
}

TEST(StringChain, AppendedValues) {
    struct Case {
        const char* name;
        std::function<String()> build;
        const char* text;
    };
    // A typed variable makes the call choose the overload for C strings; a literal 0 would be
    // taken as a number.
    const char* nothing = nullptr;
    // The large values show that no number passes through a narrower or signed type on its way:
    // 4000000000 doesn't fit a 32-bit int, and 18446744073709551615 doesn't fit a signed long
    // long.
    const Case cases[] = {
        {"null text", [&] { return emptyString.append(nothing); }, "<null>"},
        {"char", [] { return emptyString.append('c'); }, "c"},
        {"negative int", [] { return emptyString.append(-42); }, "-42"},
        {"zero", [] { return emptyString.append(0); }, "0"},
        {"int min", [] { return emptyString.append(INT_MIN); }, "-2147483648"},
        {"unsigned", [] { return emptyString.append(4000000000u); }, "4000000000"},
        {"long", [] { return emptyString.append(-1234567890123L); }, "-1234567890123"},
        {"size_t", [] { return emptyString.append(std::string("abc").size()); }, "3"},
        {"long long max", [] { return emptyString.append(LLONG_MAX); }, "9223372036854775807"},
        {"unsigned long long", [] { return emptyString.append(18446744073709551615ull); }, "18446744073709551615"},
        {"String argument kept", [] {
             String s("in");
             String r = emptyString.append(s).append(s).append(s.length());
             // The lambda can only hand back a String, so a changed argument is reported as a
             // different text, which then fails the comparison below.
             if (s != "in") {
                 return emptyString.append("argument changed");
             }
             // Returning r moves it, and a move keeps the flag that the loop checks.
             return r;
         }, "inin2"},
        {"std::string", [] { return emptyString.append(std::string("std")); }, "std"},
    };
    for (const Case& c : cases) {
        String result = c.build();
        EXPECT_EQ(result.str(), c.text) << c.name;
        EXPECT_TRUE(result.isTemporary()) << c.name;
    }
}

TEST(String, Construction) {
    EXPECT_EQ(String(static_cast<const char*>(nullptr)), "<null>");
    EXPECT_EQ(String(std::string("abc")), "abc");
    // The second argument is the number of characters to take.
    EXPECT_EQ(String("abcdef", 3), "abc");
    EXPECT_TRUE(String().isEmpty());
}

TEST(String, CopyIsNotTemporaryMoveKeepsTheFlag) {
    String temporary = emptyString.append("t");
    // A copy is an ordinary string even if its source is a temporary; a move, further down, hands
    // on the flag with the text.
    String copy(temporary);
    EXPECT_FALSE(copy.isTemporary());
    String moved(std::move(temporary));
    EXPECT_TRUE(moved.isTemporary());
    String target("owned");
    // Assignment takes the text but not the flag. Otherwise a member filled from an append chain
    // could later be emptied by String::free.
    target = emptyString.append("new");
    EXPECT_FALSE(target.isTemporary());
    EXPECT_EQ(target, "new");
}

TEST(String, ValueOf) {
    EXPECT_EQ(String::valueOf(0), "0");
    EXPECT_EQ(String::valueOf(-42), "-42");
    EXPECT_EQ(String::valueOf(123456789012LL), "123456789012");
    // Unlike a number appended to emptyString, the result is an ordinary string that free would
    // not release.
    EXPECT_FALSE(String::valueOf(1).isTemporary());
}

TEST(String, IndexErrors) {
    struct Case {
        const char* name;
        std::function<void(String&)> op;
        const char* message;
    };
    // The messages begin with StringBuffer although the call is made on a String, so a change to
    // that wording shows up here too. With a single argument, substring uses the length as its
    // end, so substring(4) on "abc" reports endIndex = 3.
    const Case cases[] = {
        {"charAt at length", [](String& s) { s.charAt(3); }, "StringBuffer::charAt: index = 3, len = 3"},
        {"charAt negative", [](String& s) { s.charAt(-1); }, "StringBuffer::charAt: index = -1, len = 3"},
        {"setCharAt at length", [](String& s) { s.setCharAt(3, 'x'); }, "StringBuffer::setCharAt: index = 3, len = 3"},
        {"substring reversed", [](String& s) { s.substring(2, 1); },
         "StringBuffer::substring: beginIndex = 2, endIndex = 1, len = 3"},
        {"substring past end", [](String& s) { s.substring(0, 4); },
         "StringBuffer::substring: beginIndex = 0, endIndex = 4, len = 3"},
        {"substring negative", [](String& s) { s.substring(-1, 2); },
         "StringBuffer::substring: beginIndex = -1, endIndex = 2, len = 3"},
        {"substring from beyond", [](String& s) { s.substring(4); },
         "StringBuffer::substring: beginIndex = 4, endIndex = 3, len = 3"},
    };
    for (const Case& c : cases) {
        String s("abc");
        try {
            c.op(s);
            ADD_FAILURE() << c.name << ": no exception";
        } catch (const Exception& e) {
            EXPECT_EQ(e.message(), c.message) << c.name;
        }
        // The text must survive the rejected call, including the one to setCharAt.
        EXPECT_EQ(s, "abc") << c.name;
    }
}

TEST(String, Operations) {
    String s("Hello, World, World");
    EXPECT_EQ(s.charAt(4), 'o');
    EXPECT_EQ(s.length(), 19);
    EXPECT_EQ(s.substring(7), "World, World");
    // The end is exclusive: indexes 7 to 11 hold "World". Equal bounds, as in the next line, give
    // an empty string and no error.
    EXPECT_EQ(s.substring(7, 12), "World");
    EXPECT_EQ(s.substring(3, 3), "");
    EXPECT_FALSE(s.substring(1).isTemporary());

    struct Case {
        const char* name;
        bool actual;
        bool expected;
    };
    // The calls are made while the table is built; the loop only compares the stored results. An
    // empty prefix or suffix matches, and a prefix longer than the text is a plain mismatch, not
    // an error.
    const Case predicates[] = {
        {"equals", s.equals("Hello, World, World"), true},
        {"equals other", s.equals("Hello"), false},
        {"equals String", s.equals(String("Hello, World, World")), true},
        {"equalsIgnoreCase", s.equalsIgnoreCase("hello, world, WORLD"), true},
        {"equalsIgnoreCase longer", s.equalsIgnoreCase("hello, world, worlds"), false},
        {"startsWith", s.startsWith("Hell"), true},
        {"startsWith empty", s.startsWith(""), true},
        {"startsWith longer", String("ab").startsWith("abc"), false},
        {"endsWith", s.endsWith("World"), true},
        {"endsWith not", s.endsWith("Hello"), false},
        {"endsWith empty", s.endsWith(""), true},
    };
    for (const Case& c : predicates) {
        EXPECT_EQ(c.actual, c.expected) << c.name;
    }

    EXPECT_EQ(s.indexOf("World"), 7);
    // "World" stands at 7 and 14, so a search from 8 skips the first one and a search from 15
    // finds none.
    EXPECT_EQ(s.indexOf("World", 8), 14);
    EXPECT_EQ(s.indexOf("World", 15), -1);
    EXPECT_EQ(s.indexOf("missing"), -1);
    // Empty text is found even at the very end, where the start index equals the length. A start
    // beyond the length gives -1 and, unlike charAt, throws nothing.
    EXPECT_EQ(s.indexOf("", 19), 19);
    EXPECT_EQ(s.indexOf("x", 100), -1);
    EXPECT_EQ(s.indexOf(','), 5);
    EXPECT_EQ(s.lastIndexOf("World"), 14);
    EXPECT_EQ(s.lastIndexOf(','), 12);
    EXPECT_EQ(s.lastIndexOf("missing"), -1);

    EXPECT_EQ(String("abc").compareTo("abc"), 0);
    // For unequal strings only the sign is checked, so callers should not count on a particular
    // number.
    EXPECT_LT(String("abc").compareTo("abd"), 0);
    // The first differing byte decides before the length does: "b" is greater than the longer
    // "abc".
    EXPECT_GT(String("b").compareTo("abc"), 0);
    EXPECT_LT(String("B").compareTo("a"), 0);  // byte order: capitals first

    String t("abc");
    t.setCharAt(1, 'X');
    EXPECT_EQ(t, "aXc");
}

TEST(String, ValueClassInterop) {
    std::unordered_map<String, int> table;
    table[String("a")] = 1;
    // The literal is converted to a String key, so table works with both kinds of argument.
    table["b"] = 2;
    // This key is a separate object with the same text, so hash and equality must depend on the
    // text alone.
    EXPECT_EQ(table.at(String(std::string("a"))), 1);
    EXPECT_EQ(table.at("b"), 2);
    EXPECT_TRUE(String("a") < String("b"));
    EXPECT_TRUE("abc" == String("abc"));
    EXPECT_STREQ(String("c").cString(), "c");
}

TEST(String, InstanceOfAndToString) {
    String s("text");
    // The calls below go through the base class but must answer for the actual object, which is a
    // String.
    const Object& object = s;
    EXPECT_TRUE(object.instanceOf("String"));
    EXPECT_TRUE(object.instanceOf("Object"));
    EXPECT_FALSE(object.instanceOf("Integer"));
    // A null name is answered with false, so callers need no check of their own.
    EXPECT_FALSE(object.instanceOf(nullptr));
    EXPECT_EQ(object.toString(), "text");
    EXPECT_FALSE(object.toString().isTemporary());

    // A Path answers to its own name and to those of both its base classes.
    Path p("/a/");
    EXPECT_TRUE(p.instanceOf("Path"));
    EXPECT_TRUE(p.instanceOf("String"));
    EXPECT_TRUE(p.instanceOf("Object"));
}

using StringLog = LogCapture;

TEST_F(StringLog, FreeReleasesATemporary) {
    String text = emptyString.append("message");
    // Releasing a temporary empties it and logs nothing.
    String::free(text);
    EXPECT_TRUE(text.isEmpty());
    EXPECT_TRUE(lines().empty());
}

TEST_F(StringLog, FreeOfAMemberIsLoggedAndLeavesItAlone) {
    struct Owner {
        String name{"member text"};
    } owner;
    // A member is not a temporary, so free may only complain; emptying it would destroy text its
    // owner still uses.
    String::free(owner.name);
    EXPECT_EQ(owner.name, "member text");
    // A temporary released twice is no temporary any more.
    String text = emptyString.append("once");
    String::free(text);
    // The first call has already cleared both text and flag, so this one is treated like the
    // member above and logs an empty text, "<>".
    String::free(text);
    EXPECT_EQ(lines(), (std::vector<std::string>{"L1 String::free: non-tmp string: <member text>",
                                                 "L1 String::free: non-tmp string: <>"}));
}

TEST_F(StringLog, AssignmentIsTracedUnderTheTopicString) {
    String source("abc");
    String target;
    target = source;  // no topic: nothing
    // Assignments are traced only while this topic is set, so the one above leaves no line.
    settings.debug = "String";
    target = source;
    // The reference makes the next statement a self-assignment, which must keep the text.
    String& same = target;
    target = same;
    EXPECT_EQ(target, "abc");
    std::vector<std::string> got = lines();
    // An assertion, because the checks below index three entries. The first assignment under the
    // topic gives the operator= line and the "duplicated" line; the self-assignment gives only the
    // operator= line.
    ASSERT_EQ(got.size(), 3u);
    // The hexadecimal number is not known beforehand, so only its form is checked. regex_match has
    // to cover the whole line, so any extra text would fail.
    EXPECT_TRUE(std::regex_match(got[0], std::regex("L\\* [0-9a-f]+::operator=\\(abc\\)"))) << got[0];
    EXPECT_TRUE(std::regex_match(got[1], std::regex("L\\* duplicated String [0-9a-f]+"))) << got[1];
    EXPECT_TRUE(std::regex_match(got[2], std::regex("L\\* [0-9a-f]+::operator=\\(abc\\)"))) << got[2];
}
