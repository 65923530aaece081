/*
 * Builds vault paths from page text and checks them. The text checks run before the link-resolving
 * check, so a ".." never reaches the filesystem. The link check climbs to the nearest existing
 * ancestor before comparing canonical forms. Failures from opening or stepping below the held
 * vault become answer texts. Paths are compared by canonical form, and by their text when that
 * fails.
 */
#include "vault/path_guard.hpp"

#include "platform/file_system.hpp"
#include "platform/path_text.hpp"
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
    if (platform::has_parent_component(relative)) return std::unexpected(std::string("path traversal blocked"));
    return join_vault_path(vault, relative);
}

std::expected<void, std::string> ensure_inside_vault(std::string_view vault, const std::string& path) {
    auto root = platform::canonical(std::string(vault));
    if (!root) return std::unexpected(failure_text("vault unavailable: ", root.error()));
    std::string candidate = path;
    for (;;) {
        // Example: with only the vault existing, "vault/new/sub/a.md" fails here and climbs
        // through "vault/new" to "vault", whose canonical form lies within the root, so it is
        // accepted.
        if (platform::status(candidate)) {
            auto real = platform::canonical(candidate);
            if (!real) return std::unexpected(failure_text("path unavailable: ", real.error()));
            if (platform::is_within(*root, *real)) return {};
            return std::unexpected(std::string("path escapes vault"));
        }
        // The entry exists but cannot be followed, so it is a link to nothing; climbing to its
        // parent would accept it, so it is refused here.
        if (platform::link_status(candidate)) return std::unexpected(std::string("path escapes vault"));
        std::string parent = platform::parent_path(candidate);
        // No parent left, or a path that is its own parent such as "/", means no existing ancestor
        // was found.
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

// A relative path that starts with "." ("./a", ".") is kept apart from the same path without it.
bool starts_with_dot(std::string_view path) { return path == "." || path.starts_with("./"); }

}  // namespace

bool same_path(std::string_view a, std::string_view b) {
    // Example: "a//b" and "a/./b" compare equal, while "./a" and "a" do not, since only one starts
    // with a dot.
    return starts_with_dot(a) == starts_with_dot(b) && platform::path_components(a) == platform::path_components(b);
}

bool is_same_file(const std::string& a, const std::string& b) {
    auto ca = platform::canonical(a);
    auto cb = platform::canonical(b);
    // Canonicalising fails for a path that does not exist, so two files not yet made are compared
    // by their text.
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
