#pragma once
// Copying an outside file into the root of a vault.

#include <expected>
#include <string>
#include <string_view>

#include "host/api/call.hpp"

namespace norvel::vault {

// The local path a "file://" address names, or "bad file url: " and the reason.
std::expected<std::string, std::string> file_url_to_path(std::string_view url);

// Copies the file `src` (a path, or a "file://" address) to a free name at the vault root; gives
// that name. A file that already lies there is answered without copying.
std::expected<std::string, std::string> import_vault_file(std::string_view vault, std::string_view src);

host::Answer vault_import_file(host::Call& call);

}  // namespace norvel::vault
