/*
 * Tests the vault path helpers and the vault_canonical_path command. resolve_vault_relative joins
 * text and refuses empty, absolute and ".." paths. guard_vault_path resolves links and refuses any
 * path that ends up outside the vault. same_path compares paths by component, sanitize_file_name
 * turns a title into a file stem, and system_time_to_ms converts a timespec to milliseconds.
 */
#include <gtest/gtest.h>

#include <climits>

#include "vault/file_name.hpp"
#include "vault/file_time.hpp"
#include "vault/path_guard.hpp"
#include "vault_fixture.hpp"

using namespace norvel;
using namespace norvel::test;

// Refusals come first. Otherwise the relative path is appended verbatim after one "/", with none
// added when the vault already ends in "/" and nothing added for an empty vault. A backslash,
// "..." and "..a" are ordinary names, and only a whole ".." component is refused.
TEST(ResolveVaultRelative, RefusalsAndJoins) {
    struct Case {
        std::string vault, relative;
        std::string expected;  // the joined path, or the error text after "!"
    };
    const Case cases[] = {
        {"/v", "", "!empty path"},
        {"/v", "/etc/passwd", "!absolute path not allowed"},
        {"/v", "//x", "!absolute path not allowed"},
        {"/v", "..", "!path traversal blocked"},
        {"/v", "../x.md", "!path traversal blocked"},
        {"/v", "a/../b.md", "!path traversal blocked"},
        {"/v", "a/..", "!path traversal blocked"},
        {"/v", "a//../b", "!path traversal blocked"},
        {"/v", "./a.md", "/v/./a.md"},
        {"/v", "a//b.md", "/v/a//b.md"},
        {"/v", "a/./b.md", "/v/a/./b.md"},
        {"/v", "a\\..\\b.md", "/v/a\\..\\b.md"},  // a backslash is part of a name
        {"/v", "a\\..", "/v/a\\.."},
        {"/v", "...", "/v/..."},
        {"/v", "..a/b..", "/v/..a/b.."},
        {"/v/", "a.md", "/v/a.md"},
        {"", "a.md", "a.md"},
    };
    for (const auto& c : cases) {
        auto r = vault::resolve_vault_relative(c.vault, c.relative);
        if (c.expected.starts_with('!')) {
            // An unexpected success shows as "<ok>", so the mismatch is readable.
            EXPECT_EQ(r ? std::string("<ok>") : r.error(), c.expected.substr(1)) << c.relative;
        } else {
            EXPECT_EQ(r.value_or("<error>"), c.expected) << c.relative;
        }
    }
}

class EnsureInsideVault : public VaultTest {
protected:
    // inner points inside by absolute path and alias.md inside by relative path. out and secret.md
    // point outside, sibling reaches vault2 by relative path, and dangling points at nothing.
    EnsureInsideVault() {
        put("notes/a.md", "a");
        write_file(outside + "/secret.md", "secret");
        // vault2's path begins with the vault's path as a string, so only a component-wise
        // comparison tells it apart.
        write_file(dir / "vault2/x.md", "x");  // a sibling whose name extends the vault's
        link(vault + "/notes", "inner");
        link("notes/a.md", "alias.md");
        link(outside, "out");
        link(outside + "/secret.md", "secret.md");
        link("../vault2", "sibling");
        link(vault + "/missing", "dangling");
    }
    // Reduces the guard's result to "ok" or its error text.
    std::string check(const std::string& v, const std::string& relative) {
        auto r = vault::guard_vault_path(v, relative);
        return r ? std::string("ok") : r.error();
    }
};

