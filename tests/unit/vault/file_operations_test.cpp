/*
 * Drives the vault file commands through the shared fixture: making notes, deleting, renaming,
 * moving, making folders, listing subfolders and importing files. The cases check which names each
 * command picks, how taken names get a number, and that links are neither written through nor
 * renamed onto their targets. Refusals are compared against a snapshot of the tree to show that
 * nothing changed.
 */
#include <gtest/gtest.h>

#include "vault_fixture.hpp"

using namespace norvel;
using namespace norvel::test;

namespace {

// JSON-encodes a string into the form in which a command's string answer is compared.
std::string quoted(const std::string& s) { return nlohmann::json(s).dump(); }

// lstat does not follow links, so the number is the inode of the entry itself.
ino_t inode_of(const std::string& path) {
    struct stat st {};
    ::lstat(path.c_str(), &st);
    return st.st_ino;
}

}  // namespace

class NewNote : public VaultTest {};

// With Plan.md and Plan-2.md taken, the next free name is -3, since numbering starts at -2. A
// blank title becomes Untitled, and a trailing slash on the vault path is accepted.
TEST_F(NewNote, NumbersTakenNames) {
    put("Plan.md", "1");
    put("Plan-2.md", "2");
    EXPECT_JSON(call("vault_new", {{"vault", vault}, {"suggestedTitle", "Plan"}}), quoted("Plan-3.md"));
    EXPECT_EQ(get("Plan-3.md"), "");
    EXPECT_EQ(get("Plan.md"), "1");
    EXPECT_JSON(call("vault_new", {{"vault", vault + "/"}, {"suggestedTitle", "  "}}), quoted("Untitled.md"));
    // A folder takes a name as well as a file does.
    std::filesystem::create_directories(in_vault("Box.md"));
    EXPECT_JSON(call("vault_new", {{"vault", vault}, {"suggestedTitle", "Box"}}), quoted("Box-2.md"));
}

// Control characters, slashes and backslashes become dashes, and leading dots are stripped. So
// "..\..\etc" gives "-..-etc", and "...." leaves nothing, which becomes Untitled. A long title is
// cut to 80 characters.
TEST_F(NewNote, TitlesBecomeStems) {
    std::string long_title(100 * 1024, 'w');
    const std::pair<std::string, std::string> cases[] = {
        {"\x01\x02\x03", "---.md"},
        {"....", "Untitled.md"},
        {"a/../b", "a-..-b.md"},
        {"..\\..\\etc", "-..-etc.md"},
        {long_title, std::string(80, 'w') + ".md"},
    };
    for (const auto& [title, name] : cases) {
        EXPECT_JSON(call("vault_new", {{"vault", vault}, {"suggestedTitle", title}}), quoted(name));
        EXPECT_TRUE(exists(name)) << name;
    }
}

// Numbers run from 2 to 9998. With every one taken the call fails and adds nothing; with only 9998
// free, that number is used.
TEST_F(NewNote, AllNumbersTaken) {
    put("Full.md");
    for (int n = 2; n <= 9998; ++n) put("Full-" + std::to_string(n) + ".md");
    const auto count = std::distance(std::filesystem::directory_iterator(vault), {});
    EXPECT_ERROR(call("vault_new", {{"vault", vault}, {"suggestedTitle", "Full"}}), "too many collisions");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(vault), {}), count);
    put("Almost.md");
    for (int n = 2; n <= 9997; ++n) put("Almost-" + std::to_string(n) + ".md");
    EXPECT_JSON(call("vault_new", {{"vault", vault}, {"suggestedTitle", "Almost"}}), quoted("Almost-9998.md"));
}

TEST_F(NewNote, NeverCreatesThroughALink) {
    // A dangling link is not a taken name, but creating through it would make a file outside.
    link(outside + "/made.md", "Plan.md");
    const auto before = tree();
    // The create refuses any existing entry, so the dangling link makes it fail with EEXIST
    // instead of writing outside the vault.
    EXPECT_ERROR(call("vault_new", {{"vault", vault}, {"suggestedTitle", "Plan"}}),
                 "create failed: File exists (os error 17)");
    EXPECT_EQ(tree(), before);
}

