/*
 * Exercises vault_open and vault_reveal against a shell script named xdg-open, placed first on
 * PATH, which logs each call's arguments and exits with a chosen code. Files that could run code
 * open their containing folder instead, while folders, links and linked vaults open by their
 * canonical path. Guard failures must answer their text, run nothing and leave the vault tree
 * unchanged. A last test calls the extension helpers directly.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>

#include "tests/unit/vault/vault_fixture.hpp"
#include "vault/desktop_open.hpp"

using namespace norvel;
using namespace norvel::test;

namespace {

// A stand-in for "xdg-open" first on PATH: it appends its argument count and arguments to a log
// and exits with the code the test chose.
class OpenTest : public VaultTest {
protected:
    OpenTest() : bin(dir / "bin"), log(dir / "opened.log"), code_file(dir / "exit-code") {
        std::filesystem::create_directories(bin);
        // The script appends $# and then each argument on its own line, so several calls pile up
        // in the log. It reads the exit code file on every call, using 0 when the file is missing.
        write_file(bin + "/xdg-open",
                   "#!/bin/sh\n"
                   "{ echo \"$#\"; for a in \"$@\"; do echo \"$a\"; done; } >> '" +
                       log +
                       "'\n"
                       "exit $(cat '" +
                       code_file + "' 2>/dev/null || echo 0)\n");
        ::chmod((bin + "/xdg-open").c_str(), 0755);
        // PATH is saved here and restored in the destructor, so later tests do not find the
        // script.
        saved_path = std::getenv("PATH") ? std::getenv("PATH") : "";
        ::setenv("PATH", (bin + ":" + saved_path).c_str(), 1);
    }
    ~OpenTest() override { ::setenv("PATH", saved_path.c_str(), 1); }

    // What the stand-in was called with since the last look: one argument per call, else "argc=N".
    std::vector<std::string> opened() {
        // The log is removed after reading, so each call to opened() sees only what happened since
        // the last one.
        auto text = read_file(log).value_or("");
        std::filesystem::remove(log);
        std::vector<std::string> lines, calls;
        for (std::size_t b = 0, e; (e = text.find('\n', b)) != std::string::npos; b = e + 1)
            lines.push_back(text.substr(b, e - b));
        // Each record is a count line followed by that many argument lines. For example,
        // "1\n/v/a.md\n" gives the entry "/v/a.md", while "2\nx\ny\n" gives "argc=2" and moves
        // past three lines.
        for (std::size_t i = 0; i < lines.size();) {
            int argc = std::stoi(lines[i]);
            if (argc != 1) calls.push_back("argc=" + lines[i]);
            else calls.push_back(lines[i + 1]);
            i += 1 + static_cast<std::size_t>(argc);
        }
        return calls;
    }

    // Expectations use resolved paths, since the commands hand xdg-open canonical paths.
    std::string canonical(const std::string& p) const { return std::filesystem::canonical(p).string(); }

    std::string bin, log, code_file, saved_path;
};

}  // namespace

// Each case names a file and its mode. A listed extension, compared without regard to ASCII case,
// or any execute bit makes the command open the parent folder instead.
TEST_F(OpenTest, FilesThatCouldRunCodeOpenTheirFolder) {
    struct Case {
        std::string path;
        mode_t mode;
        bool folder_instead;
    };
    const std::vector<Case> cases = {
        {"run.SH", 0644, true},           {"setup.exe", 0644, true},
        {"Setup.EXE", 0644, true},        {"tool.AppImage", 0644, true},
        {"launcher.Desktop", 0644, true}, {"x.applescript", 0644, true},
        {"y.scptd", 0644, true},          {"deep/sub/script.bat", 0644, true},
        {"note.md", 0644, false},         {"exec-note.md", 0744, true},  // any execute bit
        {"group-exec.md", 0654, true},    {"other-exec.md", 0645, true},
        {"program", 0755, true},          {".bashrc", 0644, false},  // a leading dot is no extension
        {".profile", 0700, true},         {"archive.tar.gz", 0644, false},
        {"script.sh.txt", 0644, false},   {"name.", 0644, false},
        {"README", 0644, false},          {"caf\xc3\xa9.md", 0644, false},
        {"latin.\xe9xe", 0644, false},  // an extension that is not UTF-8 counts as none
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        put(c.path, "content");
        // chmod runs after put, so the file's mode is exactly the case's, whatever the umask.
        ASSERT_EQ(::chmod(in_vault(c.path).c_str(), c.mode), 0);
        EXPECT_JSON(call("vault_open", {{"vault", vault}, {"path", c.path}}), "null");
        const std::string file = canonical(in_vault(c.path));
        EXPECT_EQ(opened(), std::vector<std::string>{
                                c.folder_instead ? std::filesystem::path(file).parent_path().string() : file});
    }
}

TEST_F(OpenTest, FoldersAndLinksGoByWhatTheyAre) {
    // A folder named like a program opens as the folder itself.
    std::filesystem::create_directories(in_vault("Thing.app"));
    EXPECT_JSON(call("vault_open", {{"vault", vault}, {"path", "Thing.app"}}), "null");
    EXPECT_EQ(opened(), std::vector<std::string>{canonical(in_vault("Thing.app"))});

    // A link is judged by the file it leads to.
    put("bin/tool.exe", "MZ");
    // The link's name ends in .md, but its target's .exe decides, and the folder opened is the
    // target's folder, bin.
    link(in_vault("bin/tool.exe"), "harmless.md");
    EXPECT_JSON(call("vault_open", {{"vault", vault}, {"path", "harmless.md"}}), "null");
    EXPECT_EQ(opened(), std::vector<std::string>{canonical(in_vault("bin"))});

    // A vault reached through a link opens by its canonical path.
    std::filesystem::create_symlink(vault, dir / "vault-link");
    put("a.md", "a");
    EXPECT_JSON(call("vault_open", {{"vault", dir / "vault-link"}, {"path", "a.md"}}), "null");
    EXPECT_EQ(opened(), std::vector<std::string>{canonical(in_vault("a.md"))});
}

TEST_F(OpenTest, RevealOpensTheVaultFolder) {
    EXPECT_JSON(call("vault_reveal", {{"vault", vault}}), "null");
    EXPECT_EQ(opened(), std::vector<std::string>{canonical(vault)});
    std::filesystem::create_symlink(vault, dir / "vault-link");
    // A trailing slash after the link still resolves to the vault itself.
    EXPECT_JSON(call("vault_reveal", {{"vault", dir / "vault-link/"}}), "null");
    EXPECT_EQ(opened(), std::vector<std::string>{canonical(vault)});
    // A folder name that is not UTF-8 is handed over as its bytes.
    std::filesystem::create_directories(dir / "caf\xe9");
    EXPECT_JSON(call("vault_reveal", {{"vault", dir / "caf\xe9"}}), "null");
    EXPECT_EQ(opened(), std::vector<std::string>{canonical(dir / "caf\xe9")});
}

// Every refusal comes before xdg-open runs, and none writes into the vault. The log stays empty
// after each call, and the tree matches the snapshot.
TEST_F(OpenTest, FailuresAnswerTheirTextAndRunNothingBeforeTheGuard) {
    put("note.md", "n");
    write_file(outside + "/secret.md", "secret");
    link(outside + "/secret.md", "escape.md");
    struct Case {
        const char* command;
        nlohmann::json args;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"vault_open",
         {{"vault", vault}, {"path", "missing.md"}},
         "file unavailable: No such file or directory (os error 2)"},
        {"vault_open", {{"vault", vault}, {"path", "note.md/x"}}, "file unavailable: Not a directory (os error 20)"},
        {"vault_open", {{"vault", vault}, {"path", "../outside/secret.md"}}, "path traversal blocked"},
        {"vault_open", {{"vault", vault}, {"path", "a/../../outside/secret.md"}}, "path traversal blocked"},
        {"vault_open", {{"vault", vault}, {"path", outside + "/secret.md"}}, "absolute path not allowed"},
        {"vault_open", {{"vault", vault}, {"path", "escape.md"}}, "path escapes vault"},
        {"vault_open", {{"vault", vault}, {"path", ""}}, "empty path"},
        {"vault_open",
         {{"vault", dir / "missing"}, {"path", "note.md"}},
         "vault unavailable: No such file or directory (os error 2)"},
        {"vault_open",
         {{"vault", vault}},
         "invalid args `path` for command `vault_open`: command vault_open missing required key path"},
        {"vault_open",
         {{"path", "note.md"}},
         "invalid args `vault` for command `vault_open`: command vault_open missing required key vault"},
        {"vault_reveal", {{"vault", in_vault("note.md")}}, "not a folder"},
        {"vault_reveal", {{"vault", dir / "missing"}}, "folder unavailable: No such file or directory (os error 2)"},
        {"vault_reveal",
         {{"vault", vault + std::string("\0/x", 3)}},
         "folder unavailable: file name contained an unexpected NUL byte"},
        {"vault_reveal", nlohmann::json::object(),
         "invalid args `vault` for command `vault_reveal`: command vault_reveal missing required key vault"},
    };
    // The snapshot is taken after the setup files are placed, so only the calls below could change
    // it.
    const auto before = tree_of(vault);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        EXPECT_ERROR(call(c.command, c.args), c.error);
        EXPECT_EQ(opened(), std::vector<std::string>{});
    }
    EXPECT_EQ(tree_of(vault), before);
}

// A non-zero exit code gives a bare "open failed", while a missing opener adds the spawn error's
// text after it.
TEST_F(OpenTest, OpenerMissingOrFailing) {
    put("note.md", "n");
    write_file(code_file, "3");
    EXPECT_ERROR(call("vault_open", {{"vault", vault}, {"path", "note.md"}}), "open failed");
    EXPECT_EQ(opened(), std::vector<std::string>{canonical(in_vault("note.md"))});  // it was run, and failed
    EXPECT_ERROR(call("vault_reveal", {{"vault", vault}}), "open failed");
    // Clears the log of the reveal call, which is not checked here.
    opened();

    // A desktop without xdg-open at all.
    ::setenv("PATH", (dir / "nothing-here").c_str(), 1);
    // PATH now names a folder that does not exist, so no xdg-open can be found.
    EXPECT_ERROR(call("vault_open", {{"vault", vault}, {"path", "note.md"}}),
                 "open failed: No such file or directory (os error 2)");
    EXPECT_ERROR(call("vault_reveal", {{"vault", vault}}), "open failed: No such file or directory (os error 2)");
}

// The extension is what follows the last dot of the last path part, with only ASCII letters
// lower-cased. A name whose only dot is the leading one has no extension.
TEST(OpenExtension, LastDotAsciiLowerCase) {
    EXPECT_EQ(vault::lowercase_extension("/a/b/Archive.TAR.GZ"), "gz");
    EXPECT_EQ(vault::lowercase_extension("/a/.hidden"), std::nullopt);
    EXPECT_EQ(vault::lowercase_extension("/a.d/plain"), std::nullopt);  // a dot in a folder does not count
    EXPECT_EQ(vault::lowercase_extension("/a/..x"), "x");
    EXPECT_EQ(vault::lowercase_extension("/a/x.\xc3\x89XE"), "\xc3\x89xe");  // non-ASCII letters stay
    // Since É is not folded, the result does not equal exe and is not denied.
    EXPECT_FALSE(vault::is_denied_extension("\xc3\x89xe"));
}
