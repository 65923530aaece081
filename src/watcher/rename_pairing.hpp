#pragma once
// Recognising renames between two snapshots of a vault.

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "watcher/vault_change.hpp"
#include "watcher/vault_snapshot.hpp"

namespace norvel::watcher {

enum class PairingPass { identity, content };

// Whether the file that was at a removed path and the file now at an added path are one file:
// the same device and inode, or (content pass) the same non-zero size and the same SHA-256.
bool fingerprints_match(PairingPass pass, const FileFingerprint& removed, const FileFingerprint& added);

// Every (removed, added) pair whose fingerprints match in this pass, ambiguous ones included.
std::vector<std::pair<std::string, std::string>> pair_renames(const std::set<std::string>& removed,
                                                              const std::set<std::string>& added,
                                                              const VaultSnapshot& previous, const VaultSnapshot& next,
                                                              PairingPass pass);

// The renames between `previous` and `next`: first the notifier's `reported` pairs whose ends
// were removed and added, then the identity pass, then the content pass, each taking only
// unambiguous pairs. Sorted by `from`. Adds every removed and added path to `touched`.
std::vector<RenamePair> detect_renames(const VaultSnapshot& previous, const VaultSnapshot& next,
                                       const std::vector<RenamePair>& reported, std::set<std::string>& touched);

}  // namespace norvel::watcher