class DeleteFile : public VaultTest {};

// Deleting a link removes only the link. A folder fails with the system's error and is left in
// place.
TEST_F(DeleteFile, RemovesFilesAndLinksNeverFolders) {
    put("notes/a.md", "a");
    put("b.md", "b");
    link("b.md", "alias.md");
    EXPECT_JSON(call("vault_delete", {{"vault", vault}, {"path", "notes/a.md"}}), "null");
    EXPECT_FALSE(exists("notes/a.md"));
    EXPECT_JSON(call("vault_delete", {{"vault", vault}, {"path", "alias.md"}}), "null");
    EXPECT_EQ(get("b.md"), "b");
    EXPECT_ERROR(call("vault_delete", {{"vault", vault}, {"path", "notes"}}),
                 "delete failed: Is a directory (os error 21)");
    EXPECT_ERROR(call("vault_delete", {{"vault", vault}, {"path", "gone.md"}}),
                 "delete failed: No such file or directory (os error 2)");
    EXPECT_TRUE(exists("notes"));
}

class RenameFile : public VaultTest {};

// The new title keeps the file's folder and its last extension. A name with no extension, an empty
// one or one that is not UTF-8 gets .md instead. A colon becomes a dash.
TEST_F(RenameFile, KeepsFolderAndExtension) {
    put("notes/a.txt", "a");
    put("c", "c");
    put("dot.", "dot");
    put("x.\xff", "latin1 extension");
    put("arch.tar.gz", "gz");
    const std::tuple<std::string, std::string, std::string> cases[] = {
        {"notes/a.txt", "b", "notes/b.txt"}, {"c", "d", "d.md"}, {"dot.", "e", "e.md"}, {"x.\xff", "y", "y.md"},
        {"arch.tar.gz", "z: z", "z- z.gz"},
    };
    for (const auto& [path, title, answer] : cases) {
        EXPECT_JSON(call("vault_rename", {{"vault", vault}, {"path", path}, {"newTitle", title}}), quoted(answer));
        EXPECT_TRUE(exists(answer)) << answer;
        EXPECT_FALSE(exists(path)) << path;
    }
    EXPECT_EQ(get("notes/b.txt"), "a");
}

// Renaming a note to its own title answers the same name and keeps the inode, so no rename took
// place. A taken title is numbered past the names already taken.
TEST_F(RenameFile, OwnTitleAndTakenTitles) {
    put("a.md", "a");
    put("b.md", "b");
    put("b-2.md", "b2");
    const ino_t inode = inode_of(in_vault("a.md"));
    EXPECT_JSON(call("vault_rename", {{"vault", vault}, {"path", "a.md"}, {"newTitle", "a"}}), quoted("a.md"));
    EXPECT_EQ(inode_of(in_vault("a.md")), inode);
    EXPECT_JSON(call("vault_rename", {{"vault", vault}, {"path", "a.md"}, {"newTitle", "b"}}), quoted("b-3.md"));
    EXPECT_EQ(get("b-3.md"), "a");
    EXPECT_EQ(get("b.md"), "b");
    EXPECT_ERROR(call("vault_rename", {{"vault", vault}, {"path", "notes/zz.md"}, {"newTitle", "q"}}),
                 "source not found: notes/zz.md");
}

// With every number taken, the rename fails and the source stays where it was.
TEST_F(RenameFile, AllNumbersTaken) {
    put("src.md");
    put("t.md");
    for (int n = 2; n <= 9998; ++n) put("t-" + std::to_string(n) + ".md");
    EXPECT_ERROR(call("vault_rename", {{"vault", vault}, {"path", "src.md"}, {"newTitle", "t"}}),
                 "too many collisions");
    EXPECT_TRUE(exists("src.md"));
}

TEST_F(RenameFile, ALinkIsNeverRenamedOntoTheFileItLeadsTo) {
    // The link and its target canonicalise alike, so the target's name counts as the source's own;
    // a replacing rename would put a self-referring link in place of the note.
    put("a.md", "the note");
    link("a.md", "alias.md");
    const auto before = tree();
    EXPECT_ERROR(call("vault_rename", {{"vault", vault}, {"path", "alias.md"}, {"newTitle", "a"}}),
                 "rename failed: File exists (os error 17)");
    EXPECT_EQ(tree(), before);
}

