#include <gtest/gtest.h>

#include <set>

#include "host/bridge_guard.hpp"

using namespace norvel::host;

TEST(BridgeGuard, OnlyAddressesAtThePageOriginAreOurs) {
    struct Case {
        const char* uri;
        bool ours;
    };
    for (auto [uri, ours] : std::initializer_list<Case>{
             {"norvel://localhost/index.html", true},
             {"norvel://localhost/app/capture.html?x=1", true},
             {"norvel://localhost", true},
             {"norvel://localhost/", true},
             {"norvel://localhost?q", true},
             {"norvel://localhost#top", true},
             {"norvel://localhost.evil.example/index.html", false},
             {"norvel://localhost:8080/index.html", false},
             {"norvel://localhost@evil.example/", false},
             {"norvel://other/index.html", false},
             {"NORVEL://localhost/index.html", false},
             {"https://localhost/index.html", false},
             {"about:blank", false},
             {"", false},
         })
        EXPECT_EQ(is_page_origin(uri), ours) << uri;
}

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
        ASSERT_EQ(token->size(), 64u);
        EXPECT_EQ(token->find_first_not_of("0123456789abcdef"), std::string::npos);
        seen.insert(*token);
    }
    EXPECT_EQ(seen.size(), 100u);
}

TEST(BridgeGuard, RefusalTextsNameTheCommand) {
    EXPECT_EQ(not_allowed_text("vault_read"), "Command vault_read not allowed by ACL");
    EXPECT_EQ(not_found_text("Vault_read "), "Command Vault_read  not found");
}
