#include "vault/git_status.hpp"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <system_error>

#include <sys/stat.h>
#include <unistd.h>

#include "host/api/app.hpp"
#include "host/api/command.hpp"
#include "platform/file_system.hpp"
#include "platform/json_record.hpp"
#include "platform/private_folder.hpp"
#include "platform/user_folders.hpp"
#include "platform/utf8.hpp"
#include "vault/git_config.hpp"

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

// Any setting of the user's git-lfs: where it keeps objects (`lfs.storage`, a folder it creates
// and fills while it cleans a file for the status), the transfer programs and the addresses it
// would use, and the rest. git-lfs takes the empty value of each for its default (for the
// storage the "lfs" folder of the repository folder, which for a status is one of its own).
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

// One setting given on git's command line; none for a key given without "=" (git's implicit true).
struct Setting {
    std::string key;
    std::optional<std::string> value;
};

// Runs `spec` (git_command's, with the environment of the run) with `overrides` and `args`, for at
// most git_time_limit: the standard output, when git ended with code 0 in time.
std::optional<std::string> run_git(platform::ProcessSpec spec, const std::vector<Setting>& overrides,
                                   std::vector<std::string> args) {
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
    if (!run || run->timed_out || !run->termination.success()) return std::nullopt;
    return std::move(run->out);
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Where the repository that holds a vault keeps its parts, as git found them from the vault folder.
struct Repository {
    std::string git_dir;     // the work tree's own folder: its HEAD and, unless moved, its index
    std::string common_dir;  // what every work tree of the repository shares: configuration, refs
    std::string objects;
    std::string index;
    std::string work_tree;
    std::string prefix;  // the vault folder's place in the work tree, "" or ending in "/"
};

// What rev-parse answers, a line each, for the questions of `queries` (each an option and its
// operands). A path that holds a line end leaves it unclear which line is which: then each question
// is asked alone, and its answer is all but the line end git adds.
std::optional<std::vector<std::string>> rev_parse(const std::string& vault,
                                                  const std::vector<std::vector<std::string>>& queries) {
    auto ask = [&vault](std::span<const std::vector<std::string>> some) {
        std::vector<std::string> args = {"rev-parse", "--path-format=absolute"};
        for (const auto& query : some) args.insert(args.end(), query.begin(), query.end());
        auto out = run_git(git_command(vault), {}, std::move(args));
        if (out && out->ends_with('\n')) out->pop_back();
        else out.reset();
        return out;
    };
    auto out = ask(queries);
    if (!out) return std::nullopt;
    std::vector<std::string> lines;
    for (std::string_view rest = *out;;) {
        const auto newline = rest.find('\n');
        lines.emplace_back(rest.substr(0, newline));
        if (newline == std::string_view::npos) break;
        rest.remove_prefix(newline + 1);
    }
    if (lines.size() == queries.size()) return lines;
    lines.clear();
    for (const auto& query : queries) {
        auto answer = ask({&query, 1});
        if (!answer) return std::nullopt;
        lines.push_back(std::move(*answer));
    }
    return lines;
}

// The repository of the vault folder, when its work tree holds the vault. Asking git where things
// are runs no program.
std::optional<Repository> find_repository(const std::string& vault) {
    auto lines = rev_parse(vault, {{"--is-inside-work-tree"},
                                   {"--absolute-git-dir"},
                                   {"--git-common-dir"},
                                   {"--git-path", "objects"},
                                   {"--git-path", "index"},
                                   {"--show-toplevel"},
                                   {"--show-prefix"}});
    if (!lines) return std::nullopt;
    // A work tree elsewhere (the repository's core.worktree) does not hold the vault: its files
    // are none of the vault's.
    if ((*lines)[0] != "true") return std::nullopt;
    for (std::size_t i = 1; i < 6; ++i)
        if (!(*lines)[i].starts_with('/')) return std::nullopt;
    Repository repo{std::move((*lines)[1]), std::move((*lines)[2]), std::move((*lines)[3]),
                    std::move((*lines)[4]), std::move((*lines)[5]), platform::utf8_lossy((*lines)[6])};
    while (!repo.prefix.empty() && is_space(repo.prefix.back())) repo.prefix.pop_back();
    return repo;
}

// The environment that makes git take `git_dir` and `common_dir` for the repository's folders,
// reading nothing of what the vault's folder would name instead (a worktree's "commondir").
platform::ProcessSpec git_command_in(const std::string& vault, const std::string& git_dir,
                                     const std::string& common_dir) {
    platform::ProcessSpec spec = git_command(vault);
    spec.added_env.insert(spec.added_env.end(), {{"GIT_DIR", git_dir}, {"GIT_COMMON_DIR", common_dir}});
    return spec;
}

// Every setting git reads for the repository: the user's own, then the repository's own
// configuration and its worktree's, with what they include (read once, here).
std::optional<std::vector<ConfigSetting>> list_configuration(const std::string& vault, const Repository& repo) {
    auto listing = run_git(git_command_in(vault, repo.git_dir, repo.common_dir), {},
                           {"config", "-z", "--show-scope", "--includes", "--list"});
    if (!listing) return std::nullopt;
    return parse_config_listing(*listing);
}

// The user's own configuration, which git reads for every repository; everything else
// (the repository's own file, its worktree file and what they include) came with the vault.
bool is_users_own(std::string_view scope) { return scope == "system" || scope == "global" || scope == "command"; }

// The overrides that keep every filter driver (and git-lfs extension) the vault's own
// configuration defines from running a program it names, and every other setting of git-lfs it
// makes from naming a place or a program: each overridden setting gets the user's own value when
// the user's configuration has one (so that a driver such as git-lfs's, which the vault
// redefines, still works as the user set it up), else its inert value. Settings only the user
// makes are left as they are.
std::vector<Setting> program_overrides(std::span<const ConfigSetting> settings) {
    std::map<std::string, std::string, std::less<>> overridden;            // with the inert value
    std::map<std::string, std::optional<std::string>, std::less<>> users;  // the last value of a key wins
    for (const auto& [scope, key, value] : settings) {
        if (!key.starts_with("filter.") && !is_lfs_setting(key)) continue;
        if (is_users_own(scope)) {
            users.insert_or_assign(key, value);
        } else {
            add_overridden(key, overridden);
        }
    }
    std::vector<Setting> overrides;
    for (auto& [key, inert] : overridden) {
        const auto own = users.find(key);
        overrides.push_back({key, own != users.end() ? own->second : std::optional<std::string>(std::move(inert))});
    }
    return overrides;
}

// The largest HEAD taken: a reference's name, or an object name, and a line end.
constexpr std::size_t HEAD_LIMIT = 64 * 1024;

// The work tree's HEAD, read once through one descriptor: a regular file, not too large.
std::optional<std::string> read_head(const std::string& git_dir) {
    auto fd = platform::open_read(git_dir + "/HEAD");
    if (!fd) return std::nullopt;
    struct stat st;
    if (::fstat(fd->get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    auto head = platform::read_all(fd->get(), HEAD_LIMIT);
    if (!head) return std::nullopt;
    return std::move(*head);
}

bool write_new_file(const std::string& path, std::string_view text) {
    auto fd = platform::create_exclusive(path, 0600);
    return fd && platform::write_all(fd->get(), text) && fd->close();
}

// What git takes for the repository folder during a status. It links to the vault's refs, packed
// refs, shallow list and info folder (excludes, attributes), which name no program; the rest it
// holds itself: the configuration the overrides were decided from (the repository's own and its
// worktree's settings, no include left among them, so that git reads no other file of the vault's
// for it), a copy of HEAD, and what git-lfs writes (its "lfs" storage, the format version it adds
// to the configuration). Objects, index and work tree are the vault's, given by environment.
std::optional<platform::PrivateFolder> private_repository(const Repository& repo,
                                                          std::span<const ConfigSetting> settings) {
    auto head = read_head(repo.git_dir);
    if (!head) return std::nullopt;
    auto made = platform::PrivateFolder::make(platform::temp_folder(), "norvel4-git-");
    if (!made) return std::nullopt;
    const std::string& folder = made->path();

    std::vector<ConfigSetting> own;
    for (const auto& setting : settings) {
        if (setting.scope != "local" && setting.scope != "worktree") continue;
        if (setting.key.starts_with("include.") || setting.key.starts_with("includeif.")) continue;
        own.push_back(setting);
    }
    if (!write_new_file(folder + "/config", config_file_text(own)) || !write_new_file(folder + "/HEAD", *head))
        return std::nullopt;
    for (const char* shared : {"refs", "packed-refs", "shallow", "info"}) {
        std::error_code ec;
        std::filesystem::create_symlink(repo.common_dir + "/" + shared, folder + "/" + shared, ec);
        if (ec) return std::nullopt;
    }
    return std::move(*made);
}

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
    const auto repo = find_repository(vault);
    if (!repo) return {};
    const auto settings = list_configuration(vault, *repo);
    if (!settings) return {};
    // What git reads from here on is decided: the configuration the overrides were made for,
    // whatever the vault's own files say by then. The folder goes after the status, whether git
    // ended, failed or was killed; no folder, no status.
    const auto folder = private_repository(*repo, *settings);
    if (!folder) return {};
    platform::ProcessSpec spec = git_command_in(vault, folder->path(), folder->path());
    spec.added_env.insert(
        spec.added_env.end(),
        {{"GIT_OBJECT_DIRECTORY", repo->objects}, {"GIT_INDEX_FILE", repo->index}, {"GIT_WORK_TREE", repo->work_tree}});
    // A submodule's own configuration may name drivers of its own: its work tree is not looked
    // into (git would run a status inside it), only the commit it is at.
    auto porcelain = run_git(std::move(spec), program_overrides(*settings),
                             {"status", "--porcelain=v1", "-b", "-z", "--ignore-submodules=dirty", "--", "."});
    if (!porcelain) return {};
    return parse_porcelain_status(*porcelain, repo->prefix);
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