// A backslash in the source's folder stays part of that folder's name, while the answer shows it
// as a slash.
TEST_F(RenameFile, BackslashInAFolderName) {
    put("a\\b/x.md", "x");
    std::filesystem::create_directories(in_vault("a/b"));
    EXPECT_JSON(call("vault_rename", {{"vault", vault}, {"path", "a\\b/x.md"}, {"newTitle", "y"}}), quoted("a/b/y.md"));
    EXPECT_EQ(get("a\\b/y.md"), "x");  // renamed where it is, not moved into a/b
    EXPECT_TRUE(std::filesystem::is_empty(in_vault("a/b")));
}

class MoveFile : public VaultTest {};

// Missing folders along the way are made. As with rename, a backslash in newPath stays in the
// folder's name, even though the answer shows a slash.
TEST_F(MoveFile, MovesFilesAndFoldersMakingMissingFolders) {
    put("a.md", "a");
    put("box/inner.md", "inner");
    EXPECT_JSON(call("vault_move", {{"vault", vault}, {"path", "a.md"}, {"newPath", "new/deep/a.md"}}),
                quoted("new/deep/a.md"));
    EXPECT_EQ(get("new/deep/a.md"), "a");
    EXPECT_TRUE(exists("new/deep"));
    EXPECT_JSON(call("vault_move", {{"vault", vault}, {"path", "box"}, {"newPath", "new/box"}}), quoted("new/box"));
    EXPECT_EQ(get("new/box/inner.md"), "inner");
    EXPECT_JSON(call("vault_move", {{"vault", vault}, {"path", "new/box/inner.md"}, {"newPath", "x\\y/z.md"}}),
                quoted("x/y/z.md"));
    EXPECT_EQ(get("x\\y/z.md"), "inner");
}

TEST_F(MoveFile, RefusalsChangeNothing) {
    put("a.md", "a");
    put("b.md", "b");
    put("box/inner.md", "inner");
    // The dangling link leads outside the vault, so a move onto it is refused as an escape.
    link(outside + "/nothing.md", "dangling.md");
    const auto before = tree();
    // Rows beginning with ! expect that error, and a move onto itself answers the path unchanged.
    // Moving a folder into itself reaches the system call, which refuses with EINVAL.
    const std::tuple<std::string, std::string, std::string> cases[] = {
        {"a.md", "b.md", "!destination already exists"},
        {"a.md", "./a.md", "a.md"},  // onto itself: answered unchanged
        {"gone.md", "c.md", "!source not found"},
        {"box", "box/sub/box", "!move failed: Invalid argument (os error 22)"},
        {"a.md", "dangling.md", "!path escapes vault"},
        {"a.md", "../a.md", "!path traversal blocked"},
        {"a.md", "", "!empty path"},
    };
    for (const auto& [from, to, answer] : cases) {
        auto r = call("vault_move", {{"vault", vault}, {"path", from}, {"newPath", to}});
        if (answer.starts_with('!')) {
            EXPECT_ERROR(r, answer.substr(1)) << from << " -> " << to;
        } else {
            EXPECT_JSON(r, quoted(answer));
        }
    }
    EXPECT_EQ(tree(), before);
}

class MakeDir : public VaultTest {};

// Slashes become dashes and surrounding spaces are trimmed, and making an existing folder again
// succeeds. Leading dots and spaces are dropped, so ". .git" becomes "git".
TEST_F(MakeDir, NamesAndFailures) {
    EXPECT_JSON(call("vault_make_dir", {{"vault", vault}, {"name", "a/b"}}), quoted("a-b"));
    EXPECT_TRUE(std::filesystem::is_directory(in_vault("a-b")));
    EXPECT_JSON(call("vault_make_dir", {{"vault", vault}, {"name", " a/b "}}), quoted("a-b"));  // again: success
    EXPECT_JSON(call("vault_make_dir", {{"vault", vault}, {"name", "..."}}), quoted("Untitled"));
    EXPECT_JSON(call("vault_make_dir", {{"vault", vault}, {"name", ". .git"}}), quoted("git"));
    put("taken", "file");
    const auto before = tree();
    EXPECT_ERROR(call("vault_make_dir", {{"vault", vault}, {"name", "   "}}), "empty folder name");
    // Unicode spaces, here the ideographic space and the no-break space, also count as blank.
    EXPECT_ERROR(call("vault_make_dir", {{"vault", vault}, {"name", "\u3000 \u00a0"}}), "empty folder name");
    EXPECT_ERROR(call("vault_make_dir", {{"vault", vault}, {"name", "taken"}}),
                 "mkdir failed: File exists (os error 17)");
    EXPECT_ERROR(call("vault_make_dir", {{"vault", in_vault("nothing")}, {"name", "x"}}),
                 "vault unavailable: No such file or directory (os error 2)");
    EXPECT_EQ(tree(), before);
}

