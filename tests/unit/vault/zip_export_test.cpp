#include <gtest/gtest.h>

#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "archive_oracle.hpp"
#include "platform/zip_writer.hpp"
#include "tests/support/unprivileged.hpp"
#include "tests/unit/vault/vault_fixture.hpp"
#include "vault/zip_export.hpp"

using namespace norvel;
using namespace norvel::test;

namespace {

class ZipExport : public VaultTest {
protected:
    ZipExport() : cache(dir / "cache/app") { app.cache = cache; }

    // Exports `folder` and gives the archive path the command answered.
    std::string export_ok(const std::string& folder) {
        auto r = call("vault_export_zip", {{"vault", folder}});
        EXPECT_TRUE(r.ok()) << describe(r);
        if (!r.ok()) return {};
        return nlohmann::json::parse(r.answer.text).get<std::string>();
    }

    std::set<std::string> cache_files() const {
        std::set<std::string> names;
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(cache, ec)) names.insert(e.path().filename().string());
        return names;
    }

    std::string cache;
};

// The files `find` meets, in its order (the file system's, depth first), hidden names pruned:
// the order the archive must keep.
std::vector<std::string> find_order(const std::string& root) {
    auto r = run_shell(
        "cd " + shell_quote(root) +
        " && find . -mindepth 1 -name '.*' -prune -o \\( -type f -o -xtype f \\) ! -name '*.ntmp' -print");
    std::vector<std::string> out;
    for (std::size_t begin = 0, end; (end = r.out.find('\n', begin)) != std::string::npos; begin = end + 1)
        out.push_back(r.out.substr(begin + 2, end - begin - 2));
    return out;
}

// For archives too large for read_archive's every field: "{entries} {distinct names} {zip64}",
// after zipfile has read every entry (which checks its CRC), `check` (Python, over `name` and
// `data`) holding for each.
std::string large_archive_summary(const std::string& archive, const std::string& check = "True") {
    auto r = run_shell("python3 -c " + shell_quote(R"PY(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as z:
    names = z.namelist()
    for name in names:
        data = z.read(name)
        assert )PY" + check + R"PY(, name
raw = open(sys.argv[1], 'rb').read()
print(len(names), len(set(names)), b'PK\x06\x06' in raw and b'PK\x06\x07' in raw)
)PY") + " " + shell_quote(archive) +
                       " 2>&1");
    return r.status == 0 ? r.out : "zipfile failed: " + r.out.substr(0, 2000);
}

// Text that deflates like notes do: words drawn from a small vocabulary, in lines.
std::string varied_text(std::size_t size, unsigned seed) {
    static const char* words[] = {"note",   "vault", "the",   "of", "a", "markdown", "folder",  "search", "zip",
                                  "export", "line",  "piece", "#",  "-", "1980",     "deflate", "and",    "to"};
    std::mt19937 random(seed);
    std::string out;
    out.reserve(size + 16);
    while (out.size() < size) {
        out += words[random() % std::size(words)];
        out += random() % 12 == 0 ? '\n' : ' ';
    }
    out.resize(size);
    return out;
}

}  // namespace

