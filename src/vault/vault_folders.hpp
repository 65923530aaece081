#pragma once
// Making a folder in a vault and listing the folders of its root.

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "host/api/call.hpp"

namespace norvel::vault {

// Makes the folder named after `name` (with missing parents); gives its name.
std::expected<std::string, std::string> make_vault_dir(std::string_view vault, std::string_view name);

// The names of the vault root's visible folders (links to folders included), sorted by their
// lower-case forms; empty when the vault is not a folder.
std::expected<std::vector<std::string>, std::string> vault_root_subdirs(std::string_view vault);

// A JSON array of strings.
std::string to_json(const std::vector<std::string>& names);

host::Answer vault_subdirs(host::Call& call);
host::Answer vault_make_dir(host::Call& call);

}  // namespace norvel::vault
