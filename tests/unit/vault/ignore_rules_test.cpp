#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>

#include "platform/beneath.hpp"
#include "platform/gitignore.hpp"
#include "tests/support/call_helpers.hpp"
#include "tests/support/git_oracle.hpp"
#include "tests/support/scratch_folder.hpp"
#include "tests/support/unprivileged.hpp"
#include "vault/commands.hpp"
#include "vault/ignore_rules.hpp"
#include "vault/listing.hpp"
#include "watcher/vault_snapshot.hpp"

using namespace norvel;
using norvel::test::ScratchFolder;

namespace {

using Files = std::vector<std::pair<std::string, std::string>>;  // path, content

struct NestedCase {
    std::string name;
    Files rule_files;  // ".gitignore" files by path
    std::vector<std::string> files;
};

std::string filtered(const std::string& vault, const std::vector<std::string>& paths) {
    auto r = vault::filter_ignored_paths(vault, paths);
    if (!r) return "error: " + r.error();
    std::string out;
    for (const auto& p : *r) out += (out.empty() ? "" : ",") + p;
    return out;
}

// Runs `command` on a thread of its own and gives its answer. One that has not answered within a
// generous limit fails the case; the FIFOs it may be stuck opening then get a writer, which lets
// it go on to the end of the file, so that the test ends.
std::string answer_in_time(const std::function<std::string()>& command, const std::vector<std::string>& fifos) {
    auto answer = std::async(std::launch::async, command);
    if (answer.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        ADD_FAILURE() << "no answer within 20 s";
        while (answer.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) {
            for (const auto& f : fifos) {
                int fd = ::open(f.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                if (fd >= 0) ::close(fd);
            }
        }
    }
    return answer.get();
}

std::string sorted_list(std::vector<std::string> paths) {
    std::sort(paths.begin(), paths.end());
    std::string out;
    for (const auto& p : paths) out += (out.empty() ? "" : ",") + p;
    return out;
}

}  // namespace

// The listing's flag and the query's answer for every file, against git on the same tree.
TEST(IgnoreOracle, NestedRuleFiles) {
    // The last rows put a pattern's "*" or "**/" at the end of a 64-step word of its step set,
    // or past it: "?" and each "a" are a step.
    auto a = [](std::size_t n) { return std::string(n, 'a'); };
    const NestedCase cases[] = {
        {"deeper file wins, nothing below an excluded folder comes back",
         {{".gitignore", "*.log\nbuild/\n/top.md\ndocs/*.tmp\n"},
          {"sub/.gitignore", "!keep.log\n"},
          {"build/.gitignore", "!*\n"}},
         {"x.log", "sub/y.log", "sub/keep.log", "sub/deep/keep.log", "build/out.txt", "build/sub/keep.md", "top.md",
          "a/top.md", "docs/a.tmp", "docs/x/a.tmp", "notes.md"}},
        {"everything but folders and notes",
         {{".gitignore", "*\n!*/\n!*.md\n"}},
         {"a.txt", "a.md", "d/b.txt", "d/b.md", "d/e/c.md"}},
        {"re-included folder below a star",
         {{".gitignore", "logs/*\n!logs/keep/\n"}},
         {"logs/a.txt", "logs/keep/b.txt", "logs/keep/c/d.txt"}},
        {"three levels",
         {{".gitignore", "*.md\n"}, {"a/.gitignore", "!*.md\n"}, {"a/b/.gitignore", "secret.md\n/local/\n"}},
         {"r.md", "a/r.md", "a/b/r.md", "a/b/secret.md", "a/b/local/x.txt", "a/b/c/local/x.txt", "a/secret.md"}},
        {"anchored to a sub-folder",
         {{"sub/.gitignore", "/only-here\nx/y\n**/deep\n"}},
         {"sub/only-here", "sub/z/only-here", "only-here", "sub/x/y", "sub/q/x/y", "x/y", "sub/a/b/deep", "deep"}},
        {"folder pattern and a file of that name", {{".gitignore", "cache/\n"}}, {"cache/a", "f/cache", "g/cache/b"}},
        {"a malformed pattern among good ones", {{".gitignore", "[oops\n*.bak\n"}}, {"a.bak", "[oops", "b.md"}},
        {"the directory's own file does not exclude it",
         {{"d/.gitignore", "d\n*.txt\n"}, {".gitignore", "!x.txt\n"}},
         {"d/a.md", "d/d/a.md", "d/x.txt"}},
        {"every rule file on the way applies, not only the nearest",
         {{".gitignore", "a/b/x.md\n"}, {"a/.gitignore", "other\n"}},
         {"a/b/x.md", "a/b/y.md", "a/other", "a/b/other"}},
        {"a \"-\" right after a range is a member", {{".gitignore", "[a-c-e]\n"}}, {"b", "d", "e", "-", "f"}},
        {"\"**\" before an escaped \"/\" crosses folders",
         {{".gitignore", "a/**\\/b\n"}},
         {"a/x/y/b", "a/x/b", "a/b", "c/a/x/b"}},
        {"a star at the end of a word",
         {{".gitignore", "?" + a(62) + "*b\n"}},
         {"x" + a(62) + "b", "x" + a(62) + "zzb", "x" + a(62) + "c", "d/x" + a(62) + "b"}},
        {"a \"**/\" at the end of a word, each of its three steps",
         {{".gitignore", "?" + a(59) + "/**/b\n?" + a(60) + "/**/c\n?" + a(61) + "/**/d\n"}},
         {"x" + a(59) + "/b", "x" + a(59) + "/e/f/b", "x" + a(59) + "/g", "x" + a(60) + "/c", "x" + a(60) + "/e/f/c",
          "x" + a(60) + "/g", "x" + a(61) + "/d", "x" + a(61) + "/e/f/d", "x" + a(61) + "/g"}},
        {"a folder that leaves the first word behind",
         {{".gitignore", "?" + a(70) + "/*b\n"}},
         {"x" + a(70) + "/zb", "x" + a(70) + "/b", "x" + a(70) + "/c", "x" + a(70) + "/e/b"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchFolder v;
        for (const auto& [p, content] : c.rule_files) v.write(p, content);
        for (const auto& f : c.files) v.write(f, "x");
        auto git = test::git_check_ignore(v.path(), c.files);
        if (!git) GTEST_SKIP() << "git check-ignore could not be run";
        auto listing = vault::list_vault_entries(v.str());
        ASSERT_TRUE(listing.has_value());
        vault::IgnoreRuleCache cache(v.path());
        for (std::size_t i = 0; i < c.files.size(); ++i) {
            const auto& f = c.files[i];
            bool listed_ignored = false, listed = false;
            for (const auto& e : listing->files)
                if (e.path == std::string_view(f)) listed = true, listed_ignored = e.ignored;
            ASSERT_TRUE(listed) << f;
            EXPECT_EQ(listed_ignored, (*git)[i]) << "listing: " << f;
            auto q = vault::is_path_ignored(cache, f);
            if (c.rule_files.front().second.starts_with("[oops")) {
                // The query refuses a malformed rule file where the listing goes on without the pattern.
                ASSERT_FALSE(q.has_value());
                continue;
            }
            ASSERT_TRUE(q.has_value()) << q.error();
            EXPECT_EQ(*q, (*git)[i]) << "query: " << f;
        }
    }
}

TEST(IgnoreQuery, AnswersFromTheRuleFiles) {
    ScratchFolder outer;
    outer.write(".gitignore", "*.md\n");  // above the vault: no effect
    auto v = outer.mkdir("vault").string();
    outer.write("vault/.gitignore", "*.log\nbuild/\nnode_modules/\n");
    outer.write("vault/sub/.gitignore", "!keep.log\n");
    outer.write("vault/.ignore", "*.md\n");
    outer.write("vault/.git/info/exclude", "*.md\n");
    outer.write("vault/note.md");
    outer.mkdir("vault/dotgit/.gitignore");  // a folder named .gitignore holds no rules
    std::filesystem::create_directory_symlink("sub", outer / "vault/linked");  // no folder of the vault

    const struct {
        std::vector<std::string> paths;
        std::string answer;
    } cases[] = {
        {{}, ""},
        {{"a.md", "x.log", "sub/y.log"}, "x.log,sub/y.log"},
        {{"sub/keep.log", "sub/deep/keep.log", "other/keep.log"}, "other/keep.log"},
        {{"build/out.txt", "build", "build/", "build//deep/x"}, "build/out.txt,build//deep/x"},
        {{"x.log", "x.log", "./x.log", "node_modules/pkg/a.js", ".git/x.log"},
         "x.log,x.log,./x.log,node_modules/pkg/a.js,.git/x.log"},
        {{"never/existed/a.log", "dotgit/.gitignore/x.log", "dotgit/a.md"},
         "never/existed/a.log,dotgit/.gitignore/x.log"},
        {{"x.log", "", "/abs"}, "error: empty path"},
        {{"/abs", ""}, "error: absolute path not allowed"},
        {{"a/../b"}, "error: path traversal blocked"},
        {{"note.md/x"}, "error: ignore rules unavailable: Not a directory (os error 20)"},
        {{"x.log/y"}, "x.log/y"},  // ignored before the file is asked to be a folder
    };
    for (const auto& c : cases) EXPECT_EQ(filtered(v, c.paths), c.answer) << testing::PrintToString(c.paths);

    EXPECT_EQ(filtered(v + "/missing", {}), "error: folder unavailable: No such file or directory (os error 2)");
    // A NUL never cuts a path short into another one.
    EXPECT_EQ(filtered(v + std::string("\0/x", 3), {}),
              "error: folder unavailable: file name contained an unexpected NUL byte");
    EXPECT_EQ(filtered(v, {std::string("sub\0x/a.md", 10)}),
              "error: ignore rules unavailable: file name contained an unexpected NUL byte");
    EXPECT_EQ(filtered(v, {std::string("a\0.log", 6)}), std::string("a\0.log", 6));
    EXPECT_EQ(filtered(v + "/note.md", {"a"}), "error: ignore rules unavailable: Not a directory (os error 20)");
    // A link on the way is no folder of the vault, whether the system resolves the path in one
    // call (ELOOP) or it is walked one folder at a time (ENOTDIR).
    for (bool openat2 : {false, true}) {
        platform::use_openat2(openat2);
        EXPECT_THAT(filtered(v, {"linked/keep.log"}), testing::StartsWith("error: ignore rules unavailable: "));
    }
    // The vault's own path may lead through links (the watcher's cache takes it as given).
    std::filesystem::create_directory_symlink("vault", outer / "to-vault");
    vault::IgnoreRuleCache through_link(outer / "to-vault");
    EXPECT_EQ(vault::is_path_ignored(through_link, "sub/keep.log"), false);
    EXPECT_EQ(vault::is_path_ignored(through_link, "sub/y.log"), true);

    // Inside a build folder whose root pattern excludes it, a deeper re-include does nothing.
    outer.write("vault/other/.gitignore", "sub/\n");
    outer.write("vault/other/sub/.gitignore", "!keep.log\n");
    EXPECT_EQ(filtered(v, {"other/sub/keep.log"}), "other/sub/keep.log");
}

// A rule file in every folder of a chain: going down one folder costs each rule file above one
// more name, so the bytes matched grow with depth times rule files. Matching every rule file
// against the whole path below it, at every folder of the path, grows with the cube of the depth.
TEST(IgnoreQuery, DeepChainMatchesEachNameOncePerRuleFile) {
    constexpr std::size_t DEPTH = 150;
    ScratchFolder v;
    std::string chain;
    for (std::size_t i = 0; i < DEPTH; ++i) {
        v.write(chain + ".gitignore", "**/x*y/**\n");
        v.write(chain + "n.md", "x");
        chain += "d/";
    }
    v.write(chain + "xzy/n.md", "x");

    const std::size_t before = platform::bytes_matched_on_this_thread();
    vault::IgnoreRuleCache cache(v.path());
    auto plain = vault::is_path_ignored(cache, chain + "n.md");
    const std::size_t first = platform::bytes_matched_on_this_thread() - before;
    auto below_xzy = vault::is_path_ignored(cache, chain + "xzy/n.md");
    auto other = vault::is_path_ignored(cache, chain + "other.md");
    const std::size_t next = platform::bytes_matched_on_this_thread() - before - first;
    ASSERT_TRUE(plain && below_xzy && other);
    EXPECT_FALSE(*plain);
    EXPECT_TRUE(*below_xzy);
    EXPECT_FALSE(*other);
    // About DEPTH^2 / 2 pairs of a rule file and a folder below it, 2 bytes ("d/") each.
    EXPECT_LE(first, DEPTH * DEPTH * 2);
    // The same folders again: only what differs from the last path is matched.
    EXPECT_LE(next, DEPTH * 32);

    const std::size_t listed_from = platform::bytes_matched_on_this_thread();
    auto listing = vault::list_vault_entries(v.str());
    const std::size_t listed = platform::bytes_matched_on_this_thread() - listed_from;
    ASSERT_TRUE(listing.has_value());
    ASSERT_EQ(listing->files.size(), DEPTH + 1);
    for (const auto& f : listing->files) EXPECT_EQ(f.ignored, f.path.ends_with("xzy/n.md")) << f.path;
    // Per folder and rule file above it: "d/" entered, "d" and "n.md" asked about.
    EXPECT_LE(listed, DEPTH * DEPTH * 4);
}

TEST(IgnoreQuery, RuleFilesThatCannotBeUsed) {
    ScratchFolder v;
    v.write(".gitignore", "skip/\n");
    v.write("bad/.gitignore", "ok\n[unclosed\n");
    v.write("skip/.gitignore", "[unclosed\n");
    EXPECT_EQ(filtered(v.str(), {"bad/x"}), "error: ignore rules failed: " + v.str() +
                                                "/bad/.gitignore: line 2: unclosed character class in `[unclosed`");
    EXPECT_EQ(filtered(v.str(), {"good/x", "bad"}), "");  // "bad" itself is matched in the root only
    EXPECT_EQ(filtered(v.str(), {"skip/x"}), "skip/x");   // ignored before its folder is read

    // An outcome is fixed for the cache's life, failures included.
    vault::IgnoreRuleCache cache(v.path());
    EXPECT_FALSE(vault::is_path_ignored(cache, "bad/x").has_value());
    v.write("bad/.gitignore", "x\n");
    EXPECT_FALSE(vault::is_path_ignored(cache, "bad/y").has_value());
    vault::IgnoreRuleCache fresh(v.path());
    EXPECT_EQ(vault::is_path_ignored(fresh, "bad/x"), true);
}

TEST(IgnoreQuery, UnreadableRuleFile) {
    NORVEL_UNPRIVILEGED_BODY();
    ScratchFolder v;
    v.write("locked/.gitignore", "*\n");
    v.write("closed/.gitignore", "*\n");
    ::chmod((v / "locked/.gitignore").c_str(), 0);
    ::chmod((v / "closed").c_str(), 0);
    EXPECT_EQ(filtered(v.str(), {"locked/a"}),
              "error: ignore rules failed: " + v.str() + "/locked/.gitignore: Permission denied (os error 13)");
    EXPECT_EQ(filtered(v.str(), {"closed/a"}), "error: ignore rules unavailable: Permission denied (os error 13)");
    EXPECT_EQ(filtered(v.str(), {"elsewhere/a"}), "");

    // The listing never fails on them.
    auto listing = vault::list_vault_entries(v.str());
    ASSERT_TRUE(listing.has_value());
    EXPECT_EQ(listing->unreadable, std::vector<std::string>{"closed"});
}

TEST(IgnoreQuery, ThroughTheDispatcher) {
    ScratchFolder v;
    v.write(".gitignore", "*.log\n");
    test::FakeApp app;
    auto ok = test::invoke(app, "vault_ignored_paths",
                           {{"vault", v.str()}, {"paths", {"a.md", "q\"uo\\te.log", "\xC3\xA9.log"}}});
    ASSERT_TRUE(ok.ok()) << ok.answer.text;
    EXPECT_EQ(ok.answer.text, "[\"q\\\"uo\\\\te.log\",\"\xC3\xA9.log\"]");

    auto empty = test::invoke(app, "vault_ignored_paths", {{"vault", v.str()}, {"paths", nlohmann::json::array()}});
    EXPECT_EQ(empty.answer.text, "[]");

    auto bad = test::invoke(app, "vault_ignored_paths", {{"vault", v.str()}, {"paths", "a.log"}});
    EXPECT_EQ(bad.answer.kind, host::Answer::Kind::error);
    EXPECT_EQ(
        bad.answer.text,
        "invalid args `paths` for command `vault_ignored_paths`: invalid type: string \"a.log\", expected a sequence");

    auto failed = test::invoke(app, "vault_ignored_paths", {{"vault", v.str()}, {"paths", {"../x"}}});
    EXPECT_EQ(failed.answer.text, "path traversal blocked");

    test::FakeApp stopped;
    stopped.runtime().stop();
    host::Call call;
    call.name = "vault_ignored_paths";
    call.payload = host::Payload{nlohmann::json{{"vault", v.str()}, {"paths", {"a"}}}};
    call.app = &stopped;
    EXPECT_EQ(vault::vault_ignored_paths(call).text, std::string("ignore task failed: ") + host::Runtime::cancelled);
}

// Only a regular ".gitignore" holds rules, as for git, which refuses one that is a link: every
// reader of rule files (the listing, the search, the query and the watcher's snapshot) answers
// at once whatever else has the name, and reads no further than a bound far above real files.
TEST(RuleFiles, OnlyARegularFileHoldsRulesAndNoneStalls) {
    ScratchFolder outer;
    const std::string vault = outer.mkdir("vault").string();
    outer.write("vault/a.md", "needle");
    outer.write("vault/sub/c.md", "needle");
    const std::string rules_outside = outer.write("outside/rules", "*.md\n").string();
    const std::string fifo_outside = (outer / "outside/fifo").string();
    ASSERT_EQ(::mkfifo(fifo_outside.c_str(), 0644), 0);
    const std::string rule_file = vault + "/sub/.gitignore";

    using Make = std::function<void()>;
    auto link_to = [&](std::string target) -> Make {
        return [&, target] { ASSERT_EQ(::symlink(target.c_str(), rule_file.c_str()), 0); };
    };
    const struct {
        const char* name;
        Make make;
        bool applies;  // whether its "*.md" excludes sub/c.md
    } cases[] = {
        {"a regular file", [&] { test::write_file(rule_file, "*.md\n"); }, true},
        {"a regular file of 11 MB", [&] { test::write_file(rule_file, std::string(11'000'000, '#') + "\n*.md\n"); },
         true},
        {"a FIFO", [&] { ASSERT_EQ(::mkfifo(rule_file.c_str(), 0644), 0); }, false},
        {"a link to a FIFO outside", link_to(fifo_outside), false},
        {"a link to /dev/zero", link_to("/dev/zero"), false},
        {"a link to a rule file outside", link_to(rules_outside), false},
        {"a link to itself", link_to(".gitignore"), false},
        {"a folder", [&] { std::filesystem::create_directory(rule_file); }, false},
        {"a file past the bound",
         [&] {
             test::write_file(rule_file, "*.md\n");
             ASSERT_EQ(::truncate(rule_file.c_str(), platform::MAX_GITIGNORE_SIZE + 1), 0);
         },
         false},
    };
    // Each reader's answer on sub/c.md: what it is when the rule file's "*.md" applies, and when not.
    test::FakeApp app;
    const struct {
        const char* name;
        std::function<std::string()> run;
        const char* applied;
        const char* not_applied;
    } readers[] = {
        {"vault_list",
         [&] {
             auto r = test::invoke(app, "vault_list", {{"vault", vault}});
             if (!r.ok()) return "failed: " + r.answer.text;
             const auto listing = nlohmann::json::parse(r.answer.text);
             for (const auto& f : listing["files"])
                 if (f["path"] == "sub/c.md") return std::string(f["ignored"] ? "ignored" : "listed");
             return std::string("missing");
         },
         "ignored", "listed"},
        {"vault_search",
         [&] {
             auto r = test::invoke(app, "vault_search", {{"vault", vault}, {"query", "needle"}});
             if (!r.ok()) return "failed: " + r.answer.text;
             std::vector<std::string> paths;
             for (const auto& hit : nlohmann::json::parse(r.answer.text)) paths.push_back(hit["path"]);
             return sorted_list(std::move(paths));
         },
         "a.md", "a.md,sub/c.md"},
        {"vault_ignored_paths",
         [&] {
             return test::invoke(app, "vault_ignored_paths", {{"vault", vault}, {"paths", {"sub/c.md"}}}).answer.text;
         },
         R"(["sub/c.md"])", "[]"},
        // A file gone since the last snapshot stays in it only when it has become ignored.
        {"snapshot",
         [&] {
             auto s = watcher::take_vault_snapshot(vault, {{"sub/gone.md", {}}});
             if (!s) return "failed: " + s.error();
             std::vector<std::string> paths;
             for (const auto& [path, fingerprint] : *s) paths.push_back(path);
             return sorted_list(std::move(paths));
         },
         "a.md,sub/gone.md", "a.md,sub/c.md"},
    };
    const std::vector<std::string> fifos{rule_file, fifo_outside};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(rule_file);
        c.make();
        for (const auto& reader : readers)
            EXPECT_EQ(answer_in_time(reader.run, fifos), c.applies ? reader.applied : reader.not_applied)
                << reader.name;
    }
}
