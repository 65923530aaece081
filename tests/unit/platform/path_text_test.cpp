/*
 * Pins down the text-only path helpers by example: '.' and empty components are dropped while '..'
 * is kept, a leading '/' is its own component, and only '/' separates, so a backslash stays part
 * of a name.
 */
#include <gtest/gtest.h>

#include "platform/path_text.hpp"

using namespace norvel::platform;

TEST(PathText, ComponentsAsWritten) {
    using V = std::vector<std::string_view>;
    const struct {
        const char* in;
        V out;
    } cases[] = {
        {"a/b.md", {"a", "b.md"}},
        {"/vault//notes/./x/", {"/", "vault", "notes", "x"}},
        {"./a/../b", {"a", "..", "b"}},
        {"a\\b/c", {"a\\b", "c"}},
        {"", {}},
        {"/", {"/"}},
        {".", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(path_components(c.in), c.out) << c.in;
}

// The name is the last component; when that is '..' or there is none, there is no name, as "a/.."
// and "/" show.
TEST(PathText, LastEntryName) {
    const struct {
        const char* in;
        std::optional<std::string_view> out;
    } cases[] = {
        {"/home/me/Notes", "Notes"}, {"Notes/./", "Notes"}, {"a//b.md", "b.md"}, {"x/../y", "y"},
        {"", std::nullopt},          {"/", std::nullopt},   {".", std::nullopt}, {"a/..", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(last_entry_name(c.in), c.out) << c.in;
}

// '..' counts only as a whole component, at either end or between slashes; "..a" and "..." do not,
// nor does "a\\.." since the backslash is no separator.
TEST(PathText, ParentComponents) {
    const struct {
        const char* in;
        bool parent;
    } cases[] = {
        {"..", true},    {"a/..", true},   {"../a", true},     {"a/../b", true},   {"/..", true},
        {"a/../", true}, {"a\\..", false}, {"..a/b..", false}, {"a/.../b", false}, {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(has_parent_component(c.in), c.parent) << c.in;
}

// Containment goes by whole components: "/v" holds itself and "/v/a" but not "/vault2/a", though
// the text starts the same.
TEST(PathText, WithinByWholeComponents) {
    EXPECT_TRUE(is_within("/v", "/v/a"));
    EXPECT_TRUE(is_within("/v", "/v"));
    EXPECT_FALSE(is_within("/v", "/vault2/a"));
    EXPECT_TRUE(is_within("/", "/etc"));
}

// Each backslash maps to one slash, so a doubled one gives "//", and empty text stays empty.
TEST(PathText, BackslashesBecomeSlashes) {
    EXPECT_EQ(with_forward_slashes("a\\b\\\\c/d"), "a/b//c/d");
    EXPECT_EQ(with_forward_slashes(""), "");
}
