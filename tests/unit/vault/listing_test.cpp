/*
 * Tests the vault listing. list_vault_entries walks a vault folder and returns a VaultListing:
 * files with path, title, modified milliseconds, size and ignored flag, plus the places it could
 * not read and whether the root itself was readable. listing_json turns that listing into the
 * exact text the client receives. The tests cover which names are filtered out, how links and
 * pipes are treated, ordering by time, where the listing's memory lives and which rule files
 * count. They also run the vault_list command through the dispatcher, cancel its job, and check
 * the helpers is_note_file and to_vault_relative.
 */
#include <gtest/gtest.h>

#include <dirent.h>
#include <malloc.h>
#include <sys/stat.h>

#include <map>
#include <set>

#include "tests/support/call_helpers.hpp"
#include "tests/support/scratch_folder.hpp"
#include "tests/support/unprivileged.hpp"
#include "vault/commands.hpp"
#include "vault/listing.hpp"

using namespace norvel;
using norvel::test::ScratchFolder;

namespace {

// Records a failed listing as a test failure and returns an empty listing, so the caller's own
// checks fail instead of reading an absent value.
vault::VaultListing list(const std::string& vault) {
    auto r = vault::list_vault_entries(vault);
    EXPECT_TRUE(r.has_value()) << r.error();
    if (!r) return {};
    return std::move(*r);
}

// A set drops the listing's order, so tests that only care which files appear are not tied to the
// sort.
std::set<std::string> paths(const vault::VaultListing& l) {
    std::set<std::string> out;
    for (const auto& f : l.files) out.emplace(f.path);
    return out;
}

// Linear search that answers null when the path is absent, which is why callers assert non-null
// before dereferencing.
const vault::NoteEntry* find(const vault::VaultListing& l, std::string_view path) {
    for (const auto& f : l.files)
        if (f.path == path) return &f;
    return nullptr;
}

}  // namespace

// The path turns a backslash into "/" while the title keeps the name as stored. Modified is
// seconds times 1000 plus whole milliseconds: 123456789 ns adds 123, and 999999 ns adds 0. The
// entries appear newest first.
TEST(Listing, ExactJson) {
    ScratchFolder v;
    v.write("n\"q\\b.md", "12345");
    v.set_mtime("n\"q\\b.md", 1700000000, 123456789);
    v.write("sub/t\tab.txt", "");
    v.set_mtime("sub/t\tab.txt", 1600000000, 999999);
    // A well-formed UTF-8 name passes into the JSON unescaped.
    v.write("\xC3\xA9t\xC3\xA9.md", "x");
    v.set_mtime("\xC3\xA9t\xC3\xA9.md", 1500000000);
    EXPECT_EQ(vault::listing_json(list(v.str())),
              "{\"files\":["
              "{\"path\":\"n\\\"q/"
              "b.md\",\"title\":\"n\\\"q\\\\b.md\",\"modified\":1700000000123,\"size\":5,\"ignored\":false},"
              "{\"path\":\"sub/"
              "t\\tab.txt\",\"title\":\"t\\tab.txt\",\"modified\":1600000000000,\"size\":0,\"ignored\":false},"
              "{\"path\":\"\xC3\xA9t\xC3\xA9.md\",\"title\":\"\xC3\xA9t\xC3\xA9.md\",\"modified\":1500000000000,"
              "\"size\":1,\"ignored\":false}"
              "],\"unreadable\":[],\"caseSensitive\":null,\"rootReadable\":true}");

    // An empty vault still yields all four keys, with empty arrays and rootReadable true.
    ScratchFolder empty;
    EXPECT_EQ(vault::listing_json(list(empty.str())),
              "{\"files\":[],\"unreadable\":[],\"caseSensitive\":null,\"rootReadable\":true}");
}

