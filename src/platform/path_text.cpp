/*
 * Looks at "/"-separated paths as text only, without the file system. path_components drops empty
 * and "." parts and keeps a leading "/" as its own component; last_entry_name reads its last
 * component.
 */
#include "platform/path_text.hpp"

#include <algorithm>

#include "platform/unicode_text.hpp"

namespace norvel::platform {

std::vector<std::string_view> path_components(std::string_view path) {
    std::vector<std::string_view> out;
    if (path.starts_with('/')) out.push_back("/");
    std::size_t i = 0;
    while (i < path.size()) {
        std::size_t j = path.find('/', i);
        if (j == std::string_view::npos) j = path.size();
        std::string_view part = path.substr(i, j - i);
        // Traced on "/a//./b": "/" first, then the empty part and "." are skipped, giving "/",
        // "a", "b".
        if (!part.empty() && part != ".") out.push_back(part);
        i = j + 1;
    }
    return out;
}

std::optional<std::string_view> last_entry_name(std::string_view path) {
    auto parts = path_components(path);
    // A last "/" means the path was only the root.
    if (parts.empty() || parts.back() == "/" || parts.back() == "..") return std::nullopt;
    return parts.back();
}

bool has_parent_component(std::string_view path) {
    auto parts = split_at(path, '/');
    return std::find(parts.begin(), parts.end(), "..") != parts.end();
}

bool is_within(std::string_view folder, std::string_view path) {
    if (!path.starts_with(folder)) return false;
    if (path.size() == folder.size()) return true;
    // Whole components: "/a" holds "/a/b" but not "/ab"; a folder "/" holds every path starting
    // with "/".
    return folder.ends_with('/') || path[folder.size()] == '/';
}

std::string with_forward_slashes(std::string_view path) {
    std::string out(path);
    std::replace(out.begin(), out.end(), '\\', '/');
    return out;
}

}  // namespace norvel::platform
