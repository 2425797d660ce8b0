/*
 * Checks the text of a StringBuffer after construction and edits, its searches, the exceptions for
 * bad ranges, and the counters of created and existing objects. Edits and range errors run from
 * tables whose entries hold a lambda, each applied to a fresh buffer. The counters cover the whole
 * process, so the tests read them first and compare differences, not absolute numbers. Passing a
 * threshold of existing objects writes a log line, which is read back through the LogCapture
 * fixture.
 */
#include "LangTestSupport.h"

#include "lang/Exception.h"
#include "lang/StringBuffer.h"

#include <functional>

TEST(StringBuffer, Construction) {
    // An integer argument asks for room and adds no text, unlike append(4), which adds a digit.
    EXPECT_EQ(StringBuffer(40).length(), 0);
    EXPECT_GE(StringBuffer(40).capacity(), 40);
    EXPECT_EQ(StringBuffer("abc").str(), "abc");
    // The cast selects the constructor for C strings; a null pointer there becomes the visible
    // text "<null>".
    EXPECT_EQ(StringBuffer(static_cast<const char*>(nullptr)).str(), "<null>");
    EXPECT_EQ(StringBuffer(String("from string")).str(), "from string");
    StringBuffer source("copy");
    StringBuffer copy(source);
    EXPECT_EQ(copy.str(), "copy");
    EXPECT_EQ(source.str(), "copy");
    String taken(std::move(copy));
    EXPECT_EQ(taken, "copy");
    // Conversion from an lvalue has to leave the source intact, which the next check relies on.
    EXPECT_EQ(String(source), "copy");
    EXPECT_EQ(source.toString(), "copy");
}

TEST(StringBuffer, Edits) {
    struct Case {
        const char* name;
        const char* start;
        std::function<void(StringBuffer&)> edit;
        const char* result;
    };
    // Inserting at the length appends, as with index 2 in "ab". The argument type decides the
    // meaning: 'a' is a character, while 0 becomes the digit "0". The second number of remove is
    // an exclusive end, so remove(1, 3) on "abcdef" drops indexes 1 and 2 and leaves "adef"; an
    // end beyond the text is cut back to the length. For a part of another buffer the last number
    // is a count: 1, 3 takes "bcd" from "xbcdx".
    const Case cases[] = {
        {"insert char at start", "bc", [](StringBuffer& b) { b.insert(0, 'a'); }, "abc"},
        {"insert char at end", "ab", [](StringBuffer& b) { b.insert(2, 'c'); }, "abc"},
        {"insert zero", "ab", [](StringBuffer& b) { b.insert(1, 0); }, "a0b"},
        {"insert negative", "[]", [](StringBuffer& b) { b.insert(1, -42); }, "[-42]"},
        {"insert number", "", [](StringBuffer& b) { b.insert(0, 1200); }, "1200"},
        {"insert long long", "", [](StringBuffer& b) { b.insert(0, 9000000000LL); }, "9000000000"},
        {"insert text", "ad", [](StringBuffer& b) { b.insert(1, "bc"); }, "abcd"},
        {"insert null text", "", [](StringBuffer& b) { b.insert(0, static_cast<const char*>(nullptr)); }, "<null>"},
        {"insert part of another", "ae",
         [](StringBuffer& b) { b.insert(1, StringBuffer("xbcdx"), 1, 3); }, "abcde"},
        {"insert part of itself", "abc", [](StringBuffer& b) { b.insert(3, b, 0, 3); }, "abcabc"},
        {"remove middle", "abcdef", [](StringBuffer& b) { b.remove(1, 3); }, "adef"},
        {"remove to beyond the end", "abcdef", [](StringBuffer& b) { b.remove(2, 100); }, "ab"},
        {"remove nothing", "abc", [](StringBuffer& b) { b.remove(1, 1); }, "abc"},
        {"setCharAt", "abc", [](StringBuffer& b) { b.setCharAt(2, 'C'); }, "abC"},
        {"append", "a", [](StringBuffer& b) { b.append("b").append('c').append(4).append(std::string("d")); }, "abc4d"},
    };
    for (const Case& c : cases) {
        StringBuffer buffer(c.start);
        c.edit(buffer);
        EXPECT_EQ(buffer.str(), c.result) << c.name;
    }
}