// Each error quotes the vault string exactly as received. An empty string and a string holding a
// NUL byte both count as not found, and the NUL and the bytes after it stay in the message.
TEST(Listing, VaultStringErrors) {
    ScratchFolder v;
    v.write("file.md");
    const struct {
        std::string vault, error;
    } cases[] = {
        {v.str() + "/missing", "vault not found: " + v.str() + "/missing"},
        {"", "vault not found: "},
        {v.str() + "/file.md", "vault is not a directory: " + v.str() + "/file.md"},
        {v.str() + std::string("\0/x", 3), "vault not found: " + v.str() + std::string("\0/x", 3)},
    };
    for (const auto& c : cases) {
        auto r = vault::list_vault_entries(c.vault);
        ASSERT_FALSE(r.has_value()) << c.vault;
        EXPECT_EQ(r.error(), c.error);
    }
}

// Below the vault, the expected set leaves out names starting with a dot, anything named
// node_modules (a folder, or the file sub/node_modules), the lowercase ".ntmp" suffix and
// everything beneath a folder with that suffix, and names that are not valid UTF-8, together with
// what lies under them. The matches are case-sensitive, so Node_modules and memo.NTMP stay in.
TEST(Listing, NameFilterBelowTheVaultOnly) {
    ScratchFolder outer;
    // The vault folder's own name is never filtered.
    for (const char* vault_name : {".hidden-vault", "node_modules"}) {
        auto v = outer.mkdir(vault_name);
        outer.write(std::string(vault_name) + "/note.md");
        outer.write(std::string(vault_name) + "/.git/HEAD");
        outer.write(std::string(vault_name) + "/.norvel4/root.json");
        outer.write(std::string(vault_name) + "/.hidden/in.md");
        outer.write(std::string(vault_name) + "/.dotfile.md");
        outer.write(std::string(vault_name) + "/.gitignore", "# nothing\n");
        outer.write(std::string(vault_name) + "/node_modules/pkg/index.js");
        outer.write(std::string(vault_name) + "/sub/node_modules");
        outer.write(std::string(vault_name) + "/Node_modules/x.js");
        outer.write(std::string(vault_name) + "/memo.md.ntmp");
        outer.write(std::string(vault_name) + "/memo.NTMP");
        outer.write(std::string(vault_name) + "/old.ntmp/inside.md");
        outer.write(std::string(vault_name) +
                    "/bad\xFF"
                    "name.md");
        outer.write(std::string(vault_name) +
                    "/bad\xFF"
                    "dir/inside.md");
        outer.write(std::string(vault_name) + "/photo.png");
        outer.write(std::string(vault_name) + "/notes/plan.md");
        auto l = list(v.string());
        EXPECT_EQ(paths(l),
                  (std::set<std::string>{"note.md", "Node_modules/x.js", "memo.NTMP", "photo.png", "notes/plan.md"}))
            << vault_name;
        ASSERT_NE(find(l, "notes/plan.md"), nullptr);
        EXPECT_EQ(find(l, "notes/plan.md")->title, "plan.md");
        EXPECT_EQ(find(l, "photo.png")->title, "photo.png");
        // Names skipped by the filter are not reported as unreadable either.
        EXPECT_TRUE(l.unreadable.empty());
    }
}

// File links, folder links, dangling links and a FIFO are all left out. The expected set holds
// only the regular files in real folders.
TEST(Listing, SymbolicLinksAreNeitherListedNorEntered) {
    ScratchFolder v;
    v.write("real/a.md");
    v.write("b.md");
    std::filesystem::create_symlink(v / "b.md", v / "link.md");
    std::filesystem::create_directory_symlink(v / "real", v / "linked-dir");
    std::filesystem::create_symlink(v / "nowhere", v / "dangling.md");
    ::mkfifo((v / "pipe.md").c_str(), 0644);
    EXPECT_EQ(paths(list(v.str())), (std::set<std::string>{"real/a.md", "b.md"}));

    ScratchFolder outer;
    // A link used as the vault path itself is followed, and so is a trailing slash.
    std::filesystem::create_directory_symlink(v.path(), outer / "vault-link");
    EXPECT_EQ(paths(list((outer / "vault-link").string())), (std::set<std::string>{"real/a.md", "b.md"}));
    EXPECT_EQ(paths(list(v.str() + "/")), (std::set<std::string>{"real/a.md", "b.md"}));
}

