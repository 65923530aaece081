#pragma once
// Creating, deleting, renaming and moving the files of a vault.

#include <expected>
#include <string>
#include <string_view>

#include "host/api/call.hpp"

namespace norvel::vault {

// Creates an empty note named after the title at the vault root; gives its name.
std::expected<std::string, std::string> new_note_file(std::string_view vault, std::string_view suggested_title);

std::expected<void, std::string> delete_vault_file(std::string_view vault, std::string_view path);

// Renames a file in its folder after a new title, keeping its extension; gives the new path.
std::expected<std::string, std::string> rename_vault_file(std::string_view vault, std::string_view path,
                                                          std::string_view new_title);

// Moves a file or folder to another vault-relative path; gives the new path.
std::expected<std::string, std::string> move_vault_path(std::string_view vault, std::string_view path,
                                                        std::string_view new_path);

host::Answer vault_new(host::Call& call);
host::Answer vault_move(host::Call& call);
host::Answer vault_delete(host::Call& call);
host::Answer vault_rename(host::Call& call);

}  // namespace norvel::vault
