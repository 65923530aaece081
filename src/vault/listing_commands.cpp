/*
 * Gives the host one table of the listing, search and ignored-paths commands, each marked to run
 * asynchronously.
 */
#include <array>

#include "vault/commands.hpp"
#include "vault/ignore_rules.hpp"
#include "vault/listing.hpp"
#include "vault/search.hpp"

namespace norvel::vault {

std::span<const host::Command> listing_commands() {
    // Static storage keeps the table alive after the call returns, so the returned span never
    // dangles.
    static constexpr std::array commands{
        host::Command{"vault_list", host::Runs::async, vault_list},
        host::Command{"vault_search", host::Runs::async, vault_search},
        host::Command{"vault_ignored_paths", host::Runs::async, vault_ignored_paths},
    };
    return commands;
}

}  // namespace norvel::vault