// new.md gets 2000000000 s plus 1000000 ns, which is 2000000000001 ms. a\b.md carries the time it
// was written, so it sorts second. The two zero times fill the last two places.
TEST(Listing, BackslashNamesAndTimes) {
    ScratchFolder v;
    v.write("a\\b.md", "x");
    v.write("old.md");
    v.set_mtime("old.md", -86400, 500000000);
    v.write("new.md");
    v.set_mtime("new.md", 2000000000, 1000000);
    v.write("epoch.md");
    // 999999 ns is under one millisecond, so it floors to 0.
    v.set_mtime("epoch.md", 0, 999999);
    auto l = list(v.str());
    ASSERT_EQ(l.files.size(), 4u);
    EXPECT_EQ(l.files[0].path, "new.md");
    EXPECT_EQ(l.files[0].modified, 2000000000001u);
    const auto* b = find(l, "a/b.md");
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->title, "a\\b.md");
    // Before 1970 is 0 and sorts after every later time; 0.999 ms after the epoch is 0 as well.
    EXPECT_EQ(find(l, "old.md")->modified, 0u);
    EXPECT_EQ(find(l, "epoch.md")->modified, 0u);
    EXPECT_EQ(l.files[3].modified, 0u);
    EXPECT_EQ(l.files[2].modified, 0u);
}

// Because 7919 and 97 are coprime, the forty indices give forty distinct names (i=1 gives n62.md).
// With one shared time, the listing must keep the order readdir returns, skipping dot entries.
TEST(Listing, EqualTimesKeepTheFileSystemOrder) {
    ScratchFolder v;
    for (int i = 0; i < 40; ++i) {
        std::string name = "n" + std::to_string(i * 7919 % 97) + ".md";
        v.write(name);
        v.set_mtime(name, 1700000000);
    }
    std::vector<std::string> fs_order;
    DIR* d = ::opendir(v.str().c_str());
    while (auto* e = ::readdir(d))
        if (e->d_name[0] != '.') fs_order.push_back(e->d_name);
    ::closedir(d);
    std::vector<std::string> listed;
    for (const auto& f : list(v.str()).files) listed.emplace_back(f.path);
    EXPECT_EQ(listed, fs_order);
}

// A build under AddressSanitizer has the sanitizer's allocator in place of glibc's, which is what
// this looks at.
#if !defined(__SANITIZE_ADDRESS__)
TEST(Listing, TheEntriesLiveInTheListingsOwnMemory) {
    // A folder with a long name holds 5000 files, enough that keeping every entry in ordinary heap
    // strings would show up in malloc's counters.
    ScratchFolder v;
    const std::string folder = "a-folder-with-a-name-long-enough-to-leave-the-string";
    v.mkdir(folder);
    for (int i = 0; i < 5000; ++i) v.write(folder + "/note-with-a-longer-name-" + std::to_string(i) + ".md");
    // Signed: what earlier work in this process left may be freed meanwhile, leaving less in use.
    const auto in_use_before = static_cast<long long>(::mallinfo2().uordblks);
    vault::VaultListing l = list(v.str());
    const long long in_use = static_cast<long long>(::mallinfo2().uordblks) - in_use_before;
    ASSERT_EQ(l.files.size(), 5000u);
    // Estimates the listing's size: the NoteEntry objects plus the characters of every path and
    // title. The allocator may grow by under an eighth of that, while the listing's own mapping
    // must cover all of it.
    std::size_t entries = l.files.size() * sizeof(vault::NoteEntry);
    for (const auto& f : l.files) entries += f.path.size() + f.title.size();
    // What the allocator hands out while the listing lives is a small part of its entries: they
    // are in the listing's arena, which unmaps them whole when the listing goes.
    EXPECT_LT(in_use, static_cast<long long>(entries / 8)) << "entries of " << entries << " bytes";
    EXPECT_GE(l.memory->mapped_bytes(), entries);
}
#endif

