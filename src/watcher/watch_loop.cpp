/*
 * Runs the batch thread of one vault. It waits for a first report, gathers more until a fixed
 * window closes, reduces them to touched paths and reported renames, rescans against the last
 * snapshot and emits one change event. WatchLoopToken keeps a process-wide count of live loops,
 * and the loop returns once the channel closes.
 */
#include "watcher/watch_loop.hpp"

#include <atomic>
#include <set>
#include <variant>
#include <vector>

#include "watcher/event_path.hpp"
#include "watcher/rename_pairing.hpp"
#include "watcher/vault_change.hpp"
#include "watcher/vault_snapshot.hpp"

namespace norvel::watcher {

namespace {

std::atomic<std::size_t> live_loops{0};

class ChannelReports final : public ReportSource {
public:
    explicit ChannelReports(platform::Receiver<platform::ChangeReport> receiver) : receiver_(std::move(receiver)) {}
    Clock::time_point now() override { return Clock::now(); }
    Received wait() override {
        auto item = receiver_.receive();
        if (!item) return {platform::ReceiveStatus::closed, std::nullopt};
        return {platform::ReceiveStatus::item, std::move(item)};
    }
    Received wait_for(Clock::duration limit) override { return receiver_.receive_for(limit); }

private:
    platform::Receiver<platform::ChangeReport> receiver_;
};

struct Batch {
    bool rescan = false;
    std::set<std::string> touched;
    std::vector<RenamePair> reported;
};

Batch read_batch(const std::filesystem::path& vault, std::vector<platform::ChangeReport>& reports) {
    Batch batch;
    for (auto& report : reports) {
        auto* event = std::get_if<platform::ChangeEvent>(&report);
        // A report that is not a ChangeEvent names no path but still makes the batch rescan.
        if (!event) {
            batch.rescan = true;
            continue;
        }
        // Renames become a reported pair only when both ends lie inside the vault; their paths are
        // still added to touched below.
        if (event->kind == platform::ChangeKind::rename && event->paths.size() == 2) {
            auto from = event_relative_path(vault, event->paths[0]);
            auto to = event_relative_path(vault, event->paths[1]);
            if (from && to) batch.reported.push_back({*from, *to});
        }
        for (const auto& path : event->paths)
            if (auto rel = event_relative_path(vault, path)) batch.touched.insert(std::move(*rel));
    }
    return batch;
}

void watch(WatchContext context) {
    ReportSource& source = *context.reports;
    VaultSnapshot previous;
    // If the first scan fails, the snapshot stays empty, so every file the next good scan finds
    // counts as added.
    if (auto first = take_vault_snapshot(context.vault_path, {})) previous = std::move(*first);

    for (;;) {
        auto first = source.wait();
        if (first.status != platform::ReceiveStatus::item) return;
        std::vector<platform::ChangeReport> reports;
        reports.push_back(std::move(*first.item));
        // Fixed from the first report: a steady stream of changes still gets an event every window.
        const auto deadline = source.now() + BATCH_WINDOW;
        for (;;) {
            auto now = source.now();
            // Example: a first report at t=0 sets the deadline at 200 ms. Reports arriving before
            // then join this batch, and later ones start the next.
            if (now > deadline) break;
            auto next = source.wait_for(deadline - now);
            // A time-out or a closed channel ends the batch; after a close, this batch is still
            // emitted and the next wait() ends the loop.
            if (next.status != platform::ReceiveStatus::item) break;
            reports.push_back(std::move(*next.item));
        }

        Batch batch = read_batch(context.vault_path, reports);
        reports.clear();
        if (!batch.rescan && batch.touched.empty()) continue;

        VaultChange change;
        // If the rescan fails, the old snapshot is kept and the event carries no renames.
        if (auto next = take_vault_snapshot(context.vault_path, previous)) {
            change.renames = detect_renames(previous, *next, batch.reported, batch.touched);
            previous = std::move(*next);
        }
        change.vault = context.vault;
        // touched is a std::set, so the paths are unique and sorted; detect_renames has already
        // added every removed and added path.
        change.paths.assign(batch.touched.begin(), batch.touched.end());
        context.app->emit(VAULT_CHANGED_EVENT, to_json(change));
    }
}

}  // namespace

std::unique_ptr<ReportSource> channel_reports(platform::Receiver<platform::ChangeReport> receiver) {
    return std::make_unique<ChannelReports>(std::move(receiver));
}

WatchLoopToken::WatchLoopToken() { live_loops.fetch_add(1); }
WatchLoopToken::~WatchLoopToken() {
    // A moved-from token has live_ false, so only the last owner decrements the count.
    if (live_) live_loops.fetch_sub(1);
}

std::size_t running_watch_loops() { return live_loops.load(); }

void run_watch_loop(WatchContext context) {
    // The token is the last thing to go, after the snapshot and the rest of the context.
    WatchLoopToken token = std::move(context.token);
    watch(std::move(context));
}

}  // namespace norvel::watcher
