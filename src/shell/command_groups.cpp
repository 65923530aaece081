/*
 * Collects every subsystem's command group into one static array, built once, which command_index
 * turns into the name index.
 */
#include "shell/dispatch.hpp"

#include <array>

#include "shell/commands.hpp"
#include "vault/commands.hpp"
#include "watcher/commands.hpp"

namespace norvel::shell {

std::span<const std::span<const host::Command>> command_groups() {
    static const std::array groups{
        shell_commands(),         vault::file_commands(),    vault::listing_commands(),
        vault::export_commands(), watcher::watch_commands(), extra_commands(),
    };
    return groups;
}

}  // namespace norvel::shell
