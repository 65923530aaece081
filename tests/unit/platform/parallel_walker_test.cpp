#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <mutex>
#include <set>

#include "platform/dir_walker.hpp"
#include "platform/parallel_walker.hpp"
#include "tests/support/scratch_folder.hpp"

using namespace norvel;
using platform::EntryType;
using test::ScratchFolder;

namespace {

std::string type_name(EntryType t) {
    return t == EntryType::file ? "f" : t == EntryType::directory ? "d" : t == EntryType::symlink ? "l" : "o";
}

std::size_t open_descriptors() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
    return n;
}

// Every entry as the sequential walk meets it ("path:type"), every folder entered.
struct Sequential : platform::WalkVisitor {
    std::vector<std::string> entries;
    bool visit(const platform::WalkEntry& e) override {
        entries.push_back(std::string(e.path) + ":" + type_name(e.type));
        return true;
    }
    void failed(const platform::WalkFailure&) override {}
};

// Every entry with its rank, every folder entered; failures as "!path:errno".
struct Parallel : platform::ParallelWalkVisitor {
    struct Seen {
        std::uint32_t folder;
        std::uint32_t index;
        std::string text;
    };
    std::mutex mutex;
    std::vector<Seen> seen;
    std::set<std::string> failures;
    std::atomic<int> jobs_shared{0}, jobs_ok{0};
    bool share_files = false;
    bool count_descriptors = false;
    std::size_t most_descriptors = 0;

    void visit(platform::ParallelFolder& f) override {
        std::vector<Seen> here;
        const auto& entries = f.entries();
        for (std::size_t i = 0; i < entries.size(); ++i) {
            std::string path = std::string(f.path()) + (f.path().empty() ? "" : "/") + std::string(entries[i].name);
            here.push_back({f.id(), static_cast<std::uint32_t>(i), path + ":" + type_name(entries[i].type)});
            if (entries[i].type == EntryType::directory) f.enter(i, nullptr);
            if (share_files && entries[i].type == EntryType::file) {
                ++jobs_shared;
                // The job looks the file up through the folder's handle after the visit is over.
                f.share([this, name = std::string(entries[i].name)](int fd) {
                    struct stat st;
                    if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)) ++jobs_ok;
                });
            }
        }
        std::lock_guard lock(mutex);
        seen.insert(seen.end(), here.begin(), here.end());
        if (count_descriptors) most_descriptors = std::max(most_descriptors, open_descriptors());
    }
    void failed(const platform::WalkFailure& f) override {
        std::lock_guard lock(mutex);
        failures.insert("!" + std::string(f.path) + ":" + std::to_string(f.error));
    }
};

// The entries in the order walk_rank gives them.
std::vector<std::string> ranked(const platform::ParallelDirWalker& walker, Parallel& p) {
    std::vector<std::pair<std::uint64_t, std::string>> order;
    for (const auto& s : p.seen) order.push_back({walker.walk_rank(s.folder, s.index), s.text});
    std::sort(order.begin(), order.end());
    std::vector<std::string> out;
    for (auto& o : order) out.push_back(o.second);
    return out;
}

void mixed_tree(const ScratchFolder& t) {
    for (int i = 0; i < 12; ++i) {
        std::string top = "t" + std::to_string(i);
        t.write(top + "/a.md");
        for (int j = 0; j < i % 4; ++j) t.write(top + "/s" + std::to_string(j) + "/n" + std::to_string(j) + ".md");
        t.write(top + "/z.md");
        t.write("r" + std::to_string(i) + ".md");
    }
    for (int i = 0; i < 300; ++i) t.write("big/f" + std::to_string(i));
    t.mkdir("empty/inner");
    std::filesystem::create_directory_symlink(t / "t0", t / "link-dir");
    std::filesystem::create_symlink(t / "r1.md", t / "link-file");
    ::mkfifo((t / "pipe").c_str(), 0644);
}