TEST_F(ZipExport, ArchiveHoldsEveryVisibleFileWithFixedFieldsInWalkOrder) {
    const std::string notes = dir / "Notes";
    std::map<std::string, std::string> want = {
        {"a.md", "# A\n\nfirst note\n"},
        {"empty.md", ""},
        {"sub/b.md", std::string(20000, 'b') + "tail"},
        {"sub/deeper/c.txt", std::string("bin\0ary\xff\xfe", 10)},
        {"node_modules/pkg/index.js", "module.exports = 1;\n"},
        {"caf\xc3\xa9 \xe2\x9c\x93.md", "unicode name"},
    };
    // Enough files that several threads share the work and the order still has to hold.
    for (int i = 0; i < 300; ++i)
        want["many/n" + std::to_string(i) + ".md"] = std::string(i * 37, 'x') + std::to_string(i);
    // Large files are deflated in pieces as they are read; they must still land in their place.
    for (int i = 0; i < 3; ++i) want["many/large" + std::to_string(i) + ".txt"] = std::string((5 << 20) + i, 'a' + i);
    want["many/large-notes.md"] = varied_text((9 << 20) + 77, 1);
    for (const auto& [path, content] : want) write_file(notes + "/" + path, content);
    // Left out: hidden names (and all inside hidden folders), temporary files, empty folders,
    // links to folders, special files.
    for (const char* hidden : {".hidden.md", ".git/config", "sub/.obsidian/inside.md", "draft.md.ntmp"})
        write_file(notes + "/" + hidden, "hidden");
    std::filesystem::create_directories(notes + "/empty-folder");
    std::filesystem::create_symlink(notes + "/sub", notes + "/sub-link");
    ASSERT_EQ(::mkfifo((notes + "/pipe.md").c_str(), 0644), 0);
    // A link to a file inside the vault goes in under the link's name, with the target's content.
    std::filesystem::create_symlink("sub/deeper/c.txt", notes + "/linked.md");
    want["linked.md"] = want["sub/deeper/c.txt"];
    // Permissions and times of the files do not reach the archive.
    ::chmod((notes + "/a.md").c_str(), 0755);
    set_mtime(notes + "/empty.md", 2000000000);

    const std::string archive = export_ok(notes);
    EXPECT_EQ(archive, cache + "/Notes notes.zip");

    auto read = read_archive(archive);
    ASSERT_TRUE(read) << "zipfile could not read the archive";
    EXPECT_TRUE((*read)["bad"].is_null());
    EXPECT_FALSE((*read)["zip64"].get<bool>());
    EXPECT_EQ((*read)["local_differs"], nlohmann::json::array());
    std::vector<std::string> names;
    for (const auto& e : (*read)["entries"]) {
        const std::string name = e["name"];
        names.push_back(name);
        SCOPED_TRACE(name);
        EXPECT_EQ(e["date_time"], nlohmann::json({1980, 1, 1, 0, 0, 0}));
        EXPECT_EQ(e["mode"], 0100644);
        EXPECT_EQ(e["system"], 3);  // Unix
        EXPECT_EQ(e["method"], 8);  // deflate
        EXPECT_EQ(e["flags"].get<int>() & 0x0800, 0x0800);
        EXPECT_EQ(e["extra"], "");
        ASSERT_TRUE(want.contains(name));
        EXPECT_EQ(e["content_hex"], hex(want[name]));
    }
    EXPECT_EQ(names, find_order(notes));
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), want.size());

    // Info-ZIP agrees: every entry tests fine and reads as -rw-r--r--, deflated, 1980-01-01.
    auto tested = run_shell("unzip -t -qq " + shell_quote(archive) + " 2>&1");
    EXPECT_EQ(tested.status, 0) << tested.out;
    auto listed = run_shell("zipinfo " + shell_quote(archive) + " 'sub/b.md' 2>&1");
    EXPECT_NE(listed.out.find("-rw-r--r--"), std::string::npos) << listed.out;
    EXPECT_NE(listed.out.find("defN 80-Jan-01 00:00 sub/b.md"), std::string::npos) << listed.out;

    // A second export of unchanged files is the same archive, byte for byte.
    const auto first = read_file(archive);
    EXPECT_EQ(export_ok(notes), archive);
    EXPECT_EQ(read_file(archive), first);
}

