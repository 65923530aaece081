/*
 * Reads the user's folders from environment variables, taking a value only when it starts with
 * '/'. xdg_base_folder falls back from its XDG variable to a fixed subfolder of HOME, and
 * temp_folder falls back to /tmp.
 */
#include "platform/user_folders.hpp"

#include <cstdlib>

namespace norvel::platform {

namespace {

std::optional<std::filesystem::path> absolute_env(const char* name) {
    const char* value = std::getenv(name);
    // An unset, empty or relative value all give nullopt, so callers take their fallback.
    if (!value || value[0] != '/') return std::nullopt;
    return std::filesystem::path(value);
}

}  // namespace

std::optional<std::filesystem::path> home_folder() { return absolute_env("HOME"); }

std::string_view xdg_home_fallback(XdgBase base) {
    switch (base) {
        case XdgBase::config: return ".config";
        case XdgBase::cache: return ".cache";
        case XdgBase::data: return ".local/share";
    }
    return {};
}

std::optional<std::filesystem::path> xdg_base_folder(XdgBase base) {
    const char* variable = base == XdgBase::config  ? "XDG_CONFIG_HOME"
                           : base == XdgBase::cache ? "XDG_CACHE_HOME"
                                                    : "XDG_DATA_HOME";
    // For example, HOME=/home/u with XDG_CACHE_HOME unset gives /home/u/.cache.
    if (auto folder = absolute_env(variable)) return folder;
    auto home = home_folder();
    if (!home) return std::nullopt;
    return *home / xdg_home_fallback(base);
}

std::optional<std::filesystem::path> runtime_folder() { return absolute_env("XDG_RUNTIME_DIR"); }

std::filesystem::path temp_folder() { return absolute_env("TMPDIR").value_or("/tmp"); }

}  // namespace norvel::platform