// Deeper, and wider, than the walk keeps the handles of folders above for: every level has
// folders beside the one that leads on, still to be read while the walk is below them.
void deep_tree(const ScratchFolder& t) {
    // Made so that in each folder one sibling comes before the way on and one after it.
    std::vector<std::string> levels;
    std::string path;
    for (int i = 0; i < 150; ++i) {
        path += (i ? "/" : "") + std::string("d");
        levels.push_back(path);
        t.write(path + "/s1/g");
    }
    for (std::size_t i = 0; i < levels.size(); ++i) {
        t.write(levels[i] + "/s2/h");
        t.write(levels[i] + "/f" + std::to_string(i));
    }
}

void wide_tree(const ScratchFolder& t) {
    for (int i = 0; i < 200; ++i) t.write("w" + std::to_string(i) + "/x/y.md");
}

}  // namespace

// Whatever thread reads which folder, the ranks put the entries in the sequential walk's order.
TEST(ParallelDirWalker, RanksRebuildTheSequentialOrder) {
    struct Case {
        const char* name;
        void (*make)(const ScratchFolder&);
    };
    for (const Case& c : {Case{"mixed", mixed_tree}, Case{"deep", deep_tree}, Case{"wide", wide_tree}}) {
        SCOPED_TRACE(c.name);
        ScratchFolder t;
        c.make(t);
        Sequential s;
        platform::DirWalker().walk(t.str(), s);
        ASSERT_GT(s.entries.size(), 100u);
        const std::size_t before = open_descriptors();
        for (std::size_t threads : {1u, 4u, 8u}) {
            for (int round = 0; round < 3; ++round) {
                Parallel p;
                platform::ParallelDirWalker walker;
                walker.walk(t.str(), threads, p);
                EXPECT_TRUE(walker.folders_done());
                EXPECT_EQ(p.failures, std::set<std::string>{});
                ASSERT_EQ(ranked(walker, p), s.entries) << threads << " threads";
            }
        }
        EXPECT_EQ(open_descriptors(), before) << "a folder handle was left open";
    }
}

// However many folders wait to be read, the walk holds a bounded number of handles.
TEST(ParallelDirWalker, DeepTreesHoldFewHandles) {
    ScratchFolder t;
    deep_tree(t);
    const std::size_t before = open_descriptors();
    Parallel p;
    p.count_descriptors = true;
    platform::ParallelDirWalker walker;
    walker.walk(t.str(), 4, p);
    EXPECT_EQ(p.seen.size(), 150u * 4 + 2 * 150);  // per level: f, d, s1, s2; g and h below
    EXPECT_EQ(p.failures, std::set<std::string>{});
    EXPECT_LT(p.most_descriptors, before + 100);
}

// A folder entered while it is being replaced by a link is not walked through the link.
TEST(ParallelDirWalker, AFolderSwappedForALinkIsNotEntered) {
    ScratchFolder t;
    t.write("outside/secret.md");
    t.write("vault/d/inside.md");
    struct Swapping : Parallel {
        std::filesystem::path dir;
        void visit(platform::ParallelFolder& f) override {
            if (f.path().empty()) {
                std::filesystem::rename(dir / "d", dir / "gone");
                std::filesystem::create_directory_symlink("../outside", dir / "d");
            }
            Parallel::visit(f);
        }
    } p;
    p.dir = t / "vault";
    platform::ParallelDirWalker walker;
    walker.walk(p.dir.string(), 4, p);
    for (const auto& s : p.seen) EXPECT_EQ(s.text.find("secret"), std::string::npos) << s.text;
    EXPECT_EQ(p.failures.size(), 1u);
}

// Jobs a folder shares run before the walk ends, with the folder's handle still open.
TEST(ParallelDirWalker, SharedJobsRunWithTheFolderHandle) {
    ScratchFolder t;
    mixed_tree(t);
    const std::size_t before = open_descriptors();
    Parallel p;
    p.share_files = true;
    platform::ParallelDirWalker walker;
    walker.walk(t.str(), 4, p);
    EXPECT_GT(p.jobs_shared.load(), 300);
    EXPECT_EQ(p.jobs_ok.load(), p.jobs_shared.load());
    EXPECT_EQ(open_descriptors(), before);
}