TEST_F(ZipExport, NothingVisibleAnswersNoNotesAndLeavesNoArchive) {
    struct Case {
        const char* vault;
        std::vector<std::string> files;
    };
    const std::vector<Case> cases = {
        {"only-hidden", {".a.md", ".git/HEAD", ".obsidian/x.md"}},
        {"only-temporary", {"a.md.ntmp", "sub/b.md.ntmp"}},
        {"empty-folders", {}},
        // The hidden-name rule holds for the vault folder itself.
        {".hidden-vault", {"a.md", "sub/b.md"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.vault);
        const std::string folder = dir / c.vault;
        std::filesystem::create_directories(folder + "/empty/inner");
        for (const auto& f : c.files) write_file(folder + "/" + f, "x");
        EXPECT_ERROR(call("vault_export_zip", {{"vault", folder}}), "no notes to export");
        EXPECT_EQ(cache_files(), std::set<std::string>{});
    }
}

TEST_F(ZipExport, ArchiveNamesAndEntryNames) {
    // A folder name that is not UTF-8 names the archive "Norvel4"; entry names below it are
    // relative, so they do not carry it.
    const std::string latin = dir / "caf\xe9";
    write_file(latin + "/n.md", "n");
    EXPECT_EQ(export_ok(latin), cache + "/Norvel4 notes.zip");

    // A sub-folder whose name is not UTF-8 is entered; its entries carry U+FFFD. A trailing "/"
    // does not change the vault's name.
    write_file(vault + "/bad\xff/x.md", "x");
    EXPECT_EQ(export_ok(vault + "/"), cache + "/vault notes.zip");
    auto read = read_archive(cache + "/vault notes.zip");
    ASSERT_TRUE(read);
    EXPECT_EQ((*read)["entries"][0]["name"], "bad\xef\xbf\xbd/x.md");

    // A vault reached through a link is walked.
    std::filesystem::create_symlink(latin, dir / "Linked");
    EXPECT_EQ(export_ok(dir / "Linked"), cache + "/Linked notes.zip");
}

TEST_F(ZipExport, BackslashNameCollidingWithAFolderPathStopsTheExport) {
    put("a\\b.md", "backslash");
    const std::string archive = export_ok(vault);
    const auto last_good = read_file(archive);
    put("a/b.md", "folder");
    EXPECT_ERROR(call("vault_export_zip", {{"vault", vault}}), "zip failed: duplicate entry name: a/b.md");
    // The last good archive stays as it was, and nothing half written beside it.
    EXPECT_EQ(cache_files(), std::set<std::string>{"vault notes.zip"});
    EXPECT_EQ(read_file(archive), last_good);
}

TEST_F(ZipExport, OnlyTheVaultIsExported) {
    put("kept.md", "kept");
    put("sub/inner.md", "inner");
    // Links that lead out of the vault, as a key or the program's environment would be reached.
    write_file(outside + "/id_rsa", "secret key");
    std::filesystem::create_symlink("../outside/id_rsa", in_vault("key.md"));
    std::filesystem::create_symlink(outside + "/id_rsa", in_vault("absolute.md"));
    std::filesystem::create_symlink("/proc/self/environ", in_vault("environ.md"));
    std::filesystem::create_symlink("../../outside/id_rsa", in_vault("sub/up.md"));
    // Links that stay inside count by what they point to, an absolute one and one through a
    // further link included.
    std::filesystem::create_symlink("sub/inner.md", in_vault("inside.md"));
    std::filesystem::create_symlink(in_vault("kept.md"), in_vault("inside-absolute.md"));
    std::filesystem::create_symlink("../inside.md", in_vault("sub/twice.md"));
    // Entry names that would lead an extractor out of its folder.
    for (const char* name : {"x\\..\\..\\tmp\\a.md", "\\rooted.md", "dot\\.\\b.md", "double\\\\c.md", "ends\\"})
        put(name, "traversal");

    auto read = read_archive(export_ok(vault));
    ASSERT_TRUE(read);
    std::map<std::string, std::string> got;
    for (const auto& e : (*read)["entries"]) got[e["name"]] = e["content_hex"];
    EXPECT_EQ(got, (std::map<std::string, std::string>{{"kept.md", hex("kept")},
                                                       {"sub/inner.md", hex("inner")},
                                                       {"inside.md", hex("inner")},
                                                       {"inside-absolute.md", hex("kept")},
                                                       {"sub/twice.md", hex("inner")}}));
}

TEST_F(ZipExport, SameNamedVaultsExportedAtOnceEachGetTheirOwnNotes) {
    // Two vaults named "Notes" in different places, with enough files that the exports overlap.
    const std::string first = dir / "one/Notes", second = dir / "two/Notes";
    for (int i = 0; i < 400; ++i) {
        write_file(first + "/first-" + std::to_string(i) + ".md", std::string(500, 'a') + std::to_string(i));
        write_file(second + "/second-" + std::to_string(i) + ".md", std::string(500, 'b') + std::to_string(i));
    }
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        // Each caller opens the answered path at once, as the share sheet would, and lists it.
        auto export_and_list = [&](const std::string& folder) {
            std::vector<std::string> names;
            auto archive = vault::export_vault_zip(folder, cache);
            if (!archive) return std::vector<std::string>{"error: " + archive.error()};
            platform::UniqueFd fd(::open(archive->c_str(), O_RDONLY | O_CLOEXEC));
            if (fd.get() < 0) return std::vector<std::string>{"cannot open the archive"};
            auto read = read_archive("/proc/" + std::to_string(::getpid()) + "/fd/" + std::to_string(fd.get()));
            if (!read) return std::vector<std::string>{"not a readable archive"};
            for (const auto& e : (*read)["entries"]) names.push_back(e["name"]);
            return names;
        };
        std::vector<std::string> from_first, from_second;
        {
            std::jthread a([&] { from_first = export_and_list(first); });
            std::jthread b([&] { from_second = export_and_list(second); });
        }
        ASSERT_EQ(from_first.size(), 400u) << from_first.front();
        ASSERT_EQ(from_second.size(), 400u) << from_second.front();
        EXPECT_TRUE(std::ranges::all_of(from_first, [](const auto& n) { return n.starts_with("first-"); }));
        EXPECT_TRUE(std::ranges::all_of(from_second, [](const auto& n) { return n.starts_with("second-"); }));
        EXPECT_EQ(cache_files(), std::set<std::string>{"Notes notes.zip"});
    }
}

