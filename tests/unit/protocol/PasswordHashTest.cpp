/*
 * Checks that the stored password hash is the traditional crypt(3) result without its two salt
 * characters, and that generated passwords have the requested length and alphabet.
 */
#include <gtest/gtest.h>

#include <crypt.h>

#include <set>
#include <string>

#include "protocol/PasswordHash.h"

namespace {

TEST(PasswordHash, TraditionalDesWithoutTheSalt)
{
    String hash = hashPassword("secret");
    EXPECT_EQ(hash.length(), 11);
    // The stored form is crypt(3)'s with the salt characters taken off.
    EXPECT_EQ(std::string("Zv") + hash.str(), std::string(crypt("secret", "Zv")));
    // Characters after the eighth do not count, while a difference in the eighth itself does.
    EXPECT_EQ(hashPassword("abcdefgh").str(), hashPassword("abcdefghXYZ").str());
    EXPECT_NE(hashPassword("abcdefgh").str(), hashPassword("abcdefgX").str());
    EXPECT_EQ(hashPassword("").length(), 11);
}

TEST(RandomPassword, EightUpperCaseLetters)
{
    std::set<std::string> seen;
    for (int i = 0; i < 50; ++i) {
        std::string password = randomPassword(8);
        ASSERT_EQ(password.size(), 8u);
        EXPECT_EQ(password.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ"), std::string::npos) << password;
        seen.insert(password);
    }
    // Leaves room for a few repeats among the 50, but a generator stuck on a few values fails.
    EXPECT_GT(seen.size(), 45u);
}

}  // namespace
