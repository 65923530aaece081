#include "vault/path_guard.hpp"

#include <vector>

#include "platform/file_system.hpp"
#include "vault/file_errors.hpp"

namespace norvel::vault {

std::string join_vault_path(std::string_view vault, std::string_view relative) {
    std::string joined;
    joined.reserve(vault.size() + 1 + relative.size());
    joined.append(vault);
    if (!vault.empty() && vault.back() != '/') joined.push_back('/');
    joined.append(relative);
    return joined;
}

std::expected<std::string, std::string> resolve_vault_relative(std::string_view vault, std::string_view relative) {
    if (relative.empty()) return std::unexpected(std::string("empty path"));
    if (relative.front() == '/') return std::unexpected(std::string("absolute path not allowed"));
    std::size_t begin = 0;
    while (begin <= relative.size()) {
        std::size_t end = relative.find('/', begin);
        if (end == std::string_view::npos) end = relative.size();
        // A backslash is part of a name here, so "a\.." is one ordinary component.
        if (relative.substr(begin, end - begin) == "..") return std::unexpected(std::string("path traversal blocked"));
        begin = end + 1;
    }
    return join_vault_path(vault, relative);
}

bool is_within(std::string_view folder, std::string_view path) {
    if (!path.starts_with(folder)) return false;
    if (path.size() == folder.size()) return true;
    return folder.ends_with('/') || path[folder.size()] == '/';
}

std::expected<void, std::string> ensure_inside_vault(std::string_view vault, const std::string& path) {
    auto root = platform::canonical(std::string(vault));
    if (!root) return std::unexpected(failure_text("vault unavailable: ", root.error()));
    std::string candidate = path;
    for (;;) {
        if (platform::status(candidate)) {
            auto real = platform::canonical(candidate);
            if (!real) return std::unexpected(failure_text("path unavailable: ", real.error()));
            if (is_within(*root, *real)) return {};
            return std::unexpected(std::string("path escapes vault"));
        }
        if (platform::link_status(candidate)) return std::unexpected(std::string("path escapes vault"));
        std::string parent = platform::parent_path(candidate);
        if (parent.empty() || parent == candidate) return std::unexpected(std::string("path escapes vault"));
        candidate = std::move(parent);
    }
}

std::expected<std::string, std::string> guard_vault_path(std::string_view vault, std::string_view relative) {
    auto resolved = resolve_vault_relative(vault, relative);
    if (!resolved) return resolved;
    if (auto inside = ensure_inside_vault(vault, *resolved); !inside) return std::unexpected(inside.error());
    return resolved;
}

std::expected<platform::HeldFolder, std::string> hold_vault(std::string_view vault) {
    auto held = platform::HeldFolder::open(std::string(vault));
    if (!held) return std::unexpected(failure_text("vault unavailable: ", held.error()));
    return std::move(*held);
}

std::string guarded_failure(std::string_view prefix, const platform::SystemError& error) {
    if (platform::leads_outside(error)) return "path escapes vault";
    return failure_text(prefix, error);
}

namespace {

// A leading "/" and, only in first place, "." count as components; empty and inner "." parts do not.
std::vector<std::string_view> components(std::string_view path) {
    std::vector<std::string_view> parts;
    std::size_t begin = 0;
    if (path.starts_with('/')) parts.push_back("/");
    while (begin < path.size()) {
        std::size_t end = path.find('/', begin);
        if (end == std::string_view::npos) end = path.size();
        std::string_view part = path.substr(begin, end - begin);
        if (!part.empty() && (part != "." || (begin == 0 && parts.empty()))) parts.push_back(part);
        begin = end + 1;
    }
    return parts;
}

}  // namespace

bool same_path(std::string_view a, std::string_view b) { return components(a) == components(b); }

bool is_same_file(const std::string& a, const std::string& b) {
    auto ca = platform::canonical(a);
    auto cb = platform::canonical(b);
    if (ca && cb) return *ca == *cb;
    return same_path(a, b);
}

bool is_same_file(const platform::EntryAt& entry, std::string_view entry_path, const std::string& other) {
    auto ca = platform::entry_canonical(entry);
    auto cb = platform::canonical(other);
    if (ca && cb) return *ca == *cb;
    return same_path(entry_path, other);
}

}  // namespace norvel::vault