// Past 65,535 entries the archive carries the zip64 end records; both readers take every entry.
TEST_F(ZipExport, SeventyThousandNotes) {
    const std::string notes = dir / "Many";
    for (int d = 0; d < 70; ++d) {
        const std::string folder = notes + "/d" + std::to_string(d);
        std::filesystem::create_directories(folder);
        for (int i = 0; i < 1000; ++i) {
            const std::string path = folder + "/n" + std::to_string(i) + ".md";
            platform::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
            ASSERT_GE(fd.get(), 0) << path;
            const std::string content = std::to_string(d * 1000 + i);
            ASSERT_TRUE(platform::write_all(fd.get(), content));
        }
    }
    const std::string archive = export_ok(notes);
    auto tested = run_shell("unzip -t -qq " + shell_quote(archive) + " 2>&1");
    EXPECT_EQ(tested.status, 0) << tested.out.substr(0, 2000);
    // Each note holds its number: d{D}/n{I}.md holds D * 1000 + I.
    EXPECT_EQ(
        large_archive_summary(
            archive, "data.decode() == str(int(name[1:name.index('/')]) * 1000 + int(name[name.index('/') + 2:-3]))"),
        "70000 70000 True\n");
}

TEST_F(ZipExport, AloneBackslashBecomesSlash) {
    put("x\\y.md", "only one");
    auto read = read_archive(export_ok(vault));
    ASSERT_TRUE(read);
    EXPECT_EQ((*read)["entries"][0]["name"], "x/y.md");
}

TEST_F(ZipExport, FailuresAnswerTheirTextAndWriteNothing) {
    put("note.md", "n");
    const std::string blocked_cache = dir / "blocked";
    write_file(blocked_cache, "a file where the cache folder should be");

    struct Case {
        std::string name;
        nlohmann::json args;
        std::optional<std::string> cache;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"missing vault",
         {{"vault", dir / "missing"}},
         cache,
         "vault is not a directory: " + (dir / "missing").string()},
        {"file vault", {{"vault", in_vault("note.md")}}, cache, "vault is not a directory: " + in_vault("note.md")},
        {"NUL in vault",
         {{"vault", vault + std::string("\0x", 2)}},
         cache,
         "vault is not a directory: " + vault + std::string("\0x", 2)},
        {"no cache folder", {{"vault", vault}}, std::nullopt, "no cache dir: no such folder"},
        {"cache is a file", {{"vault", vault}}, blocked_cache + "/app", "mkdir failed: Not a directory (os error 20)"},
        {"missing argument", nlohmann::json::object(), cache,
         "invalid args `vault` for command `vault_export_zip`: command vault_export_zip missing required key vault"},
    };
    const auto before = tree();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.cache) app.cache = *c.cache;
        else app.cache.reset();
        EXPECT_ERROR(call("vault_export_zip", c.args), c.error);
        EXPECT_EQ(tree(), before);
    }

    // The archive's name taken by a folder.
    app.cache = cache;
    std::filesystem::create_directories(cache + "/vault notes.zip");
    EXPECT_ERROR(call("vault_export_zip", {{"vault", vault}}), "create failed: Is a directory (os error 21)");
}

