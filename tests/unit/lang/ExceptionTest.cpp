/*
 * Checks how an Exception keeps its message and hint: text built from a format is cut at 4095
 * characters, text given as a String stays whole and is not read as a format, and both survive
 * throwing and copying.
 */
#include "lang/Exception.h"

#include <gtest/gtest.h>

#include <string>

TEST(Exception, FormattedMessageIsCutAt4095) {
    struct Case {
        std::size_t length;
        std::size_t kept;
    };
    // 4095 is the longest text that passes uncut, and 4096 the first to lose a character.
    const Case cases[] = {{10, 10}, {4095, 4095}, {4096, 4095}, {10000, 4095}};
    for (const Case& c : cases) {
        std::string text(c.length, 'x');
        Exception e("%s", text.c_str());
        EXPECT_EQ(e.message().str(), text.substr(0, c.kept)) << c.length;
        EXPECT_EQ(e.setHint("%s", text.c_str()).hint().length(), static_cast<int>(c.kept)) << c.length;
    }
}

TEST(Exception, MessageFromAStringStaysWhole) {
    std::string text(10000, 'y');
    // Far beyond 4095 characters, so a detour through the formatting path would show as a cut.
    Exception e(emptyString.append(text.c_str()).append(" does not exist"));
    EXPECT_EQ(e.message().str(), text + " does not exist");
    EXPECT_FALSE(e.message().isTemporary());
    EXPECT_TRUE(e.hint().isEmpty());
}

TEST(Exception, ThrownByValueWithItsHint) {
    try {
        throw Exception("can't open configFile %s", "/etc/Zorvel/config").setHint("<b>%s</b> %d", "logDir", 7);
    } catch (const Exception& e) {
        EXPECT_EQ(e.message(), "can't open configFile /etc/Zorvel/config");
        EXPECT_EQ(e.hint(), "<b>logDir</b> 7");
    }
    Exception kept = Exception(String("first error")).setHint(String("100% <i>literal</i>"));
    Exception copy = kept;
    EXPECT_EQ(copy.message(), "first error");
    EXPECT_EQ(copy.hint(), "100% <i>literal</i>");
}
