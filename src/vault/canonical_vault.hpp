#pragma once
// The canonical form of a vault folder, by which the pages tell connected folders apart.

#include <expected>
#include <string>
#include <string_view>

#include "host/api/call.hpp"

namespace norvel::vault {

struct CanonicalVault {
    std::string path;            // every link resolved, invalid UTF-8 replaced, "\" as "/"
    std::string comparison_key;  // the same text on this platform
};

std::expected<CanonicalVault, std::string> canonical_vault(std::string_view vault);

// {"path":…,"comparisonKey":…}
std::string to_json(const CanonicalVault& v);

host::Answer vault_canonical_path(host::Call& call);

}  // namespace norvel::vault
