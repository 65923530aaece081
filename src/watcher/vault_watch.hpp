#pragma once
// Starting the notifier and the batch thread of one vault, and the two watch commands.

#include <expected>
#include <string>

#include "host/api/app.hpp"
#include "host/api/call.hpp"
#include "watcher/watch_registry.hpp"

namespace norvel::watcher {

// Runs on the blocking pool. Watches the folder `vault` names with a fresh notifier, channel and
// detached batch thread; the entry has one subscriber. Errors: "folder unavailable",
// "watcher init failed: {}", "watch failed: {}"; nothing is left running after one.
std::expected<WatchEntry, std::string> start_vault_watch(std::string vault, host::App& app);

// `vault_watch_start` (argument `vault`): joins the vault's watch or starts one; the managed
// registry comes in as the argument "state". `vault_watch_stop` leaves it.
host::Answer vault_watch_start(host::Call& call);
host::Answer vault_watch_stop(host::Call& call);

}  // namespace norvel::watcher
