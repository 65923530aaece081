/*
 * Tests vault_read, vault_read_bytes and vault_write through the VaultTest fixture's call helper,
 * comparing answers and error texts exactly. Reads echo the path and report the file's time in
 * milliseconds. Writes answer that same time, so a client can send it back as expectedMtime. A
 * write refuses with a conflict when the file is newer than expected, and it saves through a
 * ".ntmp" temporary name, leaving no trace when it fails.
 */
#include <gtest/gtest.h>

#include "vault_fixture.hpp"

using namespace norvel;
using namespace norvel::test;

namespace {

// A discarded JSON value leaves expectedMtime out entirely, while the default nullptr sends an
// explicit null. The tests use both forms.
nlohmann::json write_args(const std::string& vault, const std::string& path, const std::string& markdown,
                          nlohmann::json expected = nullptr) {
    nlohmann::json args = {{"vault", vault}, {"path", path}, {"markdown", markdown}};
    if (!expected.is_discarded()) args["expectedMtime"] = std::move(expected);
    return args;
}

// at() throws if the answer has no modified field, which fails the calling test.
std::uint64_t modified_of(const Reply& read) { return nlohmann::json::parse(read.answer.text).at("modified"); }

}  // namespace

class NoteRead : public VaultTest {};

// The path is echoed exactly as sent, not normalised. 1700000000 s plus 123456789 ns gives
// 1700000000123. Quotes, the newline and the tab are escaped, and é passes through.
TEST_F(NoteRead, AnswersPathAsReceivedTextAndTime) {
    put("notes/a.md", "# Hi \"there\"\n\ttab \u00e9");
    set_mtime(in_vault("notes/a.md"), 1'700'000'000, 123'456'789);
    EXPECT_JSON(
        call("vault_read", {{"vault", vault}, {"path", "./notes//a.md"}}),
        "{\"path\":\"./notes//a.md\",\"markdown\":\"# Hi \\\"there\\\"\\n\\ttab \u00e9\",\"modified\":1700000000123}");
}

// The text read rejects bytes that are not UTF-8, while the byte read returns them unchanged.
// Neither read alters the tree.
TEST_F(NoteRead, TextMustBeUtf8ButBytesAreAnything) {
    const std::string latin1 = "caf\xe9 \x80\xff";
    put("latin1.md", latin1);
    const auto before = tree();
    EXPECT_ERROR(call("vault_read", {{"vault", vault}, {"path", "latin1.md"}}),
                 "read failed: stream did not contain valid UTF-8");
    auto bytes = call("vault_read_bytes", {{"vault", vault}, {"path", "latin1.md"}});
    ASSERT_EQ(bytes.answer.kind, host::Answer::Kind::bytes) << describe(bytes);
    EXPECT_EQ(std::string(bytes.answer.bytes.begin(), bytes.answer.bytes.end()), latin1);
    EXPECT_EQ(tree(), before);

    // An empty file yields the bytes kind with no bytes, not an error.
    put("empty.pdf");
    auto empty = call("vault_read_bytes", {{"vault", vault}, {"path", "empty.pdf"}});
    EXPECT_EQ(empty.answer.kind, host::Answer::Kind::bytes);
    EXPECT_TRUE(empty.answer.bytes.empty());
}

// Both read commands share these texts. A NUL byte is refused before the path reaches the system.
TEST_F(NoteRead, Failures) {
    put("folder/x.md");
    for (const char* command : {"vault_read", "vault_read_bytes"}) {
        EXPECT_ERROR(call(command, {{"vault", vault}, {"path", "missing.md"}}),
                     "read failed: No such file or directory (os error 2)");
        EXPECT_ERROR(call(command, {{"vault", vault}, {"path", "folder"}}),
                     "read failed: Is a directory (os error 21)");
        EXPECT_ERROR(call(command, {{"vault", vault}, {"path", std::string("folder\0/x.md", 12)}}),
                     "read failed: file name contained an unexpected NUL byte");
        EXPECT_ERROR(call(command, {{"vault", vault}}), std::string("invalid args `path` for command `") + command +
                                                            "`: command " + command + " missing required key path");
    }
}

// Reading a FIFO answers empty markdown instead of waiting for a writer.
TEST_F(NoteRead, PipeDoesNotBlock) {
    ASSERT_EQ(::mkfifo(in_vault("pipe.md").c_str(), 0644), 0);
    // Opening a pipe with no writer would otherwise hold the GUI thread for ever.
    auto r = call("vault_read", {{"vault", vault}, {"path", "pipe.md"}});
    ASSERT_TRUE(r.ok()) << describe(r);
    EXPECT_EQ(nlohmann::json::parse(r.answer.text).at("markdown"), "");
}

class NoteWrite : public VaultTest {};

// The write's answer is the new time in milliseconds as decimal text, equal to what a following
// read reports.
TEST_F(NoteWrite, AnswersTheTimeThatAReadThenGives) {
    auto written = call("vault_write", write_args(vault, "a.md", "first"));
    ASSERT_TRUE(written.ok()) << describe(written);
    auto read = call("vault_read", {{"vault", vault}, {"path", "a.md"}});
    ASSERT_TRUE(read.ok()) << describe(read);
    EXPECT_EQ(written.answer.text, std::to_string(modified_of(read)));
    EXPECT_EQ(get("a.md"), "first");

    // The new file: mode 0o666 less the umask, and no temporary file beside it.
    struct stat st;
    ASSERT_EQ(::stat(in_vault("a.md").c_str(), &st), 0);
    // The umask can only be read by setting it, so it is set to 0 and put back at once.
    mode_t mask = ::umask(0);
    ::umask(mask);
    EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
    EXPECT_EQ(tree().size(), 3u);  // vault, outside, vault/a.md
}

// 1700000000 s plus 5000000 ns is 1700000000005 ms, which is t. An expected time older than the
// file's (t - 1, or 0) fails with "conflict:" and the file's time, and changes nothing. An equal
// or later time passes, and so do null and an absent key.
TEST_F(NoteWrite, ConflictTestOnTheModificationTime) {
    put("a.md", "theirs");
    set_mtime(in_vault("a.md"), 1'700'000'000, 5'000'000);
    const std::uint64_t t = 1'700'000'000'005;

    const auto before = tree();
    EXPECT_ERROR(call("vault_write", write_args(vault, "a.md", "mine", t - 1)), "conflict:" + std::to_string(t));
    EXPECT_ERROR(call("vault_write", write_args(vault, "a.md", "mine", 0)), "conflict:" + std::to_string(t));
    EXPECT_EQ(tree(), before);

    auto equal = call("vault_write", write_args(vault, "a.md", "equal", t));
    ASSERT_TRUE(equal.ok()) << describe(equal);
    EXPECT_EQ(get("a.md"), "equal");
    // The write just made moved the time forward, so it is reset to t before the "later" case.
    set_mtime(in_vault("a.md"), 1'700'000'000, 5'000'000);
    EXPECT_TRUE(call("vault_write", write_args(vault, "a.md", "later", t + 1)).ok());
    EXPECT_TRUE(call("vault_write", write_args(vault, "a.md", "null", nullptr)).ok());
    EXPECT_TRUE(
        call("vault_write", write_args(vault, "a.md", "absent", nlohmann::json(nlohmann::json::value_t::discarded)))
            .ok());
    EXPECT_EQ(get("a.md"), "absent");
}

// Times before 1970 read as 0, so an expected time of 0 matches and the write goes through.
TEST_F(NoteWrite, TimesBeforeTheEpochReadAsZeroAndNeverConflict) {
    put("old.md", "1969");
    set_mtime(in_vault("old.md"), -86400 * 365, 250'000'000);
    auto read = call("vault_read", {{"vault", vault}, {"path", "old.md"}});
    EXPECT_JSON(read, "{\"path\":\"old.md\",\"markdown\":\"1969\",\"modified\":0}");
    EXPECT_TRUE(call("vault_write", write_args(vault, "old.md", "now", 0)).ok());
    EXPECT_EQ(get("old.md"), "now");
}

TEST_F(NoteWrite, MissingFileAndFoldersAreMade) {
    // An expected time for a file that is gone writes it anew.
    auto r = call("vault_write", write_args(vault, "new/deep/n.md", "hello", 42));
    ASSERT_TRUE(r.ok()) << describe(r);
    EXPECT_EQ(get("new/deep/n.md"), "hello");
}

// The write replaces the link with a regular file and leaves the link's target as it was.
TEST_F(NoteWrite, SymbolicLinkAtTheNoteBecomesAPlainFile) {
    put("real.md", "real");
    link("real.md", "alias.md");
    ASSERT_TRUE(call("vault_write", write_args(vault, "alias.md", "via alias")).ok());
    EXPECT_EQ(get("real.md"), "real");
    EXPECT_EQ(get("alias.md"), "via alias");
    EXPECT_FALSE(std::filesystem::is_symlink(in_vault("alias.md")));
}

// A link at the temporary name pointing outside is not written through. The note still gets the
// new text, and the temporary name is gone afterwards.
TEST_F(NoteWrite, WhateverHoldsTheTemporaryNameIsNotWrittenThrough) {
    write_file(outside + "/target.md", "outside");
    put("a.md", "old");
    link(outside + "/target.md", "a.md.ntmp");
    ASSERT_TRUE(call("vault_write", write_args(vault, "a.md", "new")).ok());
    EXPECT_EQ(read_file(outside + "/target.md"), "outside");
    EXPECT_EQ(get("a.md"), "new");
    EXPECT_FALSE(exists("a.md.ntmp"));

    // A stale temporary file from an interrupted save is reused.
    put("b.md.ntmp", "stale");
    ASSERT_TRUE(call("vault_write", write_args(vault, "b.md", "fresh")).ok());
    EXPECT_EQ(get("b.md"), "fresh");
    EXPECT_FALSE(exists("b.md.ntmp"));

    // A pipe of that name would block the writer.
    ASSERT_EQ(::mkfifo(in_vault("c.md.ntmp").c_str(), 0644), 0);
    ASSERT_TRUE(call("vault_write", write_args(vault, "c.md", "c")).ok());
    EXPECT_EQ(get("c.md"), "c");
}

// Every case fails and the tree matches the snapshot. held.md.ntmp is a non-empty folder, so the
// temporary file cannot be made. A file standing where a folder is needed gives EEXIST at the
// first level and ENOTDIR deeper.
TEST_F(NoteWrite, FailuresLeaveTheNoteAndNoTemporaryFile) {
    put("folder/inside.md", "x");
    put("folder/deeper/inside.md", "x");
    put("note.md", "keep");
    std::filesystem::create_directories(in_vault("held.md.ntmp/child"));
    put("held.md", "held");
    const auto before = tree();
    struct Case {
        std::string vault, path, error;
    };
    const Case cases[] = {
        {vault, "folder", "rename failed: Is a directory (os error 21)"},
        {vault, "folder/deeper", "rename failed: Is a directory (os error 21)"},
        {vault, "note.md/x.md", "mkdir failed: File exists (os error 17)"},
        {vault, "note.md/deeper/x.md", "mkdir failed: Not a directory (os error 20)"},
        {vault, "held.md", "tmp write failed: File exists (os error 17)"},
        {vault + "/note.md", "x.md", "mkdir failed: File exists (os error 17)"},  // a file as the vault
        {vault + "/missing", "x.md", "vault unavailable: No such file or directory (os error 2)"},
    };
    for (const auto& c : cases)
        EXPECT_ERROR(call("vault_write", write_args(c.vault, c.path, "new")), c.error) << c.path;
    EXPECT_EQ(tree(), before);
}

// expectedMtime must be an unsigned 64-bit integer: negative, fractional and string values are
// refused, as is a null markdown. None of these create the note. UINT64_MAX is accepted, as it is
// later than any file time.
TEST_F(NoteWrite, ArgumentKinds) {
    const std::pair<nlohmann::json, std::string> cases[] = {
        {{{"vault", vault}, {"path", "a.md"}, {"markdown", "x"}, {"expectedMtime", -1}},
         "invalid args `expectedMtime` for command `vault_write`: invalid value: integer `-1`, expected u64"},
        {{{"vault", vault}, {"path", "a.md"}, {"markdown", "x"}, {"expectedMtime", 1.5}},
         "invalid args `expectedMtime` for command `vault_write`: invalid type: floating point `1.5`, expected u64"},
        {{{"vault", vault}, {"path", "a.md"}, {"markdown", "x"}, {"expectedMtime", "12"}},
         "invalid args `expectedMtime` for command `vault_write`: invalid type: string \"12\", expected u64"},
        {{{"vault", vault}, {"path", "a.md"}, {"markdown", nullptr}},
         "invalid args `markdown` for command `vault_write`: invalid type: null, expected a string"},
        {{{"vault", vault}, {"markdown", "x"}},
         "invalid args `path` for command `vault_write`: command vault_write missing required key path"},
    };
    for (const auto& [args, error] : cases) EXPECT_ERROR(call("vault_write", args), error);
    EXPECT_FALSE(exists("a.md"));
    auto big = call("vault_write", write_args(vault, "a.md", "x", nlohmann::json(std::uint64_t(UINT64_MAX))));
    EXPECT_TRUE(big.ok()) << describe(big);
}
