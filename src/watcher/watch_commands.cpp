/*
 * Lists the host's two watch commands: start is marked async and stop sync. The array is static,
 * so the returned span stays valid.
 */
#include <array>

#include "watcher/commands.hpp"
#include "watcher/vault_watch.hpp"

namespace norvel::watcher {

std::span<const host::Command> watch_commands() {
    static constexpr std::array commands{
        host::Command{"vault_watch_start", host::Runs::async, vault_watch_start},
        host::Command{"vault_watch_stop", host::Runs::sync, vault_watch_stop},
    };
    return commands;
}

}  // namespace norvel::watcher
