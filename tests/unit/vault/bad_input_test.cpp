/*
 * Checks that the vault commands refuse bad arguments with their exact error texts and leave the
 * disk unchanged. The fixture puts a few notes in the vault, one with a non-UTF-8 byte, plus a
 * file outside it and links leading out. The main test gathers one table of command, arguments and
 * expected error. It snapshots the tree once and, after every call, asserts the tree still matches
 * the snapshot. A second test sends a raw bytes payload where keyed arguments are expected.
 */
#include <gtest/gtest.h>

#include "vault_fixture.hpp"

using namespace norvel;
using namespace norvel::test;

// Every argument a page can send that the commands must refuse: each gets its exact text and the
// disk is left as it was.
class BadInput : public VaultTest {
protected:
    // The links give three ways out: "out" points at the outside folder, "secret.md" at the
    // outside file, and "dangling" at a path that does not exist. All three are expected to be
    // refused as escaping the vault.
    BadInput() {
        put("note.md", "note");
        put("latin1.md", "caf\xe9");
        put("folder/inside.md", "inside");
        write_file(outside + "/secret.md", "secret");
        link(outside, "out");
        link(outside + "/secret.md", "secret.md");
        link(vault + "/nothing", "dangling");
    }
};

TEST_F(BadInput, RefusedWithTheirTextAndNothingChanges) {
    // This folder is never created. The last check confirms that no command, not even a write,
    // created it.
    const std::string missing = dir / "missing";
    // An existing regular file is used as a vault, to exercise the file-in-place-of-folder errors.
    const std::string file_vault = in_vault("note.md");
    std::string wide_title;
    // Each emoji is four bytes in UTF-8, so 80 of them make 320 bytes, past the 255-byte name
    // limit that produces os error 36.
    for (int i = 0; i < 80; ++i) wide_title += "\U0001F600";  // 80 characters, 320 bytes: too long a name
    // The explicit length 17 keeps the NUL and the text after it. Building from the literal alone
    // would stop at the NUL and give just "folder".
    const std::string nul_path("folder\0/inside.md", 17);

    struct Case {
        const char* command;
        nlohmann::json args;
        std::string error;
    };
    // Builds the same twelve path refusals for one command. Each argument set is merged with
    // extra, so commands that need more keys get them and only the vault or path is wrong.
    // Argument-kind errors name the command, so their texts are built per command.
    const auto path_cases = [&](const char* command, nlohmann::json extra) {
        auto with = [&](nlohmann::json args) {
            args.update(extra);
            return args;
        };
        return std::vector<Case>{
            {command, with({{"vault", vault}, {"path", "../outside/secret.md"}}), "path traversal blocked"},
            {command, with({{"vault", vault}, {"path", "folder/../../outside/secret.md"}}), "path traversal blocked"},
            {command, with({{"vault", vault}, {"path", "folder/.."}}), "path traversal blocked"},
            {command, with({{"vault", vault}, {"path", outside + "/secret.md"}}), "absolute path not allowed"},
            {command, with({{"vault", vault}, {"path", ""}}), "empty path"},
            {command, with({{"vault", vault}, {"path", "out/secret.md"}}), "path escapes vault"},
            {command, with({{"vault", vault}, {"path", "out/new/new.md"}}), "path escapes vault"},
            {command, with({{"vault", vault}, {"path", "secret.md"}}), "path escapes vault"},
            {command, with({{"vault", vault}, {"path", "dangling"}}), "path escapes vault"},
            {command, with({{"vault", missing}, {"path", "note.md"}}),
             "vault unavailable: No such file or directory (os error 2)"},
            {command, with({{"vault", vault}, {"path", 7}}),
             std::string("invalid args `path` for command `") + command +
                 "`: invalid type: integer `7`, expected a string"},
            {command, with({{"path", "note.md"}}),
             std::string("invalid args `vault` for command `") + command + "`: command " + command +
                 " missing required key vault"},
        };
    };

    std::vector<Case> cases;
    // These three commands need only vault and path, so no extra keys are merged.
    for (const char* command : {"vault_read", "vault_read_bytes", "vault_delete"}) {
        auto more = path_cases(command, nlohmann::json::object());
        cases.insert(cases.end(), more.begin(), more.end());
    }
    // Write also needs markdown and expectedMtime. Supplying both means the refusal comes from the
    // path or vault alone.
    auto writes = path_cases("vault_write", {{"markdown", "overwritten"}, {"expectedMtime", nullptr}});
    cases.insert(cases.end(), writes.begin(), writes.end());
    auto renames = path_cases("vault_rename", {{"newTitle", "renamed"}});
    cases.insert(cases.end(), renames.begin(), renames.end());
    auto moves = path_cases("vault_move", {{"newPath", "moved.md"}});
    cases.insert(cases.end(), moves.begin(), moves.end());

    // These cases differ per command and are not covered by the shared path refusals.
    const std::vector<Case> others = {
        // Files in place of folders.
        {"vault_read", {{"vault", vault}, {"path", "note.md/x.md"}}, "read failed: Not a directory (os error 20)"},
        {"vault_write",
         {{"vault", vault}, {"path", "note.md/x.md"}, {"markdown", "x"}},
         "mkdir failed: File exists (os error 17)"},
        {"vault_write",
         {{"vault", file_vault}, {"path", "x.md"}, {"markdown", "x"}},
         "mkdir failed: File exists (os error 17)"},
        {"vault_delete", {{"vault", vault}, {"path", "note.md/x.md"}}, "delete failed: Not a directory (os error 20)"},
        {"vault_move",
         {{"vault", vault}, {"path", "folder/inside.md"}, {"newPath", "note.md/inside.md"}},
         "mkdir failed: File exists (os error 17)"},
        {"vault_new", {{"vault", file_vault}, {"suggestedTitle", "x"}}, "vault not found: " + file_vault},
        {"vault_new", {{"vault", missing}, {"suggestedTitle", "x"}}, "vault not found: " + missing},
        {"vault_make_dir", {{"vault", file_vault}, {"name", "x"}}, "mkdir failed: Not a directory (os error 20)"},
        {"vault_import_file",
         {{"vault", file_vault}, {"src", outside + "/secret.md"}},
         "mkdir failed: File exists (os error 17)"},
        {"vault_canonical_path", {{"vault", file_vault}}, "not a folder"},
        // Destinations and names that lead out of the vault.
        {"vault_move", {{"vault", vault}, {"path", "note.md"}, {"newPath", "out/note.md"}}, "path escapes vault"},
        {"vault_move", {{"vault", vault}, {"path", "note.md"}, {"newPath", "../note.md"}}, "path traversal blocked"},
        {"vault_move",
         {{"vault", vault}, {"path", "note.md"}, {"newPath", "/tmp/note.md"}},
         "absolute path not allowed"},
        {"vault_move",
         {{"vault", vault}, {"path", "note.md"}, {"newPath", "folder/inside.md"}},
         "destination already exists"},
        {"vault_make_dir", {{"vault", vault}, {"name", "out"}}, "path escapes vault"},
        {"vault_make_dir", {{"vault", vault}, {"name", " \u2003 "}}, "empty folder name"},
        {"vault_make_dir",
         {{"vault", missing}, {"name", "x"}},
         "vault unavailable: No such file or directory (os error 2)"},
        // Titles the system cannot hold, and contents that are not text.
        {"vault_new",
         {{"vault", vault}, {"suggestedTitle", wide_title}},
         "create failed: File name too long (os error 36)"},
        {"vault_rename",
         {{"vault", vault}, {"path", "note.md"}, {"newTitle", wide_title}},
         "rename failed: File name too long (os error 36)"},
        {"vault_read", {{"vault", vault}, {"path", "latin1.md"}}, "read failed: stream did not contain valid UTF-8"},
        {"vault_rename", {{"vault", vault}, {"path", "gone.md"}, {"newTitle", "x"}}, "source not found: gone.md"},
        {"vault_move", {{"vault", vault}, {"path", "gone.md"}, {"newPath", "x.md"}}, "source not found"},
        // The vault folder itself is never removed, renamed or moved.
        {"vault_delete", {{"vault", vault}, {"path", "."}}, "delete failed: Is a directory (os error 21)"},
        {"vault_rename",
         {{"vault", vault}, {"path", "."}, {"newTitle", "x"}},
         "rename failed: Device or resource busy (os error 16)"},
        {"vault_move",
         {{"vault", vault}, {"path", "."}, {"newPath", "x"}},
         "move failed: Device or resource busy (os error 16)"},
        {"vault_move",
         {{"vault", vault}, {"path", "folder/."}, {"newPath", "x"}},
         "move failed: Device or resource busy (os error 16)"},
        {"vault_write",
         {{"vault", vault}, {"path", "."}, {"markdown", "x"}},
         "rename failed: Device or resource busy (os error 16)"},
        // A NUL byte never reaches the system, where it would cut the path short.
        {"vault_write",
         {{"vault", vault}, {"path", nul_path}, {"markdown", "x"}},
         "mkdir failed: file name contained an unexpected NUL byte"},
        {"vault_delete",
         {{"vault", vault}, {"path", nul_path}},
         "delete failed: file name contained an unexpected NUL byte"},
        {"vault_read",
         {{"vault", vault + std::string("\0", 1)}, {"path", "note.md"}},
         "vault unavailable: file name contained an unexpected NUL byte"},
        // Argument kinds.
        {"vault_write",
         {{"vault", vault}, {"path", "note.md"}, {"markdown", "x"}, {"expectedMtime", -5}},
         "invalid args `expectedMtime` for command `vault_write`: invalid value: integer `-5`, expected u64"},
        {"vault_new",
         {{"vault", vault}, {"suggestedTitle", nullptr}},
         "invalid args `suggestedTitle` for command `vault_new`: invalid type: null, expected a string"},
        {"vault_import_file",
         {{"vault", vault}},
         "invalid args `src` for command `vault_import_file`: command vault_import_file missing required key src"},
        {"vault_subdirs",
         {{"vault", true}},
         "invalid args `vault` for command `vault_subdirs`: invalid type: boolean `true`, expected a string"},
    };
    cases.insert(cases.end(), others.begin(), others.end());

    // One snapshot serves every case. An ASSERT stops at the first case that changes the disk,
    // because every later comparison would fail for the same reason.
    const auto before = tree();
    for (const auto& c : cases) {
        EXPECT_ERROR(call(c.command, c.args), c.error)
            << c.command << " " << c.args.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        ASSERT_EQ(tree(), before) << c.command << " changed the disk";
    }
    EXPECT_FALSE(std::filesystem::exists(missing));
}

TEST_F(BadInput, ABytesPayloadIsAnArgumentError) {
    // The bytes payload carries no keys, so the command reports its first required key, vault, as
    // the argument error.
    auto r = invoke_bytes(app, "vault_write", {1, 2, 3});
    EXPECT_ERROR(r,
                 "invalid args `vault` for command `vault_write`: command vault_write expected a value for key vault "
                 "but the IPC call used a bytes payload");
}
