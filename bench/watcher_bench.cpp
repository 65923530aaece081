// Watcher figures, each beside a peer measured in the same run on the same files:
//   the first snapshot of a vault       against sha256sum over the snapshot's files,
//   a rescan with nothing changed       against find -printf over the same tree,
//   the time from a write to its event  against the notifier's own report of that write.
//
// Usage: watcher_bench [VAULT]   (options starting with "--" are ignored; without VAULT, a vault of 20,000 notes is
// generated and removed)

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "platform/change_notifier.hpp"
#include "platform/parallel.hpp"
#include "tests/support/fake_app.hpp"
#include "vault/listing.hpp"
#include "watcher/vault_snapshot.hpp"
#include "watcher/vault_watch.hpp"
#include "watcher/watch_loop.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

double cpu_ms(int who) {
    rusage u;
    getrusage(who, &u);
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

struct Timing {
    double wall = 1e300;
    double cpu = 0;
};

// Best wall time of `runs`, with the CPU time of that run.
template <class F>
Timing best_of(int runs, int who, F&& f) {
    Timing best;
    for (int i = 0; i < runs; ++i) {
        double c0 = cpu_ms(who);
        auto t0 = Clock::now();
        f();
        double wall = ms_since(t0);
        double cpu = cpu_ms(who) - c0;
        if (wall < best.wall) best = {wall, cpu};
    }
    return best;
}

void shell(const std::string& command) {
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "failed: %s\n", command.c_str());
        std::exit(1);
    }
}

// Notes of 200 B to 6 KiB in 200 folders two levels deep, some ignored and some hidden.
void generate_vault(const fs::path& root, int notes) {
    std::mt19937 rng(42);
    std::uniform_int_distribution<int> size(200, 6000);
    static const char* words[] = {"note ",  "idea ",    "meeting ",    "plan ",
                                  "draft ", "- item\n", "# Heading\n", "[[link]] "};
    fs::create_directories(root);
    std::ofstream(root / ".gitignore") << "*.tmp\narchive/\n";
    for (int i = 0; i < notes; ++i) {
        fs::path dir = root / fmt::format("area{:02}", i % 20) / fmt::format("topic{:02}", (i / 20) % 10);
        if (i < 200) fs::create_directories(dir);
        std::string text = fmt::format("# Note {}\n\n", i);
        int n = size(rng);
        while (static_cast<int>(text.size()) < n) text += words[rng() % 8];
        std::ofstream(dir / fmt::format("note{:05}.md", i), std::ios::binary) << text;
    }
    fs::create_directories(root / "archive");
    for (int i = 0; i < 100; ++i) std::ofstream(root / "archive" / fmt::format("old{}.md", i)) << "old";
    fs::create_directories(root / ".git");
    std::ofstream(root / ".git" / "HEAD") << "ref: refs/heads/main\n";
}

// A host that wakes the bench when an event names a given path.
class TimingApp : public norvel::test::FakeApp {
public:
    void emit(std::string_view, std::string payload) override {
        std::lock_guard lock(m_);
        if (!wanted_.empty() && payload.find(wanted_) != std::string::npos) {
            arrived_ = Clock::now();
            wanted_.clear();
            cv_.notify_all();
        }
    }
    void expect(std::string text) {
        std::lock_guard lock(m_);
        wanted_ = std::move(text);
        arrived_.reset();
    }
    std::optional<Clock::time_point> wait(std::chrono::seconds limit) {
        std::unique_lock lock(m_);
        cv_.wait_for(lock, limit, [&] { return arrived_.has_value(); });
        return arrived_;
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    std::string wanted_;
    std::optional<Clock::time_point> arrived_;
};

}  // namespace

