/*
 * Table tests for event_relative_path, which maps an absolute event path to a vault-relative path
 * or nullopt, and for the JSON form of VaultChange.
 */
#include <gtest/gtest.h>

#include "watcher/event_path.hpp"
#include "watcher/vault_change.hpp"

using norvel::watcher::event_relative_path;

// The cases show the rules: trailing slashes on either side don't matter, and the root gives an
// empty path. A sibling that shares the prefix is outside. Any .norvel4 component is dropped, as
// is a last name ending in lowercase .ntmp. Backslashes become slashes.
TEST(EventRelativePath, Cases) {
    struct Case {
        const char* vault;
        std::string path;
        std::optional<std::string> expected;
    } cases[] = {
        {"/v/notes", "/v/notes/a.md", "a.md"},
        {"/v/notes/", "/v/notes/sub/a.md", "sub/a.md"},
        {"/v/notes", "/v/notes/", ""},
        {"/v/notes/", "/v/notes", ""},
        {"/v/notes", "/v/notes-old/a.md", std::nullopt},
        {"/v/notes", "/v/not", std::nullopt},
        {"/v/notes", "/v", std::nullopt},
        {"/v/notes", "/elsewhere/a.md", std::nullopt},
        {"/v/notes", "/v/notes/.norvel4/state.json", std::nullopt},
        {"/v/notes", "/v/notes/deep/er/.norvel4", std::nullopt},
        {"/v/notes", "/v/notes/x.norvel4/a.md", "x.norvel4/a.md"},
        {"/v/notes", "/v/notes/a.md.ntmp", std::nullopt},
        {"/v/notes", "/v/notes/.ntmp", std::nullopt},
        {"/v/notes", "/v/notes/old.ntmp/a.md", "old.ntmp/a.md"},
        {"/v/notes", "/v/notes/a.NTMP", "a.NTMP"},
        {"/v/notes", "/v/notes/.git/index", ".git/index"},
        {"/v/notes", "/v/notes/a\\b.md", "a/b.md"},
        {"/v/notes", std::string("/v/notes/bad\xff.md"), "bad\xEF\xBF\xBD.md"},
        {"/v/notes", "/v/notes/caf\xC3\xA9.md", "caf\xC3\xA9.md"},
    };
    for (const auto& c : cases) EXPECT_EQ(event_relative_path(c.vault, c.path), c.expected) << c.vault << " " << c.path;
}

TEST(VaultChangeJson, CompactWithKeysInOrderAndEscapes) {
    using namespace norvel::watcher;
    // Keys come in the order vault, paths, renames, with no spaces; the tab and byte 0x01 are
    // escaped, while 0x7f and UTF-8 bytes pass through.
    EXPECT_EQ(to_json({"/v/", {}, {}}), R"({"vault":"/v/","paths":[],"renames":[]})");
    VaultChange change{"/home/ann/Notes \"work\"",
                       {"", "a.md", "b.md", "caf\xC3\xA9\t\x01.md"},
                       {{"a.md", "b.md"}, {"x\\y", "z/\x7f"}}};
    EXPECT_EQ(
        to_json(change),
        "{\"vault\":\"/home/ann/Notes \\\"work\\\"\",\"paths\":[\"\",\"a.md\",\"b.md\",\"caf\xC3\xA9\\t\\u0001.md\"],"
        "\"renames\":[{\"from\":\"a.md\",\"to\":\"b.md\"},{\"from\":\"x\\\\y\",\"to\":\"z/\x7f\"}]}");
}