// A dangling link counts as escaping, and so does any path beneath it.
TEST_F(EnsureInsideVault, LinksInsideAreFollowedLinksOutAreRefused) {
    const std::pair<const char*, const char*> cases[] = {
        {"notes/a.md", "ok"},
        {"notes", "ok"},
        {"./notes//a.md", "ok"},
        {"missing/deeper/new.md", "ok"},  // nearest existing ancestor is the vault
        {"inner/a.md", "ok"},
        {"inner/new/new.md", "ok"},
        {"alias.md", "ok"},
        {"out", "path escapes vault"},
        {"out/new.md", "path escapes vault"},
        {"out/deeper/new.md", "path escapes vault"},
        {"secret.md", "path escapes vault"},
        {"sibling/x.md", "path escapes vault"},
        {"dangling", "path escapes vault"},
        {"dangling/new.md", "path escapes vault"},
    };
    for (auto [relative, expected] : cases) EXPECT_EQ(check(vault, relative), expected) << relative;
}

// A trailing slash and a link as the vault are accepted, while a link from inside to outside is
// still refused. A vault that does not exist fails with the system's message.
TEST_F(EnsureInsideVault, VaultStringForms) {
    EXPECT_EQ(check(vault + "/", "notes/a.md"), "ok");
    std::filesystem::create_symlink(vault, dir / "vault-link");
    EXPECT_EQ(check(dir / "vault-link", "notes/a.md"), "ok");
    EXPECT_EQ(check(dir / "vault-link", "out/x.md"), "path escapes vault");
    EXPECT_EQ(check(dir / "nothing", "a.md"), "vault unavailable: No such file or directory (os error 2)");
    // A file as the vault passes the guard; the operation on it fails (see the bad-input cases).
    EXPECT_EQ(check(vault + "/notes/a.md", "x.md"), "ok");
    // A NUL byte would cut the path short in the system: it never reaches it.
    EXPECT_EQ(check(vault + std::string("\0x", 2), "a.md"),
              "vault unavailable: file name contained an unexpected NUL byte");
}

// Doubled slashes, "." and a trailing slash do not change the result. A relative path never
// matches an absolute one.
TEST(SamePath, ComparesComponents) {
    EXPECT_TRUE(vault::same_path("/v/a.md", "/v//a.md"));
    EXPECT_TRUE(vault::same_path("/v/./a.md", "/v/a.md"));
    EXPECT_TRUE(vault::same_path("/v/a/", "/v/a"));
    EXPECT_FALSE(vault::same_path("/v/a.md", "/v/a.md.bak"));
    EXPECT_FALSE(vault::same_path("v/a", "/v/a"));
}

// Per the table, reserved and control characters become "-" and whitespace runs become one space.
// Leading and trailing spaces and dots are trimmed, so the stem is never hidden. An empty result
// becomes "Untitled".
TEST(SanitizeFileName, Table) {
    const std::pair<std::string, std::string> cases[] = {
        {"  My: Note?  ", "My- Note-"},
        {"...", "Untitled"},
        {"   ", "Untitled"},
        {"", "Untitled"},
        {". a .", "a"},
        {"a\tb", "a-b"},
        {"a   b", "a b"},
        {"50%", "50-"},
        {"a/b\\c|d*e\"f<g>h", "a-b-c-d-e-f-g-h"},
        {"\x01\x02\x7f", "---"},
        {"a\u0085b\u009fc", "a-b-c"},     // C1 controls
        {"a\u00a0\u2003\u3000b", "a b"},  // Unicode White_Space runs
        {"\u2028 note \u205f", "note"},
        {"line\nbreak", "line-break"},
        {". .hidden", "hidden"},  // never a hidden name
        {"end. .", "end"},
        {"..a..b..", "a..b"},
        {"caf\xff", "caf\uFFFD"},  // an ill-formed byte becomes U+FFFD
    };
    for (const auto& [title, stem] : cases) EXPECT_EQ(vault::sanitize_file_name(title), stem) << title;
}

// The limit is 80 characters, so 80 é take 160 bytes. 79 "a" followed by "   b" collapses to 79
// "a" plus " b", and cutting that at 80 leaves a trailing space.
TEST(SanitizeFileName, CutsAtEightyCharactersNotBytes) {
    EXPECT_EQ(vault::sanitize_file_name(std::string(100, 'x')), std::string(80, 'x'));
    std::string accents;
    for (int i = 0; i < 50000; ++i) accents += "\u00e9";  // 100 KB of two-byte characters
    std::string stem = vault::sanitize_file_name(accents);
    EXPECT_EQ(stem.size(), 160u);
    // The cut comes last, so it may leave a trailing space.
    EXPECT_EQ(vault::sanitize_file_name(std::string(79, 'a') + "   b"), std::string(79, 'a') + " ");
    EXPECT_EQ(vault::sanitize_file_name(std::string(79, 'a') + ".b"), std::string(79, 'a') + ".");
}