// A child that has ended: reaped (no process of its number runs), or left a zombie.
int ended_child(bool reap) {
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(0);
    siginfo_t info{};
    ::waitid(P_PID, pid, &info, WEXITED | (reap ? 0 : WNOWAIT));
    return pid;
}

// An export killed mid-way leaves its scratch file; the next export removes those of processes
// that no longer run, and no other.
TEST_F(ZipExport, AnExportRemovesTheScratchFilesOfProcessesThatNoLongerRun) {
    put("note.md", "n");
    const int dead = ended_child(true), zombie = ended_child(false);
    const pid_t live = ::fork();
    if (live == 0) {
        ::pause();
        ::_exit(0);
    }
    struct Reap {
        pid_t live, zombie;
        ~Reap() {
            ::kill(live, SIGKILL);
            ::waitpid(live, nullptr, 0);
            ::waitpid(zombie, nullptr, 0);
        }
    } reap{live, zombie};
    const long long day_ago = ::time(nullptr) - 86400;
    struct Case {
        std::string name;
        std::optional<long long> mtime;  // the file's last change, when not now
        bool locked;                     // held by an export of this process
        bool stays;
    };
    const auto scratch = [](int pid, int n) { return fmt::format(".export-{}-{}.zip.tmp", pid, n); };
    const std::vector<Case> cases = {
        {scratch(dead, 0), {}, false, false},
        {scratch(zombie, 0), {}, false, false},
        {scratch(live, 0), {}, false, true},
        // Another export of this process, still at work.
        {scratch(::getpid(), 999999), {}, false, true},
        // Older than the process that has its number now: left by an earlier one, before a restart.
        {scratch(live, 1), day_ago, false, false},
        {scratch(::getpid(), 999998), day_ago, false, false},
        // An export that holds its file keeps it, whatever the clock said meanwhile.
        {scratch(::getpid(), 999997), day_ago, true, true},
        // Not scratch files.
        {fmt::format(".export-{}-0.zip", dead), {}, false, true},
        {".export-x-0.zip.tmp", {}, false, true},
        {".export-0-0.zip.tmp", {}, false, true},
        {fmt::format(".export-{}-.zip.tmp", dead), {}, false, true},
        {"Other notes.zip", day_ago, false, true},
    };
    std::vector<platform::UniqueFd> held;
    std::set<std::string> staying{"vault notes.zip"};
    for (const auto& c : cases) {
        write_file(cache + "/" + c.name, "partial archive");
        if (c.mtime) set_mtime(cache + "/" + c.name, *c.mtime);
        if (c.locked) {
            held.emplace_back(::open((cache + "/" + c.name).c_str(), O_RDONLY | O_CLOEXEC));
            ASSERT_EQ(::flock(held.back().get(), LOCK_EX), 0);
        }
        if (c.stays) staying.insert(c.name);
    }

    EXPECT_EQ(export_ok(vault), cache + "/vault notes.zip");
    EXPECT_EQ(cache_files(), staying);
}

TEST_F(ZipExport, CacheFolderInsideTheVaultDoesNotPackTheArchiveIntoItself) {
    put("a.md", "a");
    app.cache = in_vault("exports");
    auto read = read_archive(export_ok(vault));
    ASSERT_TRUE(read);
    ASSERT_EQ((*read)["entries"].size(), 1u);
    EXPECT_EQ((*read)["entries"][0]["name"], "a.md");
}

