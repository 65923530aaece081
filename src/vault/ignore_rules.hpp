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
#include "platform/beneath.hpp"
#include "platform/gitignore.hpp"
#include "platform/ignore_stack.hpp"

namespace norvel::vault {

// The compiled rule files of one series of queries on one vault. A folder's outcome (its rules,
// none, or the failure met reading them) is computed once and reused, failures included, and so
// is the verdict on each folder of the last path asked about. The vault folder is held open from
// the start (its own path's links followed), and every folder below it is reached from that
// handle through no symbolic link.
class IgnoreRuleCache {
public:
    // null: the folder has no rule file
    using Outcome = std::expected<std::shared_ptr<const platform::GitignoreRules>, std::string>;

    explicit IgnoreRuleCache(std::filesystem::path root);
    const std::filesystem::path& root() const { return root_; }

    // The outcome for `folder` (a path starting with the root), the folder `relative` names below
    // the root ("" for the root itself), read on first use.
    const Outcome& rules_for(const std::string& folder, std::string_view relative);

private:
    friend std::expected<bool, std::string> is_path_ignored(IgnoreRuleCache& cache, std::string_view path);

    std::filesystem::path root_;
    platform::SysResult<platform::HeldFolder> held_;
    std::unordered_map<std::string, Outcome> rules_;
    // The folders of the last path asked about down to its first excluded one, the vault folder
    // first, each with the name it was entered by: a path in the same folders starts below them.
    struct Step {
        std::string name;
        std::string folder;
        platform::IgnoreStack stack;
    };
    std::vector<Step> trail_;
};

// true, false, or a failure text: the path guard's ("empty path", "absolute path not allowed",
// "path traversal blocked"), "ignore rules unavailable: " + system error text (a folder's
// ".gitignore" status cannot be read, e.g. the folder is a file or a symbolic link), "ignore
// rules failed: " + the reader's text (a ".gitignore" that cannot be read or holds a malformed
// pattern). A ".gitignore" that is not a regular file (platform::read_gitignore) holds no rules.
std::expected<bool, std::string> is_path_ignored(IgnoreRuleCache& cache, std::string_view path);

// The ignored subset of `paths`, in their order and exactly as given; the first failure is the
// answer. "folder unavailable: " + system error text when the vault cannot be canonicalised.
std::expected<std::vector<std::string>, std::string> filter_ignored_paths(const std::string& vault,
                                                                          const std::vector<std::string>& paths);

// `vault_ignored_paths` (arguments `vault`, `paths`): those of the paths the rules exclude, as a
// JSON array, worked out on the blocking pool.
host::Answer vault_ignored_paths(host::Call& call);

}  // namespace norvel::vault
