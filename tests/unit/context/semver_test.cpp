/*
 * Tests parse_semver and SemVer's ordering. Well-formed texts must parse into their five parts.
 * Malformed ones must fail with an error naming an invalid semantic version. A chain of versions
 * must rank strictly in precedence order.
 */
#include "context/semver.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace norvel::context {
namespace {

TEST(SemVer, ParsesTheStrictForm) {
    struct Case {
        std::string_view text;
        SemVer want;
    };
    // The last case is the largest unsigned 64-bit value, so each numeric part must fit a 64-bit
    // unsigned field, and build metadata such as 001 may keep leading zeros.
    for (const Case& c : std::vector<Case>{{"0.7.0", {0, 7, 0, "", ""}},
                                           {"10.20.30", {10, 20, 30, "", ""}},
                                           {"1.2.3-alpha.1", {1, 2, 3, "alpha.1", ""}},
                                           {"1.2.3+build.5", {1, 2, 3, "", "build.5"}},
                                           {"1.0.0-rc-1+001", {1, 0, 0, "rc-1", "001"}},
                                           {"18446744073709551615.0.0", {18446744073709551615u, 0, 0, "", ""}}}) {
        auto v = parse_semver(c.text);
        ASSERT_TRUE(v) << c.text << ": " << v.error();
        EXPECT_EQ(*v, c.want) << c.text;
    }
}

TEST(SemVer, RefusesMalformedVersions) {
    // Each of these must be refused: leading zeros in numbers or numeric pre-release identifiers,
    // empty identifiers, underscores, surrounding spaces, a missing part, and a value one past the
    // 64-bit limit.
    for (std::string_view bad :
         {"", "0.7", "0.7.0.1", "01.2.3", "1.02.3", "v1.2.3", " 1.2.3", "1.2.3 ", "1..3", "1.2.", "1.2.3-", "1.2.3+",
          "1.2.3-01", "1.2.3-a..b", "1.2.3-a_b", "-1.2.3", "1.2.x", "18446744073709551616.0.0"}) {
        auto v = parse_semver(bad);
        EXPECT_FALSE(v) << '"' << bad << "\" parsed";
        if (!v) {
            EXPECT_NE(v.error().find("invalid semantic version"), std::string::npos) << v.error();
        }
    }
}

TEST(SemVer, OrdersByPrecedence) {
    // Each one ranks below the next.
    std::vector<std::string_view> chain = {"0.7.0",      "0.7.1-alpha",  "0.7.1-alpha.1", "0.7.1-alpha.beta",
                                           "0.7.1-beta", "0.7.1-beta.2", "0.7.1-beta.11", "0.7.1-rc.1",
                                           "0.7.1",      "0.8.0",        "0.10.0",        "1.0.0"};
    // The pairs cover three rules: numeric identifiers compare as numbers (beta.2 below beta.11),
    // numbers rank below words (alpha.1 below alpha.beta), and a pre-release ranks below its
    // release.
    for (std::size_t i = 0; i + 1 < chain.size(); ++i) {
        SemVer a = *parse_semver(chain[i]), b = *parse_semver(chain[i + 1]);
        EXPECT_LT(a, b) << chain[i] << " < " << chain[i + 1];
        EXPECT_GT(b, a) << chain[i + 1] << " > " << chain[i];
    }
    EXPECT_EQ(*parse_semver("0.7.0") <=> *parse_semver("0.7.0"), std::strong_ordering::equal);
    // Equality still tells build metadata apart.
    EXPECT_NE(*parse_semver("0.7.0+a"), *parse_semver("0.7.0+b"));
}

}  // namespace
}  // namespace norvel::context