TEST(ZipExportUnreadable, UnreadableFilesAndFoldersArePassedOver) {
    NORVEL_UNPRIVILEGED_BODY();
    ScratchFolder dir;
    const std::string vault = dir / "v";
    write_file(vault + "/ok.md", "ok");
    write_file(vault + "/locked.md", "locked");
    write_file(vault + "/closed/x.md", "x");
    ::chmod((vault + "/locked.md").c_str(), 0);
    ::chmod((vault + "/closed").c_str(), 0);
    auto archive = vault::export_vault_zip(vault, dir / "cache");
    ASSERT_TRUE(archive) << archive.error();
    auto read = read_archive(*archive);
    ASSERT_TRUE(read);
    ASSERT_EQ((*read)["entries"].size(), 1u);
    EXPECT_EQ((*read)["entries"][0]["name"], "ok.md");

    // A vault folder that exists but cannot be read has nothing to export.
    ::chmod(vault.c_str(), 0);
    EXPECT_EQ(vault::export_vault_zip(vault, dir / "cache"), std::unexpected(std::string("no notes to export")));
    ::chmod(vault.c_str(), 0755);
    ::chmod((vault + "/closed").c_str(), 0755);
}

// With no thread to be had (the user's process limit), the export deflates on its own thread:
// the same archive, and the program goes on.
TEST(ZipExportThreads, ExportsWhenNoThreadCanStart) {
    NORVEL_UNPRIVILEGED_BODY();
    ScratchFolder dir;
    const std::string vault = dir / "v";
    for (int i = 0; i < 200; ++i)
        write_file(vault + "/d" + std::to_string(i % 5) + "/n" + std::to_string(i) + ".md",
                   "note " + std::to_string(i));
    // A large file, whose pieces this thread then deflates alone.
    write_file(vault + "/d2/large.md", varied_text(6 << 20, 2));
    auto with_threads = vault::export_vault_zip(vault, dir / "cache");
    ASSERT_TRUE(with_threads) << with_threads.error();
    auto expected = read_file(*with_threads);

    std::expected<std::string, std::string> alone;
    {
        test::NoNewThreads limit;
        ASSERT_TRUE(limit.ok());
        ASSERT_THROW(std::thread([] {}).join(), std::system_error) << "the limit does not stop new threads here";
        alone = vault::export_vault_zip(vault, dir / "cache2");
    }
    ASSERT_TRUE(alone) << alone.error();
    EXPECT_EQ(read_file(*alone), expected);
}

