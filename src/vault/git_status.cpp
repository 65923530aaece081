#include "vault/git_status.hpp"

#include <algorithm>
#include <optional>
#include <set>

#include "host/api/app.hpp"
#include "host/api/command.hpp"
#include "platform/json_record.hpp"
#include "platform/utf8.hpp"

namespace norvel::vault {

namespace {

// The settings that leave a filter driver inert: an empty command is no filter, and a required
// one would fail the status. A driver whose name holds "=" gets them through the environment
// (git splits "-c" at the first "=", "--config-env" at the last).
struct InertSetting {
    const char* name;
    const char* value;
    const char* variable;
};
constexpr InertSetting INERT_SETTINGS[] = {{"clean", "", "NORVEL_GIT_EMPTY"},
                                           {"smudge", "", "NORVEL_GIT_EMPTY"},
                                           {"process", "", "NORVEL_GIT_EMPTY"},
                                           {"required", "false", "NORVEL_GIT_FALSE"}};

struct GitRun {
    std::optional<std::string> out;  // the standard output, when git ended with code 0
    std::optional<int> code;         // how git ended, when it ended by itself in time
};

// Runs git with the fixed settings, the given filter drivers made inert and `args`, for at most
// git_time_limit.
GitRun run_git(const std::string& vault, const std::set<std::string>& drivers, std::vector<std::string> args) {
    platform::ProcessSpec spec = git_command(vault);
    // Command-line settings outrank every configuration file, so no driver that a vault's own
    // files define can run.
    bool through_env = false;
    for (const auto& name : drivers) {
        for (const auto& setting : INERT_SETTINGS) {
            std::string key = "filter." + name + "." + setting.name;
            if (name.find('=') == std::string::npos) {
                spec.args.insert(spec.args.end(), {"-c", key + "=" + setting.value});
            } else {
                spec.args.push_back("--config-env=" + key + "=" + setting.variable);
                through_env = true;
            }
        }
    }
    if (through_env)
        spec.added_env.insert(spec.added_env.end(), {{"NORVEL_GIT_EMPTY", ""}, {"NORVEL_GIT_FALSE", "false"}});
    spec.args.insert(spec.args.end(), std::make_move_iterator(args.begin()), std::make_move_iterator(args.end()));
    auto run = platform::run_to_end(spec, git_time_limit);
    GitRun result;
    if (!run || run->timed_out) return result;
    result.code = run->termination.code;
    if (run->termination.success()) result.out = std::move(run->out);
    return result;
}

// The filter drivers that the configuration git reads for the vault names (its includes
// followed; reading it runs nothing), or nothing when git could not say.
std::optional<std::set<std::string>> filter_drivers(const std::string& vault) {
    auto run = run_git(vault, {}, {"config", "-z", "--name-only", "--get-regexp", "^filter\\."});
    std::set<std::string> drivers;
    if (run.code == 1) return drivers;  // no such setting
    if (!run.out) return std::nullopt;
    std::string_view rest = *run.out;
    while (!rest.empty()) {
        std::string_view key = rest.substr(0, rest.find('\0'));
        rest.remove_prefix(std::min(rest.size(), key.size() + 1));
        // "filter.<driver>.<setting>"; the driver may itself hold dots.
        if (!key.starts_with("filter.")) continue;
        key.remove_prefix(std::string_view("filter.").size());
        const auto dot = key.rfind('.');
        if (dot != std::string_view::npos) drivers.emplace(key.substr(0, dot));
    }
    return drivers;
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
    spec.args = {"-c", "core.fsmonitor=false",     "-c", "core.untrackedCache=false",
                 "-c", "core.hooksPath=/dev/null", "-C", vault};
    spec.added_env = {{"GIT_OPTIONAL_LOCKS", "0"}};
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
    auto drivers = filter_drivers(vault);
    if (!drivers) return {};
    auto prefix_out = run_git(vault, *drivers, {"rev-parse", "--show-prefix"}).out;
    if (!prefix_out) return {};
    std::string prefix = platform::utf8_lossy(*prefix_out);
    while (!prefix.empty() && is_space(prefix.back())) prefix.pop_back();
    // A submodule's own configuration may name drivers of its own: its work tree is not looked
    // into (git would run a status inside it), only the commit it is at.
    auto porcelain =
        run_git(vault, *drivers, {"status", "--porcelain=v1", "-b", "-z", "--ignore-submodules=dirty", "--", "."}).out;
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
