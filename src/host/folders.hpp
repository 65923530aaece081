#pragma once
// The program's folders: the XDG base directories named after the application identifier.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/user_folders.hpp"

namespace norvel::host {

// $XDG_CONFIG_HOME, $XDG_CACHE_HOME or $XDG_DATA_HOME when set to an absolute path, else
// ~/.config, ~/.cache or ~/.local/share; followed by the identifier.
std::expected<std::filesystem::path, std::string> app_folder(platform::XdgBase base, std::string_view identifier);

}  // namespace norvel::host
