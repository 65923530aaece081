/*
 * Checks that same_key matches only equal, non-empty keys, and that random_token(32) gives 64
 * lowercase hex characters that differ on every one of 100 draws.
 */
#include <gtest/gtest.h>

#include <set>

#include "host/bridge_guard.hpp"

using namespace norvel::host;

TEST(BridgeGuard, KeysMatchOnlyWhenEqual) {
    EXPECT_TRUE(same_key("0123abcd", "0123abcd"));
    EXPECT_FALSE(same_key("0123abcd", "0123abce"));
    EXPECT_FALSE(same_key("0123abcd", "0123abc"));
    EXPECT_FALSE(same_key("0123abcd", ""));
    EXPECT_FALSE(same_key("", ""));  // an empty key would admit anyone
}

TEST(BridgeGuard, TokensAreHexAndDifferEveryTime) {
    std::set<std::string> seen;
    for (int i = 0; i < 100; ++i) {
        auto token = random_token(32);
        ASSERT_TRUE(token) << token.error();
        // A request of 32 gives 64 characters, two hex digits per unit asked for.
        ASSERT_EQ(token->size(), 64u);
        EXPECT_EQ(token->find_first_not_of("0123456789abcdef"), std::string::npos);
        seen.insert(*token);
    }
    EXPECT_EQ(seen.size(), 100u);
}
