/*
 * Tests that the directory walker goes depth first through a tree, reports symlinks and other
 * entries without following them, and lets the visitor decide which folders to enter. A Recorder
 * visitor turns each callback into a string event, so a test can compare both which events
 * happened and in what order.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <set>

#include "platform/dir_walker.hpp"
#include "tests/support/scratch_folder.hpp"
#include "tests/unit/platform/walk_trees.hpp"

using namespace norvel;
using platform::EntryType;
using test::ScratchFolder;

namespace {

struct Recorder : platform::WalkVisitor {
    std::vector<std::string> events;  // "+dir" opened, "path:type", "-dir" left, "!path:errno"
    // Entering every folder is the default; a test swaps in its own predicate to prune.
    std::function<bool(const platform::WalkEntry&)> enter = [](const platform::WalkEntry&) { return true; };

    void opened(const platform::WalkFolder& f) override { events.push_back("+" + std::string(f.path())); }
    void left(const platform::WalkFolder& f) override { events.push_back("-" + std::string(f.path())); }
    bool visit(const platform::WalkEntry& e) override {
        const char* t = e.type == EntryType::file        ? "f"
                        : e.type == EntryType::directory ? "d"
                        : e.type == EntryType::symlink   ? "l"
                                                         : "o";
        // An entry event holds path, type letter and depth, for example "a/b/y.md:f:3" for a file
        // two folders down.
        events.push_back(std::string(e.path) + ":" + t + ":" + std::to_string(e.depth));
        // The visitor's answer decides whether the walker opens this entry as a folder.
        return enter(e);
    }
    void failed(const platform::WalkFailure& f) override {
        events.push_back("!" + std::string(f.path) + ":" + std::to_string(f.error));
    }
    std::size_t index(const std::string& event) const {
        // An absent event gives events.size(), so EXPECT_EQ against size means "never happened"
        // and EXPECT_LT against size means "happened".
        return static_cast<std::size_t>(std::find(events.begin(), events.end(), event) - events.begin());
    }
};

}  // namespace

TEST(DirWalker, DepthFirstWithLinksReportedNotFollowed) {
    ScratchFolder t;
    test::links_tree(t);

    Recorder r;
    platform::DirWalker().walk(t.str(), r);
    // Compared as multisets because the order among siblings is not fixed; the order that matters
    // is checked below.
    std::multiset<std::string> got(r.events.begin(), r.events.end());
    std::multiset<std::string> want = {
        "+",        "a:d:1",     "+a",     "a/x.md:f:2", "a/b:d:2",      "+a/b",          "a/b/y.md:f:3", "-a/b", "-a",
        "c.md:f:1", "empty:d:1", "+empty", "-empty",     "link-dir:l:1", "link-file:l:1", "pipe:o:1",     "-"};
    EXPECT_EQ(got, want);
    // A folder's contents come right after it, and a folder is left before its next sibling.
    EXPECT_EQ(r.index("+a"), r.index("a:d:1") + 1);
    EXPECT_EQ(r.index("+a/b"), r.index("a/b:d:2") + 1);
    EXPECT_LT(r.index("a/b/y.md:f:3"), r.index("-a/b"));
    EXPECT_EQ(r.events.front(), "+");
    EXPECT_EQ(r.events.back(), "-");
}

TEST(DirWalker, VisitorPrunesFolders) {
    ScratchFolder t;
    t.write("skip/deep/x");
    t.write("keep/y");
    Recorder r;
    r.enter = [](const platform::WalkEntry& e) { return e.name != "skip"; };
    platform::DirWalker().walk(t.str(), r);
    // The pruned folder was never opened, although its own entry was still visited.
    EXPECT_EQ(r.index("+skip"), r.events.size());
    EXPECT_LT(r.index("keep/y:f:2"), r.events.size());
}
