#include <gtest/gtest.h>

#include <random>
#include <set>

#include "platform/gitignore.hpp"
#include "tests/support/git_oracle.hpp"
#include "tests/support/scratch_folder.hpp"

using namespace norvel;
using platform::GitignoreRules;
using platform::IgnoreMatch;
using test::ScratchFolder;

namespace {

// One rule file and the paths (below its folder) to ask about.
struct RuleCase {
    std::string rules;
    std::vector<std::string> paths;
};

// Puts each case's rules in a folder of its own, asks git about every path and every folder on
// the way, and compares git's answer with the compiled rules wherever no folder above the path is
// excluded (git then never looks at the path's own patterns; the walk is tested elsewhere).
void compare_with_git(const std::vector<RuleCase>& cases) {
    ScratchFolder tree;
    std::vector<std::string> queries;
    struct Query {
        std::size_t rule_case;
        std::string below;  // path below the case's folder
        bool is_dir;
    };
    std::vector<Query> meta;
    for (std::size_t k = 0; k < cases.size(); ++k) {
        std::string folder = "c" + std::to_string(k);
        tree.write(folder + "/.gitignore", cases[k].rules);
        std::set<std::string> dirs, all;
        for (const auto& p : cases[k].paths) {
            all.insert(p);
            for (std::size_t i = p.find('/'); i != std::string::npos; i = p.find('/', i + 1)) {
                dirs.insert(p.substr(0, i));
                all.insert(p.substr(0, i));
            }
        }
        for (const auto& d : dirs) tree.mkdir(folder + "/" + d);
        for (const auto& p : all) {
            queries.push_back(folder + "/" + p);
            meta.push_back({k, p, dirs.contains(p)});
        }
    }
    auto git = test::git_check_ignore(tree.path(), queries);
    if (!git) GTEST_SKIP() << "git check-ignore could not be run";

    std::map<std::string, bool> by_query;
    for (std::size_t i = 0; i < queries.size(); ++i) by_query[queries[i]] = (*git)[i];
    std::vector<GitignoreRules> compiled;
    for (const auto& c : cases) compiled.push_back(GitignoreRules::parse(c.rules));
    std::size_t compared = 0;
    for (std::size_t i = 0; i < queries.size(); ++i) {
        const auto& q = meta[i];
        bool parent_ignored = false;
        for (std::size_t s = q.below.find('/'); s != std::string::npos; s = q.below.find('/', s + 1))
            parent_ignored = parent_ignored || by_query["c" + std::to_string(q.rule_case) + "/" + q.below.substr(0, s)];
        if (parent_ignored) continue;
        ++compared;
        const auto& rules = compiled[q.rule_case];
        bool ours = rules.match(q.below, q.is_dir) == IgnoreMatch::ignore;
        EXPECT_EQ(ours, (*git)[i]) << "rules:\n"
                                   << cases[q.rule_case].rules << "\npath: " << q.below
                                   << (q.is_dir ? " (folder)" : " (file)");
        // The same answer one folder at a time, as a walk asks.
        GitignoreRules::Position at, below;
        std::string_view rest = q.below;
        for (std::size_t slash = rest.find('/'); slash != std::string_view::npos; slash = rest.find('/')) {
            rules.enter(at, rest.substr(0, slash), below);
            std::swap(at, below);
            rest.remove_prefix(slash + 1);
        }
        EXPECT_EQ(rules.match(at, rest, q.is_dir) == IgnoreMatch::ignore, (*git)[i])
            << "folder by folder: " << cases[q.rule_case].rules << "\npath: " << q.below;
    }
    EXPECT_GT(compared, queries.size() / 3);
}

}  // namespace

TEST(GitignoreOracle, ChosenPatterns) {
    const std::vector<std::string> names = {"a", "b", "ab", "abc", "x.log", "y.md", "foo", "bar", "foox", "xfoo"};
    std::vector<std::string> paths;
    for (const auto& n : names) paths.push_back(n);
    for (const auto& d : {"foo", "a", "sub"})
        for (const auto& n : names) paths.push_back(std::string(d) + "/" + n);
    for (const auto& n : names) paths.push_back("a/b/" + n);
    for (const auto& n : names) paths.push_back("foo/x/bar/" + n);
    paths.insert(paths.end(), {"foox/bar", "foo/bar", "fooa/b/bar", "x/y/z/bar", "a/x/y/b", "deep/a/b/c/d"});

    const char* patterns[] = {
        // basename, anchoring, folders only
        "*.log",
        "/*.log",
        "a",
        "/a",
        "a/",
        "/a/",
        "sub/*",
        "sub/",
        "a/b",
        "/a/b/",
        "*/b",
        "*/*/abc",
        // "**" in every position, and stars that only look like it
        "**/bar",
        "foo/**",
        "a/**/b",
        "**/x/**/bar",
        "**",
        "/**",
        "foo**/bar",
        "**foo",
        "foo/**/",
        "a**b",
        "**/a/",
        "a/**/**/b",
        "***/b",
        // negation and order
        "*\n!x.log",
        "!x.log\n*",
        "foo/\n!foo/",
        "a/*\n!a/b",
        "*.md\n!sub/*.md",
        // character classes, ranges, escapes
        "[ab]",
        "[!a]b",
        "[^a]*",
        "[a-c]bc",
        "[[:alpha:]]",
        "[[:digit:][:alpha:]]b",
        "[]a]",
        "[!]a]b",
        "x.[lm][od]?",
        "\\a",
        "a\\*",
        "[a\\-c]",
        "[x-]*",
        "foo[/]bar",
        "f?o/bar",
        // blanks, comments and slashes alone
        "//",
        "a   ",
        "a\\ ",
        "#a",
        "\\#a",
        " a",
    };
    std::vector<RuleCase> cases;
    for (const char* p : patterns) cases.push_back({p, paths});
    compare_with_git(cases);
}