// The result is seconds times 1000 plus whole milliseconds from the nanoseconds: {1, 999999} gives
// 1000 and {1, 1999999} gives 1001. Times before the epoch, nanoseconds outside 0 to 999999999,
// and overflow all give 0.
TEST(SystemTimeToMs, Table) {
    struct Case {
        time_t sec;
        long nsec;
        std::uint64_t ms;
    };
    const Case cases[] = {
        {0, 0, 0},
        {1, 999'999, 1000},
        {1, 1'999'999, 1001},
        {1'700'000'000, 123'456'789, 1'700'000'000'123},
        {-1, 500'000'000, 0},  // before the epoch
        {-86400, 0, 0},
        {5, 1'000'000'000, 0},  // not a valid time
        {5, -1, 0},
        {LLONG_MAX, 0, 0},  // beyond 64-bit milliseconds
    };
    for (const auto& c : cases) {
        struct timespec t {
            c.sec, c.nsec
        };
        EXPECT_EQ(vault::system_time_to_ms(t), c.ms) << c.sec << "." << c.nsec;
    }
}

class CanonicalPath : public VaultTest {};

// A trailing "/", a trailing "/./" and a link all resolve to the same real folder. comparisonKey
// is expected to equal the path.
TEST_F(CanonicalPath, AnswersTheResolvedFolder) {
    const std::string real = std::filesystem::canonical(vault).string();
    const std::string expected = "{\"path\":\"" + real + "\",\"comparisonKey\":\"" + real + "\"}";
    EXPECT_JSON(call("vault_canonical_path", {{"vault", vault + "/"}}), expected);
    EXPECT_JSON(call("vault_canonical_path", {{"vault", vault + "/./"}}), expected);
    std::filesystem::create_symlink(vault, dir / "via-link");
    EXPECT_JSON(call("vault_canonical_path", {{"vault", dir / "via-link"}}), expected);
}

// A backslash in a folder name comes back as "/", and a byte that is not UTF-8 comes back as
// U+FFFD.
TEST_F(CanonicalPath, NamesThatAreNotUtf8OrHoldABackslash) {
    std::filesystem::create_directories(dir / "a\\b");
    const std::string real = std::filesystem::canonical(dir.path()).string();
    EXPECT_JSON(call("vault_canonical_path", {{"vault", dir / "a\\b"}}),
                "{\"path\":\"" + real + "/a/b\",\"comparisonKey\":\"" + real + "/a/b\"}");
    std::filesystem::create_directories(dir / "caf\xe9");
    EXPECT_JSON(call("vault_canonical_path", {{"vault", dir / "caf\xe9"}}),
                "{\"path\":\"" + real + "/caf\uFFFD\",\"comparisonKey\":\"" + real + "/caf\uFFFD\"}");
}

// A file answers "not a folder". A missing folder and the empty string both give the system's
// not-found text.
TEST_F(CanonicalPath, Failures) {
    put("file.md", "x");
    EXPECT_ERROR(call("vault_canonical_path", {{"vault", in_vault("file.md")}}), "not a folder");
    EXPECT_ERROR(call("vault_canonical_path", {{"vault", in_vault("nothing")}}),
                 "folder unavailable: No such file or directory (os error 2)");
    EXPECT_ERROR(call("vault_canonical_path", {{"vault", ""}}),
                 "folder unavailable: No such file or directory (os error 2)");
    EXPECT_ERROR(call("vault_canonical_path", nlohmann::json::object()),
                 "invalid args `vault` for command `vault_canonical_path`: command vault_canonical_path missing "
                 "required key vault");
}