class Subdirs : public VaultTest {};

// Hidden folders, files, broken links and a name that is not UTF-8 are left out, while a link to a
// folder counts. Order compares lower-cased names, so A, b and C sort together.
TEST_F(Subdirs, VisibleFoldersSortedByLowerCase) {
    for (const char* d : {"b", "A", "C", ".git", ".hidden", "caf\xe9"})
        std::filesystem::create_directories(in_vault(d));
    put("file.md");
    std::filesystem::create_directories(outside + "/elsewhere");
    link(outside + "/elsewhere", "Linked");
    link(outside + "/gone", "broken");
    EXPECT_JSON(call("vault_subdirs", {{"vault", vault}}), "[\"A\",\"b\",\"C\",\"Linked\"]");
    std::filesystem::create_directories(in_vault("\u00c9cole"));
    std::filesystem::create_directories(in_vault("\u03a3\u039f\u03a3"));  // ΣΟΣ: lower-cased as σος
    EXPECT_JSON(call("vault_subdirs", {{"vault", vault}}),
                "[\"A\",\"b\",\"C\",\"Linked\",\"\u00c9cole\",\"\u03a3\u039f\u03a3\"]");
}

// A vault path that is a file or missing lists nothing instead of failing.
TEST_F(Subdirs, NotAFolderIsAnEmptyList) {
    put("file.md");
    EXPECT_JSON(call("vault_subdirs", {{"vault", in_vault("file.md")}}), "[]");
    EXPECT_JSON(call("vault_subdirs", {{"vault", in_vault("nothing")}}), "[]");
}

class ImportFile : public VaultTest {
protected:
    // Writes a file outside the vault and returns its path for use as src.
    std::string source(const std::string& name, std::string_view content = "data") {
        write_file(outside + "/" + name, content);
        return outside + "/" + name;
    }
};