// Random patterns over a small alphabet, so that stars, classes and slashes meet in ways nobody
// thought to write down.
TEST(GitignoreOracle, RandomPatterns) {
    std::mt19937 rng(20240611);
    const char* pieces[] = {"a",    "b",    "ab",    "*",   "**",          "?",   "/",
                            "[ab]", "[!a]", "[a-b]", "\\a", "[[:lower:]]", "**/", "/**"};
    const char* parts[] = {"a", "b", "ab", "ba", "aab", "abb", "bb", "aa"};
    auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };
    std::vector<RuleCase> cases;
    for (int k = 0; k < 300; ++k) {
        RuleCase c;
        int lines = 1 + static_cast<int>(pick(3));
        for (int l = 0; l < lines; ++l) {
            std::string p;
            if (l > 0 && pick(2) == 0) p += "!";
            int n = 1 + static_cast<int>(pick(4));
            for (int i = 0; i < n; ++i) p += pieces[pick(std::size(pieces))];
            if (pick(4) == 0) p += "/";
            c.rules += p + "\n";
        }
        for (int i = 0; i < 12; ++i) {
            std::string path;
            int depth = 1 + static_cast<int>(pick(3));
            for (int d = 0; d < depth; ++d) path += (d ? "/" : "") + std::string(parts[pick(std::size(parts))]);
            c.paths.push_back(path);
        }
        cases.push_back(std::move(c));
    }
    compare_with_git(cases);
}

// Names with the bytes that classes, escapes and blanks care about.
TEST(GitignoreOracle, UnusualNames) {
    std::vector<std::string> paths = {
        "#hash", "!bang", "sp ", "sp", "*star", "xstar", "q?",  "qa",          "]b",   " s",
        "\ts",   "\vs",   "\rs", "5d", "Xu",    "xu",    "a b", "back\\slash", "[ab]", "\xC3\xA9t\xC3\xA9"};
    const char* patterns[] = {"\\#hash",      "\\!bang",       "sp\\ ",        "\\*star",      "q\\?",
                              "[]]b",         "[[:space:]]s",  "[[:blank:]]s", "[[:cntrl:]]s", "[[:punct:]]*",
                              "[[:upper:]]u", "[[:xdigit:]]d", "[[:graph:]]?", "[[:print:]]s", "back\\\\slash",
                              "\\[ab\\]",     "?t?",           "\xC3\xA9*"};
    std::vector<RuleCase> cases;
    for (const char* p : patterns) cases.push_back({p, paths});
    compare_with_git(cases);
}

// Inside a bracket expression every "[:" looks for its ":]"; where there is none the "[" is an
// ordinary member. A line of many of them behind a star is matched in about its length times the
// name's (finding each class's end again at every "[:" and every position took seconds).
TEST(GitignoreOracle, ClassNamesWithoutTheirEnd) {
    std::string opens;
    for (int i = 0; i < 1300; ++i) opens += "[:";
    const std::string tail(254, 'x');
    std::vector<std::string> names = {tail + "a", tail + ":", tail + "[", tail + "]", tail + "x"};
    compare_with_git({
        {"*[" + opens + "a]", names},
        {"*[" + opens + "]", names},    // the first "]" closes the class: ":" and "[" only
        {"*[" + opens + ":]]", names},  // a class name that is not one: the line is malformed
        {"*[" + opens + "a]x", {tail + "ax", tail + "xx", tail + ":x"}},
    });
}

TEST(Gitignore, MalformedPatternsMatchNothingAndAreReported) {
    auto rules = GitignoreRules::parse("[abc\nok\n[[:nope:]]x\ntrail\\\n[]\n");
    EXPECT_EQ(rules.match("ok", false), IgnoreMatch::ignore);
    for (const char* name : {"[abc", "a", "x", "trail\\", "trail", "[]"})
        EXPECT_EQ(rules.match(name, false), IgnoreMatch::none) << name;
    ASSERT_EQ(rules.problems().size(), 4u);
    EXPECT_EQ(rules.problems()[0].line, 1u);
    EXPECT_EQ(rules.problems()[1].line, 3u);
    EXPECT_EQ(rules.problems()[2].line, 4u);
    EXPECT_EQ(rules.problem_text(), "line 1: unclosed character class in `[abc`");
    EXPECT_TRUE(GitignoreRules::parse("[]]\n[!]]\n[[:]\n\\[\n").problems().empty());
}

