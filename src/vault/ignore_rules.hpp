#pragma once
// Whether vault-relative paths are excluded by the vault's ".gitignore" files, answered from the
// rule files alone (the paths need not exist). Rules come from ".gitignore" in the vault folder
// and in every folder on the path, none from above the vault; the nearest folder with a matching
// pattern decides and a path below an excluded folder is ignored. Every prefix of a path is
// matched as a folder, the whole path always as a file.

#include <cstdint>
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

namespace norvel::vault {

// The rule files that apply in one folder of a walk, the vault folder's first, each with where
// its patterns stand there (see GitignoreRules::enter): a step down costs the rule files times
// the sub-folder's name, so a chain of folders with a rule file each costs about its depth times
// its rules, not its depth times its whole paths.
class IgnoreStack {
public:
    using Rules = std::shared_ptr<const platform::GitignoreRules>;

    // Makes this the stack of the sub-folder `name` of `outer`'s folder (reusing this one's room).
    void enter(const IgnoreStack& outer, std::string_view name);
    // Adds the folder's own rule file.
    void push(Rules rules);
    // Whether the entry `name` of the folder is excluded: the nearest rule file with a matching
    // pattern decides.
    bool excludes(std::string_view name, bool is_dir) const;

private:
    // The rule files, innermost first; shared by the stacks of the folders below.
    struct Level {
        std::shared_ptr<const Level> outer;
        Rules rules;
        std::size_t offset;  // of its position in words_
    };
    std::shared_ptr<const Level> innermost_;
    std::vector<std::uint64_t> words_;
};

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
        IgnoreStack stack;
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