// Folders with mode 0 are reported by relative path and not entered. .hidden is filtered, so it is
// not reported. In a 0644 folder the names can be read but not reached, so each entry is reported
// on its own. The expected list is in byte order, which puts "B/x" before "a/locked".
TEST(Listing, UnreadablePlaces) {
    NORVEL_UNPRIVILEGED_BODY();
    ScratchFolder v;
    v.write("a/locked/secret.md");
    v.write("a/beside.md");
    v.write("B/x/deep.md");
    v.write("B/open.md");
    v.write("noexec/f.md");
    v.write("noexec/sub/g.md");
    v.write(".hidden/h.md");
    ::chmod((v / "a/locked").c_str(), 0);
    ::chmod((v / "B/x").c_str(), 0);
    ::chmod((v / ".hidden").c_str(), 0);
    ::chmod((v / "noexec").c_str(), 0644);  // its names can be read, its entries not reached
    auto l = list(v.str());
    EXPECT_EQ(l.unreadable, (std::vector<std::string>{"B/x", "a/locked", "noexec/f.md", "noexec/sub"}));
    EXPECT_TRUE(l.root_readable);
    EXPECT_EQ(paths(l), (std::set<std::string>{"a/beside.md", "B/open.md"}));

    ::chmod(v.path().c_str(), 0311);  // searchable, not readable
    auto root = list(v.str());
    ::chmod(v.path().c_str(), 0755);
    EXPECT_EQ(vault::listing_json(root),
              "{\"files\":[],\"unreadable\":[\"\"],\"caseSensitive\":null,\"rootReadable\":false}");
}

// Only ".gitignore" files in the vault folder and below it count: not one in the folder around the
// vault, nor ".ignore", nor a repository's own exclude file, even when the vault is a repository.
TEST(Listing, RuleFilesThatDoNotCount) {
    // If the outer *.md rule, .ignore, sub/.ignore's "*" or the exclude file were honoured, they
    // would flag a.md, b.txt, sub/e.md and c.png. Only the vault's *.log applies. Ignored files
    // are still listed, with the flag set.
    ScratchFolder outer;
    outer.write(".gitignore", "*.md\n");
    auto v = outer.mkdir("vault").string();
    outer.write("vault/.ignore", "*.txt\n");
    outer.write("vault/.git/info/exclude", "*.png\n");
    outer.write("vault/.git/HEAD", "ref: refs/heads/main\n");
    outer.write("vault/sub/.ignore", "*\n");
    outer.write("vault/.gitignore", "*.log\n");
    for (const char* f : {"a.md", "b.txt", "c.png", "d.log", "sub/e.md"}) outer.write(std::string("vault/") + f);
    std::map<std::string, bool> ignored;
    for (const auto& f : list(v).files) ignored[std::string(f.path)] = f.ignored;
    EXPECT_EQ(ignored, (std::map<std::string, bool>{
                           {"a.md", false}, {"b.txt", false}, {"c.png", false}, {"d.log", true}, {"sub/e.md", false}}));
}

// A folder the rules exclude that cannot be opened is still only that one folder: the files
// met after it, in its own folder and in the folders after it, keep their own verdict.
TEST(Listing, AnExcludedFolderThatCannotBeOpened) {
    // Both locked folders match "locked/" and cannot be opened, yet each is still reported as
    // unreadable. The .log files in the same folder and in the next folder are still marked
    // ignored, and the notes are not.
    NORVEL_UNPRIVILEGED_BODY();
    ScratchFolder v;
    v.write(".gitignore", "locked/\n*.log\n");
    for (const char* folder : {"p", "q"}) {
        v.write(std::string(folder) + "/locked/secret.md");
        v.write(std::string(folder) + "/note.md");
        v.write(std::string(folder) + "/run.log");
        ::chmod((v / (std::string(folder) + "/locked")).c_str(), 0);
    }
    v.write("top.md");
    auto l = list(v.str());
    EXPECT_EQ(l.unreadable, (std::vector<std::string>{"p/locked", "q/locked"}));
    EXPECT_TRUE(l.root_readable);
    EXPECT_EQ(paths(l), (std::set<std::string>{"p/note.md", "p/run.log", "q/note.md", "q/run.log", "top.md"}));
    for (const auto& f : l.files) EXPECT_EQ(f.ignored, f.path.ends_with(".log")) << f.path;
}

