#pragma once
// Handing vault content to the desktop: a file to its default program, a folder to the file
// manager, both through "xdg-open". A file that could run code (a script, a program, an
// installer, a launcher, or any file with an execute bit) is never opened: its folder is.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "host/api/call.hpp"

namespace norvel::vault {

// The part of the path's last name after its last "."; none without a dot, when the only dot
// leads the name, or when it is not valid UTF-8. Lower-cased in ASCII.
std::optional<std::string> lowercase_extension(std::string_view path);

// Whether files with this (lower-case) extension run code when opened.
bool is_denied_extension(std::string_view extension);

// Runs "xdg-open" with `path`, or with its folder when `containing_folder` is set and `path` is a
// regular file, and waits for it. Errors: "open failed: {}" (not started), "open failed".
std::expected<void, std::string> launch_default_opener(const std::string& path, bool containing_folder);

// Opens one file of the vault (path guard first); its folder when the file could run code.
std::expected<void, std::string> open_vault_file(const std::string& vault, const std::string& path);
// Opens the vault folder in the file manager.
std::expected<void, std::string> reveal_vault_folder(const std::string& vault);

// The commands (asynchronous): `vault_open` (vault, path) and `vault_reveal` (vault); both answer null.
host::Answer vault_open(host::Call& call);
host::Answer vault_reveal(host::Call& call);

}  // namespace norvel::vault
