#include "vault/git_status.hpp"

#include <algorithm>
#include <map>
#include <optional>
#include <span>

#include "host/api/app.hpp"
#include "host/api/command.hpp"
#include "platform/json_record.hpp"
#include "platform/private_folder.hpp"
#include "platform/user_folders.hpp"
#include "platform/utf8.hpp"

namespace norvel::vault {

namespace {

// A setting that names a program, with the value that leaves it inert.
struct ProgramSetting {
    const char* name;
    const char* inert;
};
// A filter driver's: an empty command is no filter, and a required one would fail the status.
constexpr ProgramSetting FILTER_SETTINGS[] = {{"clean", ""}, {"smudge", ""}, {"process", ""}, {"required", "false"}};
// A git-lfs extension's, which git-lfs runs while it cleans a file: an empty one fails the clean.
constexpr ProgramSetting LFS_EXTENSION_SETTINGS[] = {{"clean", ""}, {"smudge", ""}};

// The group whose settings name programs that `key` belongs to ("filter.<driver>" or
// "lfs.extension.<name>"), and its settings.
std::optional<std::pair<std::string_view, std::span<const ProgramSetting>>> program_group(std::string_view key) {
    const auto dot = key.rfind('.');
    if (dot == std::string_view::npos) return std::nullopt;
    const std::string_view group = key.substr(0, dot);
    if (group.starts_with("filter.")) return std::pair{group, std::span<const ProgramSetting>(FILTER_SETTINGS)};
    if (group.starts_with("lfs.extension."))
        return std::pair{group, std::span<const ProgramSetting>(LFS_EXTENSION_SETTINGS)};
    return std::nullopt;
}

// What the configuration is asked for: the filter drivers and every setting of git-lfs.
constexpr const char* CONFIG_OVERRIDDEN = "^(filter|lfs)\\.|^remote\\..*\\.lfs(push)?url$";

// Where git-lfs keeps what it cleans, its temporary files and its logs.
constexpr std::string_view LFS_STORAGE = "lfs.storage";

// Any other setting of the user's git-lfs: where it keeps objects (`lfs.storage`, a folder it
// creates and fills while it cleans a file for the status), the transfer programs and the
// addresses it would use, and the rest. git-lfs takes the empty value of each for its default
// (for the storage the repository's own "lfs" folder, which a status replaces by one of its own).
bool is_lfs_setting(std::string_view key) {
    if (key.starts_with("lfs.")) return true;
    return key.starts_with("remote.") && (key.ends_with(".lfsurl") || key.ends_with(".lfspushurl"));
}

// The settings of the vault's own `key` overrides, each with the value that leaves it inert:
// all of its group's program settings, or the key alone for any other setting of git-lfs.
void add_overridden(std::string_view key, std::map<std::string, std::string, std::less<>>& overridden) {
    if (const auto group = program_group(key)) {
        for (const auto& setting : group->second)
            overridden.emplace(std::string(group->first) + "." + setting.name, setting.inert);
    } else if (is_lfs_setting(key)) {
        overridden.emplace(key, "");
    }
}

// One configuration value; none for a key given without "=" (git's implicit true).
struct Setting {
    std::string key;
    std::optional<std::string> value;
};

struct GitRun {
    std::optional<std::string> out;  // the standard output, when git ended with code 0
    std::optional<int> code;         // how git ended, when it ended by itself in time
};

// Runs git with the fixed settings, `overrides` and `args`, for at most git_time_limit.
GitRun run_git(const std::string& vault, const std::vector<Setting>& overrides, std::vector<std::string> args) {
    platform::ProcessSpec spec = git_command(vault);
    // Command-line settings outrank every configuration file. A key whose driver name holds "="
    // goes through the environment (git splits "-c" at the first "=", "--config-env" at the last).
    for (std::size_t i = 0; i < overrides.size(); ++i) {
        const auto& [key, value] = overrides[i];
        if (key.find('=') == std::string::npos) {
            spec.args.insert(spec.args.end(), {"-c", value ? key + "=" + *value : key});
        } else {
            const std::string variable = "NORVEL_GIT_VALUE_" + std::to_string(i);
            spec.args.push_back("--config-env=" + key + "=" + variable);
            spec.added_env.emplace_back(variable, value.value_or("true"));
        }
    }
    spec.args.insert(spec.args.end(), std::make_move_iterator(args.begin()), std::make_move_iterator(args.end()));
    auto run = platform::run_to_end(spec, git_time_limit);
    GitRun result;
    if (!run || run->timed_out) return result;
    result.code = run->termination.code;
    if (run->termination.success()) result.out = std::move(run->out);
    return result;
}

// The user's own configuration, which git reads for every repository; everything else
// (the repository's own file, its worktree file and what they include) came with the vault.
bool is_users_own(std::string_view scope) { return scope == "system" || scope == "global" || scope == "command"; }

// The settings a status gets on the command line, and whether it needs a storage for git-lfs.
struct Overrides {
    std::vector<Setting> settings;
    // A filter driver of the user's may start their git-lfs, and their own configuration names no
    // storage for it: git-lfs would store in the repository's "lfs" folder, which a vault from
    // someone else may have made a link to any folder of the user's (as it may its "objects" or
    // "tmp" folder, where git-lfs also removes files older than an hour).
    bool needs_lfs_storage = false;
};

// The overrides that keep every filter driver (and git-lfs extension) the vault's own
// configuration defines from running a program it names, and every other setting of git-lfs it
// makes from naming a place or a program: each overridden setting gets the user's own value when
// the user's configuration has one (so that a driver such as git-lfs's, which the vault
// redefines, still works as the user set it up), else its inert value. Settings only the user
// makes are left as they are. Reading the configuration (its includes followed) runs nothing;
// nothing when git could not say.
std::optional<Overrides> program_overrides(const std::string& vault) {
    auto run = run_git(vault, {}, {"config", "-z", "--show-scope", "--get-regexp", CONFIG_OVERRIDDEN});
    if (run.code == 1) return Overrides{};  // no such setting
    if (!run.out) return std::nullopt;

    std::map<std::string, std::string, std::less<>> overridden;            // with the inert value
    std::map<std::string, std::optional<std::string>, std::less<>> users;  // the last value of a key wins
    std::string_view rest = *run.out;
    auto next = [&rest] {
        std::string_view field = rest.substr(0, rest.find('\0'));
        rest.remove_prefix(std::min(rest.size(), field.size() + 1));
        return field;
    };
    bool users_filter = false;
    while (!rest.empty()) {
        // "<scope>" NUL "<key>" ["\n" value] NUL; a driver's name may hold dots.
        const std::string_view scope = next();
        const std::string_view entry = next();
        const auto newline = entry.find('\n');
        const std::string_view key = entry.substr(0, newline);
        if (!is_users_own(scope)) {
            add_overridden(key, overridden);
            continue;
        }
        users_filter = users_filter || key.starts_with("filter.");
        if (newline == std::string_view::npos) {
            users.insert_or_assign(std::string(key), std::nullopt);
        } else {
            users.insert_or_assign(std::string(key), std::string(entry.substr(newline + 1)));
        }
    }

    Overrides overrides;
    overrides.needs_lfs_storage = users_filter && !users.contains(LFS_STORAGE);
    for (auto& [key, inert] : overridden) {
        const auto own = users.find(key);
        overrides.settings.push_back(
            {key, own != users.end() ? own->second : std::optional<std::string>(std::move(inert))});
    }
    return overrides;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

void keep_below(std::vector<std::string>& changed, std::string path, std::string_view prefix) {
    if (!path.starts_with(prefix)) return;
    path.erase(0, prefix.size());
    changed.push_back(std::move(path));
}

}  // namespace

platform::ProcessSpec git_command(const std::string& vault) {
    platform::ProcessSpec spec;
    spec.program = "git";
    spec.args = {"-c", "core.fsmonitor=false",
                 "-c", "core.untrackedCache=false",
                 "-c", "core.hooksPath=/dev/null",
                 "-c", "protocol.allow=never",
                 "-C", vault};
    // A status needs no transport, and a partial clone's missing objects would be fetched through
    // one that the vault's configuration names. The empty list of allowed protocols also outranks
    // a protocol.<name>.allow of the vault's own, which protocol.allow does not.
    spec.added_env = {{"GIT_OPTIONAL_LOCKS", "0"}, {"GIT_NO_LAZY_FETCH", "1"}, {"GIT_ALLOW_PROTOCOL", ""}};
    return spec;
}

GitStatus parse_porcelain_status(std::string_view output, std::string_view prefix) {
    static constexpr std::string_view BRANCH_LINE = "## ";
    static constexpr std::string_view NO_COMMITS = "No commits yet on ";
    static constexpr std::string_view INITIAL = "Initial commit on ";

    std::vector<std::string_view> records;
    for (std::size_t begin = 0; begin <= output.size();) {
        std::size_t end = output.find('\0', begin);
        if (end == std::string_view::npos) end = output.size();
        if (end > begin) records.push_back(output.substr(begin, end - begin));
        begin = end + 1;
    }

    GitStatus status;
    for (std::size_t i = 0; i < records.size(); ++i) {
        std::string_view raw = records[i];
        std::string text = platform::utf8_lossy(raw);
        if (text.size() >= 3 && text.starts_with(BRANCH_LINE)) {
            std::string_view branch = std::string_view(text).substr(BRANCH_LINE.size());
            if (branch.starts_with(NO_COMMITS) || branch.starts_with(INITIAL)) branch.remove_prefix(NO_COMMITS.size());
            status.branch = std::string(branch.substr(0, branch.find("...")));
            continue;
        }
        if (raw.size() < 3) continue;
        keep_below(status.changed, text.substr(3), prefix);
        // A rename or copy carries its source path in the next record.
        const char x = raw[0], y = raw[1];
        if ((x == 'R' || x == 'C' || y == 'C' || y == 'R') && i + 1 < records.size()) {
            ++i;
            keep_below(status.changed, platform::utf8_lossy(records[i]), prefix);
        }
    }
    std::sort(status.changed.begin(), status.changed.end());
    status.changed.erase(std::unique(status.changed.begin(), status.changed.end()), status.changed.end());
    return status;
}

GitStatus git_status_of_vault(const std::string& vault) {
    // git would receive the vault cut short at a NUL byte and report another folder.
    if (vault.find('\0') != std::string::npos) return {};
    auto overrides = program_overrides(vault);
    if (!overrides) return {};
    // git-lfs keeps what it cleans for the status in a folder of this status's own, removed after
    // it whether git ended, failed or was killed: a status needs nothing stored, and the user's
    // next `git add` cleans into the repository's storage again. No folder, no status.
    std::optional<platform::PrivateFolder> lfs_storage;
    if (overrides->needs_lfs_storage) {
        auto made = platform::PrivateFolder::make(platform::temp_folder(), "norvel4-lfs-");
        if (!made) return {};
        lfs_storage.emplace(std::move(*made));
        std::erase_if(overrides->settings, [](const Setting& s) { return s.key == LFS_STORAGE; });
        overrides->settings.push_back({std::string(LFS_STORAGE), lfs_storage->path()});
    }
    const auto& settings = overrides->settings;
    auto where = run_git(vault, settings, {"rev-parse", "--is-inside-work-tree", "--show-prefix"}).out;
    if (!where) return {};
    // A work tree elsewhere (the repository's core.worktree) does not hold the vault: its files
    // are none of the vault's.
    const auto newline = where->find('\n');
    if (newline == std::string::npos || std::string_view(*where).substr(0, newline) != "true") return {};
    std::string prefix = platform::utf8_lossy(std::string_view(*where).substr(newline + 1));
    while (!prefix.empty() && is_space(prefix.back())) prefix.pop_back();
    // A submodule's own configuration may name drivers of its own: its work tree is not looked
    // into (git would run a status inside it), only the commit it is at.
    auto porcelain =
        run_git(vault, settings, {"status", "--porcelain=v1", "-b", "-z", "--ignore-submodules=dirty", "--", "."}).out;
    if (!porcelain) return {};
    return parse_porcelain_status(*porcelain, prefix);
}

std::string git_status_json(const GitStatus& status) {
    std::string out;
    platform::JsonRecord(out).string("branch", status.branch).strings("changed", status.changed).close();
    return out;
}

host::Answer vault_git_status(host::Call& call) {
    host::Args args(call);
    NORVEL_ARG(vault, args.string("vault"));
    return host::json_answer(
        call, "git status failed: ", [vault = std::move(vault)]() -> std::expected<std::string, std::string> {
            return git_status_json(git_status_of_vault(vault));
        });
}

}  // namespace norvel::vault