// Through the dispatcher, 1000 s becomes 1000000 ms. A missing vault answers with the error kind
// and the same text list_vault_entries gives. A missing key gives the argument-parsing text.
TEST(Listing, ThroughTheDispatcher) {
    ScratchFolder v;
    v.write("a.md", "abc");
    v.set_mtime("a.md", 1000, 0);
    test::FakeApp app;
    auto ok = test::invoke(app, "vault_list", {{"vault", v.str()}});
    ASSERT_TRUE(ok.ok()) << ok.answer.text;
    EXPECT_EQ(ok.answer.text,
              "{\"files\":[{\"path\":\"a.md\",\"title\":\"a.md\",\"modified\":1000000,\"size\":3,\"ignored\":false}],"
              "\"unreadable\":[],\"caseSensitive\":null,\"rootReadable\":true}");

    auto missing = test::invoke(app, "vault_list", {{"vault", v.str() + "/nope"}});
    EXPECT_EQ(missing.answer.kind, host::Answer::Kind::error);
    EXPECT_EQ(missing.answer.text, "vault not found: " + v.str() + "/nope");

    auto no_arg = test::invoke(app, "vault_list", {{"other", 1}});
    EXPECT_EQ(no_arg.answer.kind, host::Answer::Kind::error);
    EXPECT_EQ(no_arg.answer.text,
              "invalid args `vault` for command `vault_list`: command vault_list missing required key vault");
}

// The runtime is stopped before the call, so the list job fails. The answer is the "list task
// failed: " prefix followed by the runtime's cancelled text.
TEST(Listing, CancelledJob) {
    ScratchFolder v;
    test::FakeApp app;
    app.runtime().stop();
    host::Call call;
    call.name = "vault_list";
    call.payload = host::Payload{nlohmann::json{{"vault", v.str()}}};
    call.app = &app;
    auto answer = vault::vault_list(call);
    EXPECT_EQ(answer.kind, host::Answer::Kind::error);
    EXPECT_EQ(answer.text, std::string("list task failed: ") + host::Runtime::cancelled);
}

// Per this table, a trailing slash or trailing "." still passes as a note file. A trailing "..",
// "/", the empty string, a hidden name, the lowercase .ntmp suffix and an ill-formed byte do not.
TEST(Listing, NoteFileTestAndRelativePaths) {
    const struct {
        const char* path;
        bool note;
    } names[] = {
        {"a/plan.md", true}, {"photo.png", true},   {"a/.hidden.md", false}, {"memo.md.ntmp", false},
        {"memo.NTMP", true}, {"a/b/", true},        {"a/..", false},         {"/", false},
        {"", false},         {"bad\xFF.md", false}, {"x/.", true},
    };
    for (const auto& n : names) EXPECT_EQ(vault::is_note_file(n.path), n.note) << n.path;

    // Answers the path below the folder with "/" separators and empty for the folder itself, for
    // any place outside it (including "/vault" against "/v") and for no path. A backslash becomes
    // "/", a bad byte becomes U+FFFD, and "." and doubled slashes drop out.
    const struct {
        const char* folder;
        std::optional<const char*> path;
        const char* rel;
    } rels[] = {
        {"/v", "/v/a/b.md", "a/b.md"},
        {"/v/", "/v/a", "a"},
        {"/v", "/v", ""},
        {"/v", "/vault/a", ""},
        {"/v", "/w/a", ""},
        {"/v", std::nullopt, ""},
        {"/v", "/v/a\\b", "a/b"},
        {"/v", "/v/x\xFFy", "x\xEF\xBF\xBDy"},
        {"/v//", "/v/./a//b", "a/b"},
    };
    for (const auto& r : rels) {
        std::optional<std::filesystem::path> p;
        if (r.path) p = *r.path;
        EXPECT_EQ(vault::to_vault_relative(r.folder, p), r.rel) << r.folder << " " << (r.path ? *r.path : "none");
    }
}
