#pragma once
// Starting the notifier and the batch thread of one vault.

#include <expected>
#include <string>

#include "host/api/app.hpp"
#include "watcher/watch_registry.hpp"

namespace norvel::watcher {

// Runs on the blocking pool. Watches the folder `vault` names with a fresh notifier, channel and
// detached batch thread; the entry has one subscriber. Errors: "folder unavailable",
// "watcher init failed: {}", "watch failed: {}"; nothing is left running after one.
std::expected<WatchEntry, std::string> start_vault_watch(std::string vault, host::App& app);

}  // namespace norvel::watcher
