/*
 * Checks that vault::config_file_text writes settings that git itself reads back unchanged, and
 * that vault::parse_config_listing reads git's NUL-separated listing. The first test sends the
 * written file through `git config --list` and parses the result back. It then compares keys and
 * values in order, with scopes dropped. The second test parses a hand-made listing, including a
 * cut-short end.
 */
#include <gtest/gtest.h>

#include "archive_oracle.hpp"
#include "tests/support/files.hpp"
#include "tests/support/scratch_folder.hpp"
#include "vault/git_config.hpp"

using namespace norvel;
using namespace norvel::test;
using vault::ConfigSetting;

namespace {

// Key and value of each setting, scopes aside.
std::vector<std::pair<std::string, std::optional<std::string>>> without_scopes(
    const std::vector<ConfigSetting>& settings) {
    std::vector<std::pair<std::string, std::optional<std::string>>> out;
    for (const auto& s : settings) out.emplace_back(s.key, s.value);
    return out;
}

}  // namespace

// git itself reads the written file back as the same settings in the same order: values that
// look like comments, escapes, quotes or line ends, keys without a value, and subsections that
// hold dots, quotes, backslashes or "=".
TEST(GitConfigFile, GitReadsBackWhatWasWritten) {
    const std::vector<ConfigSetting> settings = {
        {"local", "core.bare", "false"},
        {"local", "core.flag", std::nullopt},
        {"local", "core.empty", ""},
        {"local", "user.name", "  spaces around  "},
        {"worktree", "alias.x", "!sh -c \"echo a\\\\b\" # no comment ; nor this"},
        {"local", "a.multi", "one"},
        {"local", "a.multi", "two\nlines\tand a\bbackspace\r"},
        {"local", "filter.one.two.clean", "cat"},
        {"local", "filter.a=b \"q\" \\.clean", "cat"},
        {"local", "section..key", "an empty subsection"},
        {"local", "a.multi", "three, after other sections"},
        {"local", "b.x", "\xff\xfe bytes that are no UTF-8"},
    };
    ScratchFolder dir;
    const std::string file = dir / "config";
    write_file(file, vault::config_file_text(settings));
    // With -z, each entry is a scope and a key-value record, each ended by NUL, with key and value
    // split by a newline, so values holding line ends or tabs arrive intact.
    const auto read = run_shell("git config --file " + shell_quote(file) + " -z --show-scope --list");
    ASSERT_EQ(read.status, 0) << vault::config_file_text(settings);
    EXPECT_EQ(without_scopes(vault::parse_config_listing(read.out)), without_scopes(settings))
        << vault::config_file_text(settings);
}

TEST(GitConfigListing, ScopesKeysValuesAndACutShortEnd) {
    using namespace std::string_literals;
    const auto settings = vault::parse_config_listing(
        "local\0core.bare\nfalse\0global\0core.flag\0command\0a.b\n\0local\0x.y\nmulti\nline\0local\0cut"s);
    // The trailing "local\0cut" has no closing NUL, so it is not counted: the five scopes yield
    // four settings.
    ASSERT_EQ(settings.size(), 4u);
    EXPECT_EQ(settings[0].scope, "local");
    EXPECT_EQ(settings[0].key, "core.bare");
    EXPECT_EQ(settings[0].value, "false");
    EXPECT_EQ(settings[1].scope, "global");
    // A key with no newline after it has no value, while "a.b\n" gives an empty one, so nullopt
    // and "" stay distinct.
    EXPECT_EQ(settings[1].value, std::nullopt);
    EXPECT_EQ(settings[2].value, "");
    // Only the first newline splits key from value, so "x.y\nmulti\nline" keeps its later line end
    // in the value.
    EXPECT_EQ(settings[3].value, "multi\nline");
}
