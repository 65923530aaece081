#pragma once
// Whether vault-relative paths are excluded by the vault's ".gitignore" files, answered from the
// rule files alone (the paths need not exist). Rules come from ".gitignore" in the vault folder
// and in every folder on the path, none from above the vault; the nearest folder with a matching
// pattern decides and a path below an excluded folder is ignored. Every prefix of a path is
// matched as a folder, the whole path always as a file.

#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "host/api/call.hpp"
#include "platform/gitignore.hpp"

namespace norvel::vault {

// The compiled rule files of one series of queries on one vault. A folder's outcome (its rules,
// none, or the failure met reading them) is computed once and reused, failures included.
class IgnoreRuleCache {
public:
    // null: the folder has no rule file
    using Outcome = std::expected<std::shared_ptr<const platform::GitignoreRules>, std::string>;

    explicit IgnoreRuleCache(std::filesystem::path root) : root_(std::move(root)) {}
    const std::filesystem::path& root() const { return root_; }

    // The outcome for `folder` (a path starting with the root), read on first use.
    const Outcome& rules_for(const std::string& folder);

private:
    std::filesystem::path root_;
    std::unordered_map<std::string, Outcome> rules_;
};

// true, false, or a failure text: the path guard's ("empty path", "absolute path not allowed",
// "path traversal blocked"), "ignore rules unavailable: " + system error text (a folder's
// ".gitignore" status cannot be read, e.g. the folder is a file), "ignore rules failed: " + the
// reader's text (a ".gitignore" that cannot be read or holds a malformed pattern).
std::expected<bool, std::string> is_path_ignored(IgnoreRuleCache& cache, std::string_view path);

// The ignored subset of `paths`, in their order and exactly as given; the first failure is the
// answer. "folder unavailable: " + system error text when the vault cannot be canonicalised.
std::expected<std::vector<std::string>, std::string> filter_ignored_paths(const std::string& vault,
                                                                          const std::vector<std::string>& paths);

// `vault_ignored_paths` (arguments `vault`, `paths`): those of the paths the rules exclude, as a
// JSON array, worked out on the blocking pool.
host::Answer vault_ignored_paths(host::Call& call);

}  // namespace norvel::vault