// The copy keeps its mode and the source is left intact. A taken name gets " 2" before the last
// extension, a dotfile's whole name is stem, and a trailing dot keeps its empty extension.
TEST_F(ImportFile, CopiesToAFreeNameAtTheRoot) {
    const std::string pdf = source("x.pdf", "%PDF");
    ::chmod(pdf.c_str(), 0640);
    EXPECT_JSON(call("vault_import_file", {{"vault", vault}, {"src", pdf}}), quoted("x.pdf"));
    EXPECT_JSON(call("vault_import_file", {{"vault", vault}, {"src", pdf}}), quoted("x 2.pdf"));
    EXPECT_EQ(get("x 2.pdf"), "%PDF");
    struct stat st;
    ASSERT_EQ(::stat(in_vault("x 2.pdf").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(read_file(pdf), "%PDF");

    EXPECT_JSON(call("vault_import_file", {{"vault", vault}, {"src", source(".bashrc")}}), quoted(".bashrc"));
    EXPECT_JSON(call("vault_import_file", {{"vault", vault}, {"src", source("dot.")}}), quoted("dot."));
    EXPECT_JSON(call("vault_import_file", {{"vault", vault}, {"src", outside + "/dot."}}), quoted("dot 2."));
    put("arch.tar.gz");
    EXPECT_JSON(call("vault_import_file", {{"vault", vault}, {"src", source("arch.tar.gz")}}), quoted("arch.tar 2.gz"));
}

// A source that is already the vault's file, given either as a path or as a file URL, answers its
// name without being copied.
TEST_F(ImportFile, AFileAlreadyAtTheRootIsNotCopied) {
    put("here.md", "here");
    const auto before = tree();
    EXPECT_JSON(call("vault_import_file", {{"vault", vault}, {"src", in_vault("here.md")}}), quoted("here.md"));
    EXPECT_JSON(call("vault_import_file", {{"vault", vault}, {"src", "file://" + in_vault("here.md")}}),
                quoted("here.md"));
    EXPECT_EQ(tree(), before);
}

// A missing vault folder is made, parents included, for the copy.
TEST_F(ImportFile, MakesTheVaultFolder) {
    const std::string target = dir / "new/vault";
    EXPECT_JSON(call("vault_import_file", {{"vault", target}, {"src", source("a.png")}}), quoted("a.png"));
    EXPECT_EQ(read_file(target + "/a.png"), "data");
}

TEST_F(ImportFile, FileAddresses) {
    source("my file \u00e9.pdf", "spaced");
    EXPECT_JSON(call("vault_import_file", {{"vault", vault}, {"src", "file://" + outside + "/my%20file%20%C3%A9.pdf"}}),
                quoted("my file \u00e9.pdf"));
    EXPECT_JSON(call("vault_import_file",
                     {{"vault", vault}, {"src", "file://localhost" + outside + "/my%20file%20%C3%A9.pdf"}}),
                quoted("my file \u00e9 2.pdf"));
    const auto before = tree();
    const std::string other = "file://elsewhere.example" + outside + "/x.pdf";
    EXPECT_ERROR(call("vault_import_file", {{"vault", vault}, {"src", other}}), "bad file url: " + other);
    auto bad = call("vault_import_file", {{"vault", vault}, {"src", "file:///tmp/%zz"}});
    EXPECT_TRUE(bad.answer.kind == host::Answer::Kind::error && bad.answer.text.starts_with("bad file url: "))
        << describe(bad);
    EXPECT_ERROR(call("vault_import_file", {{"vault", vault}, {"src", "https://example.com/x.pdf"}}),
                 "unsupported source (https://example.com/x.pdf) \u2014 copy the file into the app's folder instead");
    EXPECT_ERROR(call("vault_import_file", {{"vault", vault}, {"src", "file://" + outside + "/caf%E9.pdf"}}),
                 "source not found: " + outside + "/caf\uFFFD.pdf");
    EXPECT_EQ(tree(), before);
}

// Every refusal happens before anything is written. The dangling plain.txt link inside the vault
// is refused as an escape instead of being written through.
TEST_F(ImportFile, RefusalsChangeNothing) {
    std::filesystem::create_directories(outside + "/folder.d");
    source("caf\xe9.txt");
    const std::string plain = source("plain.txt");
    link(outside + "/made.txt", "plain.txt");  // dangling: refused before anything is written through it
    const auto before = tree();
    const std::pair<std::string, std::string> cases[] = {
        {outside + "/folder.d",
         "copy failed: the source path is neither a regular file nor a symlink to a regular file"},
        {outside + "/missing.pdf", "source not found: " + outside + "/missing.pdf"},
        {"/", "bad source path"},
        {outside + "/..", "bad source path"},
        {outside + "/caf\xe9.txt", "bad source path"},
        {plain, "path escapes vault"},
    };
    for (const auto& [src, error] : cases)
        EXPECT_ERROR(call("vault_import_file", {{"vault", vault}, {"src", src}}), error) << src;
    EXPECT_EQ(tree(), before);
    // A vault folder made for a copy that failed is removed again.
    EXPECT_ERROR(call("vault_import_file", {{"vault", dir / "made/vault"}, {"src", outside + "/folder.d"}}),
                 "copy failed: the source path is neither a regular file nor a symlink to a regular file");
    EXPECT_EQ(tree(), before);
}

// Copy numbers run from 2 to 998, so with every one taken the import fails.
TEST_F(ImportFile, AllNumbersTaken) {
    put("x.pdf");
    for (int n = 2; n <= 998; ++n) put("x " + std::to_string(n) + ".pdf");
    EXPECT_ERROR(call("vault_import_file", {{"vault", vault}, {"src", source("x.pdf")}}),
                 "too many copies of that file");
}