TEST(ZipWriter, Zip64EndRecordsOnlyPastTheClassicCountAndRefusals) {
    platform::Deflater deflater(6);
    const auto small = deflater.deflate("x");
    for (std::size_t count : {platform::ZIP_MAX_ENTRIES, platform::ZIP_MAX_ENTRIES + 1}) {
        SCOPED_TRACE(count);
        ScratchFolder dir;
        platform::UniqueFd fd(::open((dir / "t.zip").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
        ASSERT_GE(fd.get(), 0);
        platform::ZipWriter writer(std::move(fd));
        platform::DeflatedData huge;
        huge.size = platform::ZIP_FIELD_LIMIT;
        EXPECT_FALSE(writer.start_entry("huge", huge));
        for (std::size_t i = 0; i < count; ++i) {
            std::string name = std::to_string(i);
            ASSERT_TRUE(writer.start_entry(name, small)) << name;
            ASSERT_TRUE(writer.write_entry(small));
            if (i == 0) {
                EXPECT_EQ(writer.start_entry(name, small), std::unexpected(std::string("duplicate entry name: 0")));
            }
        }
        ASSERT_TRUE(writer.finish());
        EXPECT_EQ(large_archive_summary(dir / "t.zip", "data == b'x'"),
                  fmt::format("{} {} {}\n", count, count, count > platform::ZIP_MAX_ENTRIES ? "True" : "False"));
        auto tested = run_shell("unzip -t -qq " + shell_quote(dir / "t.zip") + " 2>&1");
        EXPECT_EQ(tested.status, 0) << tested.out.substr(0, 2000);
    }
}

TEST(ZipWriter, WriteFailuresCarryTheSystemText) {
    platform::UniqueFd full(::open("/dev/full", O_WRONLY | O_CLOEXEC));
    if (full.get() < 0) GTEST_SKIP() << "no /dev/full";
    platform::ZipWriter writer(std::move(full));
    platform::Deflater deflater(6);
    // Small entries wait in the writer's buffer; the archive's end must reach the file.
    const auto small = deflater.deflate("x");
    ASSERT_TRUE(writer.start_entry("small", small));
    ASSERT_TRUE(writer.write_entry(small));
    EXPECT_EQ(writer.finish(), std::unexpected(std::string("No space left on device (os error 28)")));

    platform::ZipWriter big_writer(platform::UniqueFd(::open("/dev/full", O_WRONLY | O_CLOEXEC)));
    std::string noise(4 << 20, '\0');
    std::mt19937 random(7);
    for (char& c : noise) c = static_cast<char>(random());  // does not deflate below the buffer's size
    const auto big = deflater.deflate(noise);
    ASSERT_TRUE(big_writer.start_entry("big", big));
    auto wrote = big_writer.write_entry(big);
    ASSERT_FALSE(wrote);
    EXPECT_EQ(wrote.error().text(), "No space left on device (os error 28)");
}

// A file that grows or shrinks while the export reads it gives an entry of what was read, in an
// archive that reads back whole. The file changes once the export has read its first piece: it
// grows by more than it held, or shrinks to half of what has been read.
TEST_F(ZipExport, FileChangingWhileReadGivesAnEntryOfWhatWasRead) {
    const std::string original = varied_text(6 << 20, 5);
    const std::string appended = varied_text(8 << 20, 6);
    for (const bool grows : {true, false}) {
        SCOPED_TRACE(grows ? "grows" : "shrinks");
        write_file(in_vault("big.md"), original);
        put("small.md", "small");
        std::uint64_t read_at_change = 0;
        vault::after_large_file_piece = [&](std::string_view entry, std::uint64_t bytes_read) {
            if (entry != "big.md" || read_at_change != 0) return;
            read_at_change = bytes_read;
            platform::UniqueFd fd(::open(in_vault("big.md").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
            if (grows) {
                EXPECT_TRUE(platform::write_all(fd.get(), appended));
            } else {
                EXPECT_EQ(::ftruncate(fd.get(), static_cast<off_t>(bytes_read / 2)), 0);
            }
        };
        const std::string archive = export_ok(vault);
        vault::after_large_file_piece = nullptr;
        // The change fell inside the read.
        ASSERT_GT(read_at_change, 0u);
        ASSERT_LT(read_at_change, original.size());

        auto read = read_archive(archive);
        ASSERT_TRUE(read) << "zipfile could not read the archive";
        EXPECT_TRUE((*read)["bad"].is_null());
        EXPECT_EQ((*read)["local_differs"], nlohmann::json::array());
        std::map<std::string, std::string> got;
        for (const auto& e : (*read)["entries"]) got[e["name"]] = e["content_hex"];
        ASSERT_EQ(got.size(), 2u);
        EXPECT_EQ(got["small.md"], hex("small"));
        // What was read: the whole file as it is now when it grew; when it shrank, what had been
        // read before, which the file no longer holds, and nothing after.
        const std::string want = grows ? original + appended : original.substr(0, read_at_change);
        EXPECT_TRUE(got["big.md"] == hex(want)) << got["big.md"].size() / 2 << " bytes against " << want.size();
        auto tested = run_shell("unzip -t -qq " + shell_quote(archive) + " 2>&1");
        EXPECT_EQ(tested.status, 0) << tested.out;
    }
}

// Entries written in pieces: whatever the pieces, readers get the data back and the local header
// carries the CRC-32 and sizes the central directory has; an entry taken back leaves no trace.
TEST(ZipWriter, StreamedEntriesReadBackAsWritten) {
    struct Case {
        std::string name;
        std::string data;
        std::size_t piece;
    };
    const std::vector<Case> cases = {
        {"empty", "", 1000},  // nothing but an empty last piece
        {"one-piece", "short text", 1000},
        {"many-pieces", varied_text(300000, 3), 40000},    // each piece longer than what deflate looks back at
        {"small-pieces", varied_text(100000, 4), 1000},    // each piece shorter than that
        {"piece-boundary", std::string(4096, 'e'), 1024},  // the data ends where a piece does
    };
    platform::PieceDeflater deflater(6);
    platform::Deflater whole(6);
    platform::DeflatedData piece;
    auto stream = [&](platform::ZipWriter& writer, const std::string& name, std::string_view data, std::size_t size) {
        ASSERT_TRUE(writer.start_stream(name));
        std::uint32_t crc = 0;
        for (std::size_t at = 0;; at += size) {
            const std::string_view part = data.substr(at, size);
            const bool last = part.size() < size;
            deflater.deflate(data.substr(0, at), part, last, piece);
            crc = platform::crc32_join(crc, piece.crc32, piece.size);
            ASSERT_TRUE(writer.write_stream(piece.bytes));
            if (last) break;
        }
        EXPECT_TRUE(writer.end_stream(crc, data.size()));
    };
    // An entry started and then dropped, its bytes written: a few KiB, more than the central
    // directory and end record that follow when it is the last.
    const std::string dropped_data(3 << 20, 'p');
    auto drop = [&](platform::ZipWriter& writer, const std::string& name) {
        ASSERT_TRUE(writer.start_stream(name));
        deflater.deflate("", dropped_data, false, piece);
        ASSERT_TRUE(writer.write_stream(piece.bytes));
        ASSERT_TRUE(writer.drop_stream());
    };
    // Archives of the same entries: one with an entry dropped and then written again between
    // them, one with an entry dropped after all of them (nothing written after it covers its
    // bytes), and one without a drop. The same bytes.
    ScratchFolder dir;
    for (const std::string drop_at : {"between", "last", "none"}) {
        SCOPED_TRACE(drop_at);
        const std::string path = dir / (drop_at + ".zip");
        platform::ZipWriter writer(
            platform::UniqueFd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)));
        const auto small = whole.deflate("whole entry");
        ASSERT_TRUE(writer.start_entry("whole", small));
        ASSERT_TRUE(writer.write_entry(small));
        if (drop_at == "between") drop(writer, "again");
        for (const auto& c : cases) stream(writer, c.name, c.data, c.piece);
        stream(writer, "again", "written again", 4);
        EXPECT_EQ(writer.start_stream("empty"), std::unexpected(std::string("duplicate entry name: empty")));
        if (drop_at == "last") drop(writer, "dropped");
        ASSERT_TRUE(writer.finish());
    }
    const std::string plain = read_file(dir / "none.zip").value_or("");
    for (const char* name : {"between.zip", "last.zip"}) {
        const std::string same = read_file(dir / name).value_or("");
        EXPECT_TRUE(same == plain) << name << ": " << same.size() << " bytes against " << plain.size();
    }

    auto read = read_archive(dir / "between.zip");
    ASSERT_TRUE(read) << "zipfile could not read the archive";
    EXPECT_TRUE((*read)["bad"].is_null());
    EXPECT_EQ((*read)["local_differs"], nlohmann::json::array());
    std::vector<std::pair<std::string, std::string>> got, want = {{"whole", hex("whole entry")}};
    for (const auto& c : cases) want.emplace_back(c.name, hex(c.data));
    want.emplace_back("again", hex("written again"));
    for (const auto& e : (*read)["entries"]) got.emplace_back(e["name"], e["content_hex"]);
    EXPECT_EQ(got, want);
    auto tested = run_shell("unzip -t -qq " + shell_quote(dir / "between.zip") + " 2>&1");
    EXPECT_EQ(tested.status, 0) << tested.out;

    // Data that reached 4 GiB while it was read is refused at its end, as a file of that size is
    // before it is read.
    platform::ZipWriter writer(
        platform::UniqueFd(::open((dir / "huge.zip").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644)));
    ASSERT_TRUE(writer.start_stream("huge"));
    deflater.deflate("", "x", true, piece);
    ASSERT_TRUE(writer.write_stream(piece.bytes));
    EXPECT_EQ(
        writer.end_stream(piece.crc32, platform::ZIP_FIELD_LIMIT),
        std::unexpected(std::string("entry of 4 GiB or more needs zip64, which this writer does not write: huge")));
}
