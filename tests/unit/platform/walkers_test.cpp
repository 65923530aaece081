/*
 * Runs one set of walk tests against two walkers through a gtest typed suite. SequentialWalk and
 * ParallelWalk each give a static walk(start) that drives their walker with a visitor and returns
 * a Walked record, so each TYPED_TEST calls TypeParam::walk and compares records without knowing
 * which walker ran. The sequential adapter gets whole paths per entry, while the parallel one gets
 * a folder path plus bare names and must ask to enter each subfolder itself.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <set>
#include <string>

#include "platform/dir_walker.hpp"
#include "platform/parallel_walker.hpp"
#include "tests/support/scratch_folder.hpp"
#include "tests/support/unprivileged.hpp"
#include "tests/unit/platform/walk_trees.hpp"

// What both walkers promise alike, run against each: the entries a walk meets ("path:type",
// every folder entered) and the failures it reports ("!path:errno").

using namespace norvel;
using platform::EntryType;
using test::ScratchFolder;

namespace {

// entries is a multiset, so an entry reported twice shows up as a duplicate and fails the equality
// checks; failures only need to be present, so a set is enough.
struct Walked {
    std::multiset<std::string> entries;
    std::set<std::string> failures;

    bool has(const std::string& entry) const { return entries.contains(entry); }
};

// Any type other than file, directory or symlink becomes "o"; the FIFO in the links tree is
// expected as "pipe:o".
std::string entry_text(std::string_view path, EntryType t) {
    const char* type = t == EntryType::file        ? "f"
                       : t == EntryType::directory ? "d"
                       : t == EntryType::symlink   ? "l"
                                                   : "o";
    return std::string(path) + ":" + type;
}

// A failure on the start folder itself has an empty path, giving "!:" followed by the errno
// number, as the missing-start and locked-root checks expect.
std::string failure_text(const platform::WalkFailure& f) {
    return "!" + std::string(f.path) + ":" + std::to_string(f.error);
}

struct SequentialWalk {
    static Walked walk(const std::string& start) {
        struct Visitor : platform::WalkVisitor {
            Walked walked;
            bool visit(const platform::WalkEntry& e) override {
                walked.entries.insert(entry_text(e.path, e.type));
                return true;
            }
            void failed(const platform::WalkFailure& f) override { walked.failures.insert(failure_text(f)); }
        } visitor;
        // Entry paths come back relative to the start, which is what the expected "a/x.md:f" style
        // strings rely on.
        platform::DirWalker().walk(start, visitor);
        return visitor.walked;
    }
};

struct ParallelWalk {
    static Walked walk(const std::string& start) {
        struct Visitor : platform::ParallelWalkVisitor {
            std::mutex mutex;
            Walked walked;
            // The lock serialises updates to the one shared Walked record across both callbacks.
            void visit(platform::ParallelFolder& f) override {
                std::lock_guard lock(mutex);
                for (std::size_t i = 0; i < f.entries().size(); ++i) {
                    const auto& e = f.entries()[i];
                    // The folder path is empty at the start folder, so no leading slash is added:
                    // "" and "c.md" give "c.md", while "a" and "x.md" give "a/x.md".
                    std::string path = std::string(f.path()) + (f.path().empty() ? "" : "/") + std::string(e.name);
                    walked.entries.insert(entry_text(path, e.type));
                    // Only directory entries are entered; a link to a folder has type symlink and
                    // is not, which is why "link-dir:l" has no children in the expected set.
                    if (e.type == EntryType::directory) f.enter(i, nullptr);
                }
            }
            void failed(const platform::WalkFailure& f) override {
                std::lock_guard lock(mutex);
                walked.failures.insert(failure_text(f));
            }
        } visitor;
        platform::ParallelDirWalker().walk(start, 4, visitor);
        return visitor.walked;
    }
};

template <class Walk>
class Walkers : public ::testing::Test {};

struct WalkerNames {
    template <class Walk>
    static std::string GetName(int) {
        // Names each instantiation after its walker, so failures read as DirWalker or
        // ParallelDirWalker instead of a type index.
        return std::is_same_v<Walk, SequentialWalk> ? "DirWalker" : "ParallelDirWalker";
    }
};

using BothWalkers = ::testing::Types<SequentialWalk, ParallelWalk>;
TYPED_TEST_SUITE(Walkers, BothWalkers, WalkerNames);

}  // namespace

TYPED_TEST(Walkers, LinksAndOtherFilesAreReportedNotFollowed) {
    ScratchFolder t;
    test::links_tree(t);

    // The empty folder is still listed, and nothing appears beneath link-dir, so the links are
    // reported but not followed.
    Walked w = TypeParam::walk(t.str());
    EXPECT_EQ(w.entries, (std::multiset<std::string>{"a:d", "a/x.md:f", "a/b:d", "a/b/y.md:f", "c.md:f", "empty:d",
                                                     "link-dir:l", "link-file:l", "pipe:o"}));
    EXPECT_TRUE(w.failures.empty());
}

TYPED_TEST(Walkers, AStartThroughALinkIsEnteredAMissingOneIsReported) {
    ScratchFolder t;
    t.write("real/n.md");
    std::filesystem::create_directory_symlink(t / "real", t / "via");
    // A start path that is itself a link is followed, and entries are relative to it, so only
    // "n.md:f" appears.
    Walked via = TypeParam::walk((t / "via").string());
    EXPECT_EQ(via.entries, std::multiset<std::string>{"n.md:f"});
    EXPECT_TRUE(via.failures.empty());

    Walked missing = TypeParam::walk((t / "nothing").string());
    EXPECT_TRUE(missing.entries.empty());
    EXPECT_EQ(missing.failures, std::set<std::string>{"!:" + std::to_string(ENOENT)});
}

// Deeper than either walker keeps folder handles open for.
TYPED_TEST(Walkers, ADeepTreeKeepsEveryEntry) {
    ScratchFolder t;
    std::string path;
    std::multiset<std::string> want;
    // Builds d, d/d, ... 150 levels deep with one file fN at each level; every folder and file is
    // expected exactly once.
    for (int i = 0; i < 150; ++i) {
        path += (i ? "/" : "") + std::string("d");
        t.write(path + "/f" + std::to_string(i));
        want.insert(path + ":d");
        want.insert(path + "/f" + std::to_string(i) + ":f");
    }
    Walked w = TypeParam::walk(t.str());
    EXPECT_EQ(w.entries, want);
    EXPECT_TRUE(w.failures.empty());
}

TYPED_TEST(Walkers, UnreadableFoldersAreReportedAndWalkedAround) {
    NORVEL_UNPRIVILEGED_BODY();
    ScratchFolder t;
    t.write("open/a");
    t.write("locked/hidden");
    t.write("noexec/b");
    ::chmod((t / "locked").c_str(), 0);
    ::chmod((t / "noexec").c_str(), 0644);
    // locked has mode 0 and cannot be listed, so it is the only failure; noexec has mode 0644, so
    // its names can be read.
    Walked w = TypeParam::walk(t.str());
    EXPECT_EQ(w.failures, std::set<std::string>{"!locked:" + std::to_string(EACCES)});
    EXPECT_TRUE(w.has("noexec/b:f"));  // its records are readable, its entries not
    EXPECT_TRUE(w.has("open/a:f"));
    EXPECT_FALSE(w.has("locked/hidden:f"));

    ::chmod(t.path().c_str(), 0);
    // The root is made unreadable only for this walk and given back mode 0755 right after, before
    // any expectation runs.
    Walked root = TypeParam::walk(t.str());
    ::chmod(t.path().c_str(), 0755);
    EXPECT_TRUE(root.entries.empty());
    EXPECT_EQ(root.failures, std::set<std::string>{"!:" + std::to_string(EACCES)});
}
