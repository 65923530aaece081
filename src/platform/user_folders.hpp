#pragma once
// The user's folders as the environment names them: HOME, the XDG base directories, the session's
// runtime folder and the temporary folder. A variable counts only when it holds an absolute path;
// an empty or relative one is ignored, as the XDG base directory rules ask (and a relative
// temporary folder would lead nowhere from a child's own working folder).

#include <filesystem>
#include <optional>
#include <string_view>

namespace norvel::platform {

enum class XdgBase { config, cache, data };

// $HOME.
std::optional<std::filesystem::path> home_folder();
// $XDG_CONFIG_HOME, $XDG_CACHE_HOME or $XDG_DATA_HOME, else the home folder's fallback below.
std::optional<std::filesystem::path> xdg_base_folder(XdgBase base);
// ".config", ".cache" or ".local/share": where a base directory lives in the home folder.
std::string_view xdg_home_fallback(XdgBase base);
// $XDG_RUNTIME_DIR.
std::optional<std::filesystem::path> runtime_folder();
// $TMPDIR, else "/tmp".
std::filesystem::path temp_folder();

}  // namespace norvel::platform
