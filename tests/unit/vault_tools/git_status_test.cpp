/*
 * Tests vault git status in three ways: git_command's fixed process spec, the vault_git_status
 * command against repositories built with the real git, and parse_porcelain_status on hand-written
 * NUL-separated records. The fixture's git helper runs every set-up command with a fixed identity
 * and default branch. status_of returns the command's answer text for comparison. Every expected
 * answer is JSON holding the branch and a sorted list of changed paths relative to the vault.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "archive_oracle.hpp"
#include "tests/unit/vault_files/vault_fixture.hpp"
#include "vault/git_status.hpp"

using namespace norvel;
using namespace norvel::test;

namespace {

// Repositories made in the test with git itself, untouched by the machine's git configuration.
class GitStatusTest : public VaultTest {
protected:
    // The variables are set for the whole process, so the git that vault_git_status starts sees
    // them too, and they stay set after the test.
    GitStatusTest() {
        ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
        ::setenv("GIT_CONFIG_GLOBAL", "/dev/null", 1);
    }

    // Runs git in `where`; the test fails when git does.
    void git(const std::string& where, const std::string& args) {
        // The -C option runs git in the given folder without changing the test's directory, and
        // stderr is merged so a failed command's message appears in the failure text.
        auto r = run_shell("git -C " + shell_quote(where) +
                           " -c user.name=Test -c user.email=test@example.com -c init.defaultBranch=main " + args +
                           " 2>&1");
        ASSERT_EQ(r.status, 0) << "git " << args << ":\n" << r.out;
    }

    std::string status_of(const std::string& folder) {
        // On a failed call the failure is recorded and the answer text is still returned, so the
        // comparison after it reports too.
        auto r = call("vault_git_status", {{"vault", folder}});
        EXPECT_TRUE(r.ok()) << describe(r);
        return r.answer.text;
    }
};

}  // namespace

// The spec is compared whole: all -c settings come before -C, GIT_OPTIONAL_LOCKS=0 is the only
// added variable, no working folder is set, and standard input is the null device.
TEST(GitCommand, CarriesTheFixedSettingsTheVaultAndNoOptionalLocks) {
    auto spec = vault::git_command("/some/vault");
    EXPECT_EQ(spec.program, "git");
    EXPECT_EQ(spec.args, (std::vector<std::string>{"-c", "core.fsmonitor=false", "-c", "core.untrackedCache=false", "-c",
                                                   "core.hooksPath=/dev/null", "-C", "/some/vault"}));
    EXPECT_EQ(spec.added_env, (std::vector<std::pair<std::string, std::string>>{{"GIT_OPTIONAL_LOCKS", "0"}}));
    EXPECT_FALSE(spec.working_dir);
    EXPECT_EQ(spec.input, platform::ProcessSpec::Input::null_device);
}

TEST_F(GitStatusTest, FreshRepositoryWithoutCommits) {
    git(vault, "init -q");
    put("a.md", "a");
    put("dir/x.md", "x");  // an untracked folder comes as the folder, with its "/"
    // With no commit yet the branch is still main, which comes from the init.defaultBranch setting
    // the helper passes.
    EXPECT_EQ(status_of(vault), R"({"branch":"main","changed":["a.md","dir/"]})");
}

TEST_F(GitStatusTest, BranchWithAnUpstreamAndADistance) {
    const std::string origin = dir / "origin.git";
    git(dir.str(), "init -q --bare " + shell_quote(origin));
    git(dir.str(), "clone -q " + shell_quote(origin) + " " + shell_quote(vault));
    put("a.md", "a");
    git(vault, "add a.md");
    git(vault, "commit -q -m one");
    git(vault, "push -q origin main");
    put("a.md", "changed");
    git(vault, "commit -q -am two");  // ahead 1
    put("a.md", "changed again");
    // Although the branch is one commit ahead of origin/main, the answer still holds only the
    // branch name and the changed file.
    EXPECT_EQ(status_of(vault), R"({"branch":"main","changed":["a.md"]})");

    // A detached head gives git's own text for it.
    git(vault, "checkout -q --detach");
    // The j delimiter is needed because the text holds )" which would end a plain R"( literal
    // early.
    EXPECT_EQ(status_of(vault), R"j({"branch":"HEAD (no branch)","changed":["a.md"]})j");
}

TEST_F(GitStatusTest, RenamesInsideTheVaultAndIntoItFromOutside) {
    // The repository holds the vault in its sub-folder "nötes" (a name git would quote if not -z).
    const std::string repo = vault;
    const std::string notes = in_vault("n\xc3\xb6tes");
    put("n\xc3\xb6tes/a.md", "a");
    put("n\xc3\xb6tes/keep.md", "keep");
    put("elsewhere.md", "elsewhere");
    put("outside-change.md", "x");
    git(repo, "init -q");
    git(repo, "add -A");
    git(repo, "commit -q -m init");

    git(repo, "mv n\xc3\xb6tes/a.md n\xc3\xb6tes/b.md");            // inside: both paths
    git(repo, "mv elsewhere.md n\xc3\xb6tes/moved.md");             // from outside: the source is dropped
    put("n\xc3\xb6tes/a.md", "new file under the old name");        // listed as source and untracked: once
    put("outside-change.md", "changed outside the vault");          // kept out by the "." limit
    // Paths under the sub-folder come without its prefix, and outside-change.md and the rename
    // source elsewhere.md are left out.
    EXPECT_EQ(status_of(notes), R"({"branch":"main","changed":["a.md","b.md","moved.md"]})");

    // At the repository's top every path stays as git gives it.
    EXPECT_EQ(status_of(repo), "{\"branch\":\"main\",\"changed\":[\"elsewhere.md\",\"n\xc3\xb6tes/a.md\","
                               "\"n\xc3\xb6tes/b.md\",\"n\xc3\xb6tes/moved.md\",\"outside-change.md\"]}");
}

TEST_F(GitStatusTest, NoRepositoryNoGitAndBadVaultsGiveAnEmptyStatus) {
    // Every failure below gives this same empty answer rather than an error.
    const std::string empty = R"({"branch":"","changed":[]})";
    put("a.md", "a");
    EXPECT_EQ(status_of(vault), empty);  // a folder outside any repository (the temporary folder)
    EXPECT_EQ(status_of(dir / "missing"), empty);
    EXPECT_EQ(status_of(in_vault("a.md")), empty);

    git(vault, "init -q");
    // A NUL would cut the folder short at the vault, which is a repository now.
    EXPECT_EQ(status_of(vault + std::string("\0/elsewhere", 11)), empty);
    EXPECT_EQ(status_of(vault), R"({"branch":"main","changed":["a.md"]})");

    // No git on PATH.
    const std::string saved = std::getenv("PATH") ? std::getenv("PATH") : "";
    const std::string no_git = dir / "empty-bin";
    std::filesystem::create_directories(no_git);
    ::setenv("PATH", no_git.c_str(), 1);
    // PATH is restored right after this one call and before any check, so later git calls find git
    // again.
    const std::string answer = status_of(vault);
    ::setenv("PATH", saved.c_str(), 1);
    EXPECT_EQ(answer, empty);

    // A vault of the wrong type is an argument error, not an empty status.
    EXPECT_ERROR(call("vault_git_status", {{"vault", 1}}),
                 "invalid args `vault` for command `vault_git_status`: invalid type: integer `1`, expected a string");
}

TEST(PorcelainRecords, OddRecordsAndBranchLines) {
    using namespace std::string_literals;
    struct Case {
        const char* name;
        std::string output;
        // This is the vault's path inside the repository; only records under it are kept, with the
        // prefix removed.
        std::string prefix;
        std::string branch;
        std::vector<std::string> changed;
    };
    // The s suffix makes std::string literals that keep their embedded NULs, one ending each
    // record; a bare literal converted to a string would stop at the first NUL.
    const std::vector<Case> cases = {
        {"no commits yet", "## No commits yet on main\0?? a.md\0"s, "", "main", {"a.md"}},
        {"initial commit", "## Initial commit on dev\0"s, "", "dev", {}},
        {"upstream and distance", "## main...origin/main [ahead 1, behind 2]\0 M a.md\0"s, "", "main", {"a.md"}},
        {"only the first ... splits", "## a...b...c\0"s, "", "a", {}},
        {"empty branch line", "## \0"s, "", "", {}},
        {"a later branch line wins", "## one\0## two\0"s, "", "two", {}},
        {"short records and empty ones are skipped", "\0\0M\0MM\0 M b.md\0\0"s, "", "", {"b.md"}},
        {"copy in the second letter takes the source", " C new.md\0old.md\0"s, "", "", {"new.md", "old.md"}},
        {"rename with sources skipped over empty records", "R  b.md\0\0\0a.md\0?? c.md\0"s, "", "",
         {"a.md", "b.md", "c.md"}},
        {"rename as the last record", "R  b.md\0"s, "", "", {"b.md"}},
        {"prefix keeps only the vault's paths", "R  n/b.md\0x.md\0 M n/a.md\0 M nope.md\0"s, "n/", "", {"a.md", "b.md"}},
        {"invalid UTF-8 becomes U+FFFD", " M caf\xe9.md\0## br\xff\0"s, "", "br\xef\xbf\xbd",
         {"caf\xef\xbf\xbd.md"}},
        {"sorted by bytes and unique", "?? b\0?? a\0?? B\0?? a\0"s, "", "", {"B", "a", "b"}},
    };
    // SCOPED_TRACE attaches the case name to every failure inside this iteration.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto s = vault::parse_porcelain_status(c.output, c.prefix);
        EXPECT_EQ(s.branch, c.branch);
        EXPECT_EQ(s.changed, c.changed);
    }
}
