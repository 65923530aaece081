#pragma once
// The payload of "vault:changed": what one batch of changes touched in a watched vault.

#include <string>
#include <string_view>
#include <vector>

namespace norvel::watcher {

inline constexpr std::string_view VAULT_CHANGED_EVENT = "vault:changed";

struct RenamePair {
    std::string from;
    std::string to;
    bool operator==(const RenamePair&) const = default;
};

struct VaultChange {
    std::string vault;                // the vault string exactly as the watch was started with
    std::vector<std::string> paths;   // vault-relative, unique, sorted by bytes
    std::vector<RenamePair> renames;  // sorted by `from`
};

// Compact JSON with the keys "vault", "paths", "renames" (and "from", "to") in that order.
std::string to_json(const VaultChange& change);

}  // namespace norvel::watcher
