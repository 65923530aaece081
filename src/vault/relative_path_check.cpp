/*
 * Checks a vault-relative path's text alone, splitting it at each "/" and refusing any component
 * that is exactly "..".
 */
#include "vault/relative_path_check.hpp"

namespace norvel::vault {

std::expected<void, std::string> check_relative_path(std::string_view relative) {
    if (relative.empty()) return std::unexpected(std::string("empty path"));
    if (relative.front() == '/') return std::unexpected(std::string("absolute path not allowed"));
    std::size_t i = 0;
    while (i <= relative.size()) {
        std::size_t j = relative.find('/', i);
        if (j == std::string_view::npos) j = relative.size();
        // Example: "a/../b" is refused, while "a/..b" and "a/" pass; a trailing "/" gives a last,
        // empty component.
        if (relative.substr(i, j - i) == "..") return std::unexpected(std::string("path traversal blocked"));
        i = j + 1;
    }
    return {};
}

}  // namespace norvel::vault