TEST(Gitignore, FileForms) {
    // A byte-order mark, CR LF line ends, a last line without LF, comments, blank lines.
    auto rules = GitignoreRules::parse("\xEF\xBB\xBF*.tmp\r\n# note\r\n\r\n   \nbak\r\nlast");
    EXPECT_EQ(rules.match("x.tmp", false), IgnoreMatch::ignore);
    EXPECT_EQ(rules.match("bak", false), IgnoreMatch::ignore);
    EXPECT_EQ(rules.match("d/last", false), IgnoreMatch::ignore);
    EXPECT_EQ(rules.match("# note", false), IgnoreMatch::none);
    EXPECT_EQ(rules.match("bak\r", false), IgnoreMatch::none);
    EXPECT_TRUE(GitignoreRules::parse("# only\n\n/\n!\n").empty());
}

TEST(Gitignore, ManyStarsStayFast) {
    // Backtracking that a naive matcher would take exponential time on.
    auto rules = GitignoreRules::parse("*a*a*a*a*a*a*a*a*a*a*b\n**/a/**/a/**/a/**/a/**/b\n");
    std::string name(5000, 'a');
    EXPECT_EQ(rules.match(name, false), IgnoreMatch::none);
    std::string path;
    for (int i = 0; i < 200; ++i) path += "a/";
    path += "c";
    EXPECT_EQ(rules.match(path, false), IgnoreMatch::none);
}

namespace {

// A rule line of `parts` alternating "***/" and "**/" parts ending in "*Q": a backtracking
// matcher needs time exponential in the parts for a deep path (about ten times more for every
// four parts), so these cases only finish when no sub-match is worked out twice.
std::string alternating_globstars(int parts) {
    std::string line;
    for (int i = 0; i < parts; ++i) line += i % 2 == 0 ? "***/" : "**/";
    return line + "*Q";
}

std::string deep_path(int folders, const std::string& leaf) {
    std::string path;
    for (int i = 0; i < folders; ++i) path += "d" + std::to_string(i) + "/";
    return path + leaf;
}

}  // namespace

TEST(Gitignore, AlternatingGlobstarsMatchWithoutBacktracking) {
    for (int parts : {16, 32, 48, 64}) {
        auto rules = GitignoreRules::parse(alternating_globstars(parts) + "\n");
        // Every part may stand for no folder, so the deep path is decided by its leaf alone.
        EXPECT_EQ(rules.match(deep_path(16, "leaf"), false), IgnoreMatch::none) << parts;
        EXPECT_EQ(rules.match(deep_path(16, "leafQ"), false), IgnoreMatch::ignore) << parts;
        EXPECT_EQ(rules.match(deep_path(16, "Q/leaf"), false), IgnoreMatch::none) << parts;
    }
}

// The same shapes, short enough for git to answer, agree with git.
TEST(GitignoreOracle, AlternatingGlobstars) {
    std::vector<std::string> paths = {deep_path(3, "leaf"), deep_path(3, "leafQ"), deep_path(2, "Q"), "Q", "aQ/b",
                                      deep_path(1, "Qx")};
    std::vector<RuleCase> cases;
    for (int parts : {1, 2, 3, 4, 5}) cases.push_back({alternating_globstars(parts), paths});
    cases.push_back({"a/***/**/b*Q\n**/***/Q\n", {"a/b/cQ", "a/bQ", "a/x/y/bzQ", "Q", "x/Q"}});
    cases.push_back({"**/a*/**/a*/Q\n", {"a/a/Q", "a/b/ab/Q", "a/Q", "x/a/y/ab/z/Q", "aa/aa/aa/Q/x"}});
    compare_with_git(cases);
}

// Folder parts between globstars can't be merged away; there the matcher must still remember
// which splits it has tried, or the number of ways to share 60 folders among 26 globstars is
// tried one by one.
TEST(Gitignore, GlobstarsBetweenFolderPartsMatchWithoutBacktracking) {
    std::string line;
    for (int i = 0; i < 26; ++i) line += "**/a*/";
    auto rules = GitignoreRules::parse(line + "Q\n");
    std::string folders;
    for (int i = 0; i < 60; ++i) folders += "a/";
    EXPECT_EQ(rules.match(folders + "b", false), IgnoreMatch::none);
    EXPECT_EQ(rules.match(folders + "Q", false), IgnoreMatch::ignore);
    std::string too_few;
    for (int i = 0; i < 25; ++i) too_few += "ab/";
    EXPECT_EQ(rules.match(too_few + "Q", false), IgnoreMatch::none);
}
