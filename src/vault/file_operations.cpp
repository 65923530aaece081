#include "vault/file_operations.hpp"

#include <algorithm>

#include "platform/file_system.hpp"
#include "platform/utf8.hpp"
#include "vault/file_errors.hpp"
#include "vault/file_name.hpp"
#include "vault/path_guard.hpp"

namespace norvel::vault {

namespace {

namespace fs = platform;

constexpr int LAST_NUMBER = 9998;

}  // namespace

std::string with_forward_slashes(std::string_view path) {
    std::string out(path);
    std::replace(out.begin(), out.end(), '\\', '/');
    return out;
}

std::expected<std::string, std::string> new_note_file(std::string_view vault, std::string_view suggested_title) {
    const std::string folder(vault);
    if (!fs::is_directory(folder)) return std::unexpected("vault not found: " + folder);
    const std::string stem = sanitize_file_name(suggested_title);
    std::string name = stem + ".md";
    for (int n = 2; path_exists(join_vault_path(vault, name)); ++n) {
        if (n > LAST_NUMBER) return std::unexpected(std::string("too many collisions"));
        name = stem + "-" + std::to_string(n) + ".md";
    }
    // Exclusive, so a file that appeared since the test above is never emptied.
    auto file = fs::create_exclusive(join_vault_path(vault, name), 0666);
    if (!file) return std::unexpected(failure_text("create failed: ", file.error()));
    if (auto closed = file->close(); !closed) return std::unexpected(failure_text("create failed: ", closed.error()));
    return name;
}

std::expected<void, std::string> delete_vault_file(std::string_view vault, std::string_view path) {
    auto resolved = guard_vault_path(vault, path);
    if (!resolved) return std::unexpected(std::move(resolved).error());
    // unlink refuses a folder, which is never removed here.
    if (auto r = fs::unlink(*resolved); !r) return std::unexpected(failure_text("delete failed: ", r.error()));
    return {};
}

std::expected<std::string, std::string> rename_vault_file(std::string_view vault, std::string_view path,
                                                          std::string_view new_title) {
    auto resolved = guard_vault_path(vault, path);
    if (!resolved) return std::unexpected(std::move(resolved).error());
    const std::string& source = *resolved;
    if (!path_exists(source)) return std::unexpected("source not found: " + std::string(path));

    const std::string parent = fs::parent_path(path);
    const std::string folder = parent.empty() ? std::string(vault) : join_vault_path(vault, parent);

    const std::string_view source_name = fs::last_component(path);
    std::string extension = "md";
    if (std::size_t dot = source_name.rfind('.'); dot != std::string_view::npos && dot > 0) {
        std::string_view own = source_name.substr(dot + 1);
        if (!own.empty() && platform::is_valid_utf8(own)) extension = own;
    }

    const std::string stem = sanitize_file_name(new_title);
    std::string name = stem + "." + extension;
    std::string target = join_vault_path(folder, name);
    for (int n = 2; path_exists(target) && !is_same_file(target, source); ++n) {
        if (n > LAST_NUMBER) return std::unexpected(std::string("too many collisions"));
        name = stem + "-" + std::to_string(n) + "." + extension;
        target = join_vault_path(folder, name);
    }
    const std::string new_path = with_forward_slashes(parent.empty() ? name : parent + "/" + name);

    // The rename goes where the free-name test looked, even when the answer spells a "\" in a
    // folder name as "/".
    if (auto inside = ensure_inside_vault(vault, target); !inside) return std::unexpected(inside.error());
    if (!same_path(target, source)) {
        // Never onto an entry that appeared since the test, nor onto the file a link at the
        // source leads to.
        if (auto r = rename_failed(fs::rename_no_replace(source, target)); !r) return std::unexpected(r.error());
    }
    return new_path;
}

std::expected<std::string, std::string> move_vault_path(std::string_view vault, std::string_view path,
                                                        std::string_view new_path) {
    auto source = resolve_vault_relative(vault, path);
    if (!source) return source;
    auto destination = resolve_vault_relative(vault, new_path);
    if (!destination) return destination;
    if (auto inside = ensure_inside_vault(vault, *source); !inside) return std::unexpected(inside.error());
    if (auto inside = ensure_inside_vault(vault, *destination); !inside) return std::unexpected(inside.error());

    if (same_path(*source, *destination)) return std::string(path);
    if (path_exists(*destination)) return std::unexpected(std::string("destination already exists"));
    if (!path_exists(*source)) return std::unexpected(std::string("source not found"));

    auto made = fs::create_directories(fs::parent_path(*destination));
    if (!made) return std::unexpected(failure_text("mkdir failed: ", made.error()));
    if (auto r = move_failed(fs::rename_no_replace(*source, *destination)); !r) {
        fs::remove_directories(*made);
        return std::unexpected(r.error());
    }
    return with_forward_slashes(new_path);
}

}  // namespace norvel::vault
