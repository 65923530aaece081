#pragma once
// The vault service's commands, one group per unit so that each is registered where it lives.

#include <span>

#include "host/api/command.hpp"

namespace norvel::vault {

// Path guard, reading and writing, file operations.
std::span<const host::Command> file_commands();
// Listing, search and ignore-rule queries.
std::span<const host::Command> listing_commands();
// Zip export, git status, opening and revealing with the desktop.
std::span<const host::Command> export_commands();

// The listing's commands, all asynchronous: `vault_list` (argument `vault`), `vault_search`
// (`vault`, `query`) and `vault_ignored_paths` (`vault`, `paths`).
host::Answer vault_list(host::Call& call);
host::Answer vault_search(host::Call& call);
host::Answer vault_ignored_paths(host::Call& call);

}  // namespace norvel::vault
