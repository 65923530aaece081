#pragma once
// What the watcher remembers of a vault between rescans: one fingerprint per visible file.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>

#include "platform/sha256.hpp"

namespace norvel::watcher {

struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    bool operator==(const FileIdentity&) const = default;
};

struct FileTime {
    std::int64_t seconds = 0;
    std::uint32_t nanoseconds = 0;
    bool operator==(const FileTime&) const = default;
};

struct FileFingerprint {
    FileIdentity identity;
    std::optional<FileTime> modified;  // absent when the system reports an invalid time
    std::uint64_t size = 0;
    platform::Sha256Digest sha256{};
};

// Vault-relative path ("/"-separated, as the listing gives it) to fingerprint.
using VaultSnapshot = std::unordered_map<std::string, FileFingerprint>;

// Lists the vault and fingerprints every file the ".gitignore" rules do not exclude, hashing
// only files that are new or whose identity, time or size changed since `previous`. Files this
// scan could not see (unreadable, or newly ignored) keep their entry from `previous`. The error
// is the listing's.
std::expected<VaultSnapshot, std::string> take_vault_snapshot(const std::filesystem::path& vault,
                                                              const VaultSnapshot& previous);

}  // namespace norvel::watcher
