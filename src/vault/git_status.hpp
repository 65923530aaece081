#pragma once
// The branch of the git repository that holds a vault folder and the files below the folder that
// git reports as changed, from git's own machine-readable output. git missing, the folder outside
// a repository or git failing all give an empty status: the pages show nothing then.

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "host/api/call.hpp"
#include "platform/process.hpp"

namespace norvel::vault {

struct GitStatus {
    std::string branch;                // "" when git gave none
    std::vector<std::string> changed;  // below the vault folder, sorted by bytes, unique
};

// "git" with the settings every run gets (no file-system monitor, no untracked cache, no hooks,
// no transport, run in the vault folder), GIT_OPTIONAL_LOCKS=0, so that git itself writes
// nothing to the repository while it answers, and no lazy fetch of a partial clone's missing
// objects; callers append their own arguments. The user's git-lfs still writes when a run cleans
// a file it keeps: it stores the file's bytes in the "lfs" folder of the repository folder unless
// lfs.storage names another, and records its format version in the repository's configuration
// where it is missing.
platform::ProcessSpec git_command(const std::string& vault);

// The status from the output of `status --porcelain=v1 -b -z`, keeping only paths below `prefix`
// (the vault folder's place in the repository, "" or ending in "/"), with the prefix removed.
GitStatus parse_porcelain_status(std::string_view output, std::string_view prefix);

// How long one git run may take; then git is killed and the status is empty.
inline constexpr std::chrono::seconds git_time_limit{5};

// Asks git, once each, where the vault's repository keeps its parts and for every setting of its
// configuration (includes followed). From those settings: which filter drivers, git-lfs
// extensions and other settings of git-lfs the vault's own configuration makes; for the status
// those are made inert (or given the user's own values for them) and no submodule's work tree is
// looked into, so that no program the vault's own files name runs and the user's git-lfs stores
// nothing where the vault's settings say. The status takes a folder of its own in the temporary
// folder for the repository folder, removed after it: its configuration is the one the settings
// were read from, no include left, whatever the vault's files say meanwhile, and what git-lfs
// writes (what it cleans, unless the user's own lfs.storage names a folder, and its format
// version) goes there, never through the vault's repository folder, which a vault from someone
// else may have filled with links to any folder of the user's. A vault that its repository's work
// tree does not hold gets the empty status. Never fails.
GitStatus git_status_of_vault(const std::string& vault);

// {"branch":"...","changed":[...]}
std::string git_status_json(const GitStatus& status);

// The `vault_git_status` command (asynchronous): argument `vault`; answers a GitStatus.
host::Answer vault_git_status(host::Call& call);

}  // namespace norvel::vault
