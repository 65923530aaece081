#pragma once
// The program's folders: the XDG base directories named after the application identifier, and
// the folder of the executable.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace norvel::host {

enum class BaseDir { config, cache, data };

// $XDG_CONFIG_HOME, $XDG_CACHE_HOME or $XDG_DATA_HOME when set to an absolute path, else
// ~/.config, ~/.cache or ~/.local/share; followed by the identifier.
std::expected<std::filesystem::path, std::string> app_folder(BaseDir base, std::string_view identifier);

// The folder holding the running executable.
std::expected<std::filesystem::path, std::string> executable_folder();

}  // namespace norvel::host
