#pragma once
// The vault service's command tables, one per group; each handler lives in the unit whose work it
// does and is declared in that unit's header.

#include <span>

#include "host/api/command.hpp"

namespace norvel::vault {

// Path guard, reading and writing, file operations.
std::span<const host::Command> file_commands();
// Listing, search and ignore-rule queries.
std::span<const host::Command> listing_commands();
// Zip export, git status, opening and revealing with the desktop, document conversion.
std::span<const host::Command> export_commands();

}  // namespace norvel::vault
