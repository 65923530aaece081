/*
 * Joins the identifier onto the chosen XDG base folder, or reports an error when that base is
 * unknown.
 */
#include "host/folders.hpp"

namespace norvel::host {

std::expected<std::filesystem::path, std::string> app_folder(platform::XdgBase base, std::string_view identifier) {
    auto folder = platform::xdg_base_folder(base);
    if (!folder) return std::unexpected(std::string("the home folder is unknown: HOME is not set to an absolute path"));
    return *folder / identifier;
}

}  // namespace norvel::host
