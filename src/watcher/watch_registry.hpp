#pragma once
// The running watches of the process, one per vault string, with their subscriber counts.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/change_notifier.hpp"

namespace norvel::watcher {

struct WatchEntry {
    WatchEntry() = default;
    WatchEntry(std::unique_ptr<platform::ChangeWatcher> w, std::uint64_t n) : watcher(std::move(w)), subscribers(n) {}
    WatchEntry(WatchEntry&&) noexcept = default;
    WatchEntry& operator=(WatchEntry&&) noexcept = default;
    ~WatchEntry();  // out of line: discarding a watcher happens in one place

    // Owning it keeps the notifier running; discarding it ends the watch.
    std::unique_ptr<platform::ChangeWatcher> watcher;
    // Starts not yet matched by a stop; never 0 while the entry exists.
    std::uint64_t subscribers = 1;
};

// Keyed by the vault string exactly as the page gave it. Each operation holds the lock for one
// lookup and update only.
class WatchRegistry {
public:
    WatchRegistry() = default;
    // Only for handing a fresh registry to state management.
    WatchRegistry(WatchRegistry&& other) noexcept;

    // Adds a subscriber to the running watch of `vault`; false when there is none.
    bool join(const std::string& vault);

    // Inserts `entry`, unless a watch of `vault` appeared meanwhile: that one then gains a
    // subscriber and `entry` is handed back, to be discarded outside the lock.
    std::optional<WatchEntry> insert_or_join(const std::string& vault, WatchEntry entry);

    // Removes a subscriber; the last one removes the entry and discards its watcher (which only
    // signals the notifier's thread). A vault without entry is left alone.
    void leave(const std::string& vault);

    // The subscriber count of `vault`, or nothing when it is not watched.
    std::optional<std::uint64_t> subscribers(const std::string& vault) const;

private:
    mutable std::mutex mutex_;
    std::map<std::string, WatchEntry> entries_;
};

}  // namespace norvel::watcher
