// Bursts of changes in a watched vault: every changed path is reported, nothing stays behind
// once the watch stops, and a lost notifier queue ends in a rescan rather than lost changes.

#include <gtest/gtest.h>

#include <malloc.h>

#include <fstream>
#include <set>

#include <nlohmann/json.hpp>

#include "platform/arena.hpp"
#include "tests/unit/watcher/watch_fixture.hpp"
#include "watcher/vault_watch.hpp"

using namespace norvel;
using namespace norvel::test;

namespace {

long resident_kib() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
    return -1;
}

// Everything the events so far have named.
struct Seen {
    std::set<std::string> paths;
    std::set<std::pair<std::string, std::string>> renames;
};

Seen collect(const std::vector<std::string>& payloads) {
    Seen seen;
    for (const auto& p : payloads) {
        auto j = nlohmann::json::parse(p);
        for (const auto& path : j["paths"]) seen.paths.insert(path.get<std::string>());
        for (const auto& r : j["renames"])
            seen.renames.emplace(r["from"].get<std::string>(), r["to"].get<std::string>());
    }
    return seen;
}

bool covers(const std::set<std::string>& seen, const std::set<std::string>& wanted) {
    return std::includes(seen.begin(), seen.end(), wanted.begin(), wanted.end());
}

class WatchLoadTest : public ::testing::Test {
protected:
    void SetUp() override {
        tmp_ = scratch_.path();
        vault_ = scratch_.mkdir("vault");
    }
    void TearDown() override {
        entry_.reset();
        EXPECT_TRUE(watch_loops_ended(30s));
    }

    void start() {
        auto entry = watcher::start_vault_watch(vault_.string(), app_);
        ASSERT_TRUE(entry) << entry.error();
        entry_ = std::move(*entry);
    }

    // Waits until the events name every path of `wanted`.
    bool reported(const std::set<std::string>& wanted, std::chrono::seconds limit = 30s) {
        return app_.wait_until([&](const std::vector<std::string>& all) { return covers(collect(all).paths, wanted); },
                               limit);
    }

    ScratchFolder scratch_;
    fs::path tmp_, vault_;
    WatchingApp app_;
    std::optional<watcher::WatchEntry> entry_;
};

TEST_F(WatchLoadTest, BurstOfCreationsAndRenames) {
    // A first, smaller watch brings the allocator's arenas and the threads' stacks to the level
    // that any watch leaves behind; the big one must not add to it.
    {
        fs::path warm = scratch_.mkdir("warm");
        for (int i = 0; i < 1000; ++i) std::ofstream(warm / ("w" + std::to_string(i) + ".md")) << i;
        auto entry = watcher::start_vault_watch(warm.string(), app_);
        ASSERT_TRUE(entry) << entry.error();
        std::ofstream(warm / "poke.md") << "p";
        ASSERT_TRUE(reported({"poke.md"}));
    }
    ASSERT_TRUE(watch_loops_ended(30s));
    app_.clear();
    std::vector<Emitted>().swap(app_.events);
    malloc_trim(0);
    platform::release_kept_blocks();
    long baseline = resident_kib();
    start();
    std::this_thread::sleep_for(50ms);

    // 10,000 creations, in folders made during the burst as well as at the top.
    std::set<std::string> created;
    for (int i = 0; i < 10'000; ++i) {
        std::string rel = i % 2 ? "d" + std::to_string(i % 50) + "/n" + std::to_string(i) + ".md"
                                : "n" + std::to_string(i) + ".md";
        if (i % 2 && i < 100) fs::create_directories(vault_ / ("d" + std::to_string(i % 50)));
        std::ofstream(vault_ / rel) << "note " << i;
        created.insert(rel);
    }
    ASSERT_TRUE(reported(created)) << collect(app_.changes()).paths.size() << " of " << created.size();

    // 2,000 renames, within folders and across them.
    app_.clear();
    std::set<std::string> moved;
    std::set<std::pair<std::string, std::string>> pairs;
    for (int i = 0; i < 2'000; ++i) {
        std::string from = "n" + std::to_string(i * 2) + ".md";
        std::string to = i % 2 ? "d7/r" + std::to_string(i) + ".md" : "r" + std::to_string(i) + ".md";
        fs::rename(vault_ / from, vault_ / to);
        moved.insert(from);
        moved.insert(to);
        pairs.emplace(from, to);
    }
    ASSERT_TRUE(reported(moved));
    Seen seen = collect(app_.changes());
    // Every pair reported is one of the renames made. Not every rename needs to come as a pair: a
    // file that moves to a folder the rescan has already read, while the rescan walks, is seen in
    // neither place, so the two halves fall into two batches (this happens on a loaded machine).
    EXPECT_TRUE(std::includes(pairs.begin(), pairs.end(), seen.renames.begin(), seen.renames.end()))
        << seen.renames.size() << " pairs reported for " << pairs.size() << " renames";
    EXPECT_FALSE(seen.renames.empty());

    entry_.reset();
    ASSERT_TRUE(watch_loops_ended(30s));
    // The test's own records of the events go too; no thread sends any more.
    app_.clear();
    std::vector<Emitted>().swap(app_.events);
    malloc_trim(0);
    platform::release_kept_blocks();
    long after = resident_kib();
    // Loose, as the allocator keeps some freed memory (up to about 4 MiB in repeated runs here):
    // the batch thread has ended, so its snapshot and the reports it took are gone.
#ifndef NORVEL_SANITIZED
    EXPECT_LT(after - baseline, 8 * 1024) << "baseline " << baseline << " KiB, after " << after << " KiB";
#else
    // A sanitizer's allocator holds freed memory in quarantine: the figure says nothing there.
    (void)baseline;
    (void)after;
#endif
}

// The real queue, made small for this watcher alone: the kernel takes the limit when the
// notifier is created, so the system's value is back within microseconds.
class SmallQueue {
public:
    explicit SmallQueue(int events) {
        std::ifstream in(QUEUE_LIMIT_PATH);
        if (!(in >> saved_)) return;
        std::ofstream out(QUEUE_LIMIT_PATH);
        lowered_ = static_cast<bool>(out << events) && (out.close(), !out.fail());
    }
    ~SmallQueue() { restore(); }
    void restore() {
        if (!lowered_) return;
        std::ofstream(QUEUE_LIMIT_PATH) << saved_;
        lowered_ = false;
    }
    bool lowered() const { return lowered_; }

private:
    static constexpr const char* QUEUE_LIMIT_PATH = "/proc/sys/fs/inotify/max_queued_events";
    long saved_ = 0;
    bool lowered_ = false;
};

TEST_F(WatchLoadTest, QueueOverflowEndsInARescan) {
    {
        SmallQueue small(16);
        if (!small.lowered())
            GTEST_SKIP() << "max_queued_events is not writable here; the scripted overflow covers this";
        start();
        small.restore();
    }
    std::this_thread::sleep_for(50ms);
    std::set<std::string> created;
    for (int i = 0; i < 3'000; ++i) {
        std::string rel = "f" + std::to_string(i % 30) + "/n" + std::to_string(i) + ".md";
        if (i < 30) fs::create_directories(vault_ / ("f" + std::to_string(i)));
        std::ofstream(vault_ / rel) << i;
        created.insert(rel);
    }
    ASSERT_TRUE(reported(created)) << collect(app_.changes()).paths.size() << " of " << created.size();
    // Folders made while reports were lost are watched too.
    app_.clear();
    write_file(vault_ / "f29" / "later.md", "x");
    EXPECT_TRUE(reported({"f29/later.md"}, 10s));
}

}  // namespace
