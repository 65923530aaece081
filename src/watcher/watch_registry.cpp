/*
 * Keeps a mutex-guarded map from vault string to watch entry. join, insert_or_join and leave
 * change the subscriber count under the lock, and leave erases an entry once its count reaches
 * zero.
 */
#include "watcher/watch_registry.hpp"

namespace norvel::watcher {

WatchEntry::~WatchEntry() = default;

WatchRegistry::WatchRegistry(WatchRegistry&& other) noexcept {
    std::lock_guard lock(other.mutex_);
    // Only the source needs locking, since the registry under construction cannot yet be reached
    // by another thread.
    entries_ = std::move(other.entries_);
}

bool WatchRegistry::join(const std::string& vault) {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(vault);
    if (it == entries_.end()) return false;
    ++it->second.subscribers;
    return true;
}

std::optional<WatchEntry> WatchRegistry::insert_or_join(const std::string& vault, WatchEntry entry) {
    std::lock_guard lock(mutex_);
    auto [it, inserted] = entries_.try_emplace(vault);
    if (inserted) {
        it->second = std::move(entry);
        return std::nullopt;
    }
    ++it->second.subscribers;
    // The caller's entry is handed back unused, so its watcher is destroyed after the lock is
    // released.
    return entry;
}

void WatchRegistry::leave(const std::string& vault) {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(vault);
    if (it == entries_.end()) return;
    if (--it->second.subscribers == 0) entries_.erase(it);
}

std::optional<std::uint64_t> WatchRegistry::subscribers(const std::string& vault) const {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(vault);
    if (it == entries_.end()) return std::nullopt;
    return it->second.subscribers;
}

}  // namespace norvel::watcher