int main(int argc, char** argv) {
    fs::path vault;
    fs::path scratch;
    // Options meant for other benchmark programs (bench/run_all.sh passes some to all) are ignored.
    for (int i = 1; i < argc; ++i)
        if (!std::string_view(argv[i]).starts_with("--")) vault = argv[i];
    if (vault.empty()) {
        std::string t = (fs::temp_directory_path() / "watcher-bench-XXXXXX").string();
        if (!mkdtemp(t.data())) return 1;
        scratch = t;
        vault = scratch / "vault";
        auto t0 = Clock::now();
        generate_vault(vault, 20'000);
        std::printf("generated a vault of 20,000 notes in %.0f ms\n", ms_since(t0));
    }
    fs::path work = scratch.empty() ? fs::temp_directory_path() : scratch;

    // The peers read exactly the files the snapshot hashes.
    auto listing = norvel::vault::list_vault_entries(vault.string());
    if (!listing) {
        std::fprintf(stderr, "%s\n", listing.error().c_str());
        return 1;
    }
    fs::path list = work / "watcher-bench-files";
    std::uint64_t bytes = 0, files = 0;
    {
        std::ofstream out(list, std::ios::binary);
        for (const auto& f : listing->files) {
            if (f.ignored) continue;
            out << (vault / f.path).string() << '\0';
            bytes += f.size;
            ++files;
        }
    }
    std::printf("%llu files, %.1f MiB, %zu cores\n\n", static_cast<unsigned long long>(files), bytes / 1048576.0,
                norvel::platform::usable_cores());
    std::string sha_cmd = "xargs -0 -a '" + list.string() + "' sha256sum > /dev/null";
    // Hidden names, node_modules and .ntmp names are pruned as the snapshot's listing prunes them.
    std::string find_cmd = "find '" + vault.string() +
                           "' -mindepth 1 '(' -name '.*' -o -name node_modules -o -name '*.ntmp' ')' -prune"
                           " -o -type f -printf '%p %s %T@\\n' > /dev/null";

    // Warm the page cache for both sides.
    shell(sha_cmd);
    norvel::watcher::VaultSnapshot first;
    first = *norvel::watcher::take_vault_snapshot(vault, {});

    Timing snap = best_of(3, RUSAGE_SELF, [&] { first = *norvel::watcher::take_vault_snapshot(vault, {}); });
    Timing sha = best_of(3, RUSAGE_CHILDREN, [&] { shell(sha_cmd); });
    std::printf(
        "first snapshot        %8.1f ms (cpu %7.1f ms)   sha256sum  %8.1f ms (cpu %7.1f ms)   ratio %.2f (goal <= 1)\n",
        snap.wall, snap.cpu, sha.wall, sha.cpu, snap.wall / sha.wall);

    Timing rescan = best_of(5, RUSAGE_SELF, [&] { (void)norvel::watcher::take_vault_snapshot(vault, first); });
    Timing find = best_of(5, RUSAGE_CHILDREN, [&] { shell(find_cmd); });
    std::printf(
        "rescan, no change     %8.1f ms (cpu %7.1f ms)   find       %8.1f ms (cpu %7.1f ms)   ratio %.2f (goal <= "
        "1.5)\n",
        rescan.wall, rescan.cpu, find.wall, find.cpu, rescan.wall / find.wall);

    // Write to event: a real watch, and beside it a bare notifier on the same folder.
    TimingApp app;
    auto entry = norvel::watcher::start_vault_watch(vault.string(), app);
    if (!entry) {
        std::fprintf(stderr, "%s\n", entry.error().c_str());
        return 1;
    }
    std::mutex rm;
    std::condition_variable rcv;
    std::string raw_wanted;
    std::optional<Clock::time_point> raw_at;
    auto raw = norvel::platform::ChangeWatcher::create([&](norvel::platform::ChangeReport r) {
        auto* e = std::get_if<norvel::platform::ChangeEvent>(&r);
        if (!e) return;
        std::lock_guard lock(rm);
        for (const auto& p : e->paths)
            if (!raw_at && !raw_wanted.empty() && p.string().ends_with(raw_wanted)) {
                raw_at = Clock::now();
                rcv.notify_all();
            }
    });
    (void)(*raw)->watch_recursive(vault);
    std::this_thread::sleep_for(std::chrono::seconds(1));  // the watch's first snapshot

    // The new notes go into the folder of a note the vault already has.
    std::string folder;
    for (const auto& f : listing->files)
        if (!f.ignored && f.path.find('/') != std::string::npos) {
            folder = f.path.substr(0, f.path.rfind('/') + 1);
            break;
        }
    std::vector<double> event_ms, report_ms;
    for (int i = 0; i < 10; ++i) {
        std::string rel = fmt::format("{}latency{}.md", folder, i);
        app.expect("\"" + rel + "\"");
        {
            std::lock_guard lock(rm);
            raw_wanted = rel;
            raw_at.reset();
        }
        auto t0 = Clock::now();
        std::ofstream(vault / rel) << "written at " << i;
        auto at = app.wait(std::chrono::seconds(10));
        {
            std::unique_lock lock(rm);
            rcv.wait_for(lock, std::chrono::seconds(10), [&] { return raw_at.has_value(); });
            if (raw_at) report_ms.push_back(std::chrono::duration<double, std::milli>(*raw_at - t0).count());
        }
        if (at) event_ms.push_back(std::chrono::duration<double, std::milli>(*at - t0).count());
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    auto median = [](std::vector<double> v) {
        if (v.empty()) return -1.0;
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    std::printf("write to vault:changed %7.1f ms (median of %zu)           notifier report %6.2f ms (median of %zu)\n",
                median(event_ms), event_ms.size(), median(report_ms), report_ms.size());
    std::printf("  (the event waits out the 200 ms batch window, then one rescan of the vault)\n");

    raw->reset();
    entry->watcher.reset();
    while (norvel::watcher::running_watch_loops() != 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    for (int i = 0; i < 10; ++i) fs::remove(vault / fmt::format("{}latency{}.md", folder, i));
    fs::remove(list);
    if (!scratch.empty()) fs::remove_all(scratch);
    return 0;
}