TEST(StringBuffer, RangeErrors) {
    struct Case {
        const char* name;
        std::function<void(StringBuffer&)> op;
        const char* message;
    };
    // With length 3, charAt(3) is out of range, but insert fails only from 4 on, because 3 is the
    // end position. substring rejects an end beyond the text, while remove rejects only a start
    // beyond it or a reversed range. When part of another buffer is inserted, the reported len is
    // that of the source: 2 for "xy", not 3.
    const Case cases[] = {
        {"charAt", [](StringBuffer& b) { b.charAt(3); }, "StringBuffer::charAt: index = 3, len = 3"},
        {"charAt negative", [](StringBuffer& b) { b.charAt(-2); }, "StringBuffer::charAt: index = -2, len = 3"},
        {"setCharAt", [](StringBuffer& b) { b.setCharAt(5, 'x'); }, "StringBuffer::setCharAt: index = 5, len = 3"},
        {"substring", [](StringBuffer& b) { b.substring(2, 1); },
         "StringBuffer::substring: beginIndex = 2, endIndex = 1, len = 3"},
        {"substring end", [](StringBuffer& b) { b.substring(1, 4); },
         "StringBuffer::substring: beginIndex = 1, endIndex = 4, len = 3"},
        {"insert beyond", [](StringBuffer& b) { b.insert(4, 'x'); }, "StringBuffer::insert: index = 4, len = 3"},
        {"insert negative", [](StringBuffer& b) { b.insert(-1, "x"); }, "StringBuffer::insert: index = -1, len = 3"},
        {"insert too many", [](StringBuffer& b) { b.insert(0, StringBuffer("xy"), 1, 2); },
         "StringBuffer::insert: from = 1, count = 2, len = 2"},
        {"remove reversed", [](StringBuffer& b) { b.remove(2, 1); }, "StringBuffer::remove: from = 2, to = 1, len = 3"},
        {"remove beyond", [](StringBuffer& b) { b.remove(4, 5); }, "StringBuffer::remove: from = 4, to = 5, len = 3"},
    };
    for (const Case& c : cases) {
        StringBuffer buffer("abc");
        try {
            c.op(buffer);
            ADD_FAILURE() << c.name << ": no exception";
        } catch (const Exception& e) {
            EXPECT_EQ(e.message(), c.message) << c.name;
        }
        // A rejected call must not have changed the text, so the range check has to come before
        // any edit.
        EXPECT_EQ(buffer.str(), "abc") << c.name;
    }
}

TEST(StringBuffer, Queries) {
    StringBuffer b("abcabc");
    EXPECT_EQ(b.charAt(1), 'b');
    // The end index is exclusive: indexes 1 to 3 are taken.
    EXPECT_EQ(b.substring(1, 4).str(), "bca");
    EXPECT_TRUE(b.equals("abcabc"));
    EXPECT_FALSE(b.equals("abc"));
    EXPECT_TRUE(b.equalsIgnoreCase("ABCabc"));
    EXPECT_TRUE(b.startsWith(""));
    EXPECT_TRUE(b.startsWith("abca"));
    EXPECT_FALSE(b.startsWith("b"));
    EXPECT_TRUE(b.endsWith("cabc"));
    EXPECT_FALSE(b.endsWith("ab"));
    EXPECT_EQ(b.indexOf("bc"), 1);
    // The start index is included in the search. "bc" stands at 1 and 4, so a search from 2 finds
    // 4 and one from 5 finds nothing.
    EXPECT_EQ(b.indexOf("bc", 2), 4);
    EXPECT_EQ(b.indexOf("bc", 5), -1);
    EXPECT_EQ(b.lastIndexOf("abc"), 3);
    EXPECT_EQ(b.lastIndexOf("x"), -1);
}

TEST(StringBuffer, CountsObjects) {
    long created = StringBuffer::created();
    long existing = StringBuffer::existing();
    {
        StringBuffer a("a");
        StringBuffer b(a);
        // Copying and moving both count as creation, and b still exists after it has been moved
        // from, so each counter rises by 3.
        StringBuffer c(std::move(b));
        EXPECT_EQ(StringBuffer::created(), created + 3);
        EXPECT_EQ(StringBuffer::existing(), existing + 3);
    }
    EXPECT_EQ(StringBuffer::existing(), existing);
}

using StringBufferLog = LogCapture;

TEST_F(StringBufferLog, ReportsWhenTheExistingCountPassesTheThreshold) {
    long threshold = StringBuffer::reportThreshold();
    long existing = StringBuffer::existing();
    long created = StringBuffer::created();
    // The report comes when the count goes above the threshold, not when it reaches it. With a
    // threshold of 100 and 5 existing buffers, 96 more are needed to get to 101.
    long toMake = threshold - existing + 1;
    ASSERT_GT(toMake, 0);
    std::vector<StringBuffer> buffers;
    // A vector that had to grow would move its buffers, and each move creates another counted
    // object. The extra 10 leaves room for the nine added at the end.
    buffers.reserve(static_cast<std::size_t>(toMake + 10));
    for (long i = 0; i < toMake; ++i) {
        buffers.emplace_back(4);
    }
    // Each report raises the threshold by 10, which keeps further buffers from logging one line
    // apiece.
    EXPECT_EQ(StringBuffer::reportThreshold(), threshold + 10);
    std::string expected = "L1 StringBuffer: no = " + std::to_string(created + toMake) +
                           " existing = " + std::to_string(threshold + 1);
    EXPECT_EQ(lines(), std::vector<std::string>{expected});
    // Nine more stay below the new threshold.
    for (int i = 0; i < 9; ++i) {
        buffers.emplace_back(4);
    }
    // The count is now the old threshold plus 10, which equals the new one without passing it.
    EXPECT_EQ(lines().size(), 1u);
}
