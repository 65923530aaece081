#include "vault/ignore_rules.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "host/api/app.hpp"
#include "host/api/command.hpp"
#include "platform/file_system.hpp"
#include "platform/path_text.hpp"
#include "platform/system_error.hpp"
#include "vault/file_errors.hpp"
#include "vault/path_guard.hpp"
#include "vault/vault_folders.hpp"

namespace norvel::vault {

namespace {

IgnoreRuleCache::Outcome load_rules(const std::string& folder) {
    std::string file = join_vault_path(folder, ".gitignore");
    auto st = platform::status(file);
    if (!st) {
        if (st.error().number == ENOENT) return nullptr;
        return std::unexpected(failure_text("ignore rules unavailable: ", st.error()));
    }
    if (!S_ISREG(st->st_mode)) return nullptr;
    auto rules = platform::read_gitignore(AT_FDCWD, file.c_str());
    if (!rules)
        return std::unexpected("ignore rules failed: " + file + ": " + platform::system_error_text(rules.error()));
    if (!rules->problems().empty())
        return std::unexpected("ignore rules failed: " + file + ": " + rules->problem_text());
    return std::make_shared<const platform::GitignoreRules>(std::move(*rules));
}

}  // namespace

const IgnoreRuleCache::Outcome& IgnoreRuleCache::rules_for(const std::string& folder) {
    auto it = rules_.find(folder);
    if (it == rules_.end()) it = rules_.emplace(folder, load_rules(folder)).first;
    return it->second;
}

std::expected<bool, std::string> is_path_ignored(IgnoreRuleCache& cache, std::string_view path) {
    // The guard's first step only: nothing but rule files is read, so the path need not exist.
    if (auto ok = resolve_vault_relative(cache.root().native(), path); !ok)
        return std::unexpected(std::move(ok).error());

    // The components as written (the path is relative here, so no leading "/").
    std::vector<std::string_view> parts = platform::path_components(path);

    // `relative` grows by one component per step; starts[k] is where the part below folder k begins.
    std::string folder = cache.root().native();
    std::string relative;
    std::vector<std::size_t> starts;
    std::vector<const platform::GitignoreRules*> folders;  // null: no rules there
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const auto& outcome = cache.rules_for(folder);
        if (!outcome) return std::unexpected(outcome.error());
        folders.push_back(outcome->get());
        if (!relative.empty()) relative.push_back('/');
        starts.push_back(relative.size());
        relative.append(parts[i]);
        folder = join_vault_path(folder, parts[i]);

        bool is_dir = i + 1 < parts.size();
        bool verdict = false;
        for (std::size_t k = 0; k < folders.size(); ++k) {
            if (!folders[k]) continue;
            auto m = folders[k]->match(std::string_view(relative).substr(starts[k]), is_dir);
            if (m != platform::IgnoreMatch::none) verdict = m == platform::IgnoreMatch::ignore;
        }
        if (verdict) return true;
    }
    return false;
}

std::expected<std::vector<std::string>, std::string> filter_ignored_paths(const std::string& vault,
                                                                          const std::vector<std::string>& paths) {
    auto root = platform::canonical(vault);
    if (!root) return std::unexpected(failure_text("folder unavailable: ", root.error()));
    IgnoreRuleCache cache{std::filesystem::path(std::move(*root))};
    std::vector<std::string> ignored;
    for (const auto& p : paths) {
        auto r = is_path_ignored(cache, p);
        if (!r) return std::unexpected(std::move(r).error());
        if (*r) ignored.push_back(p);
    }
    return ignored;
}

host::Answer vault_ignored_paths(host::Call& call) {
    host::Args args(call);
    NORVEL_ARG(vault, args.string("vault"));
    NORVEL_ARG(paths, args.strings("paths"));
    return host::json_answer(
        call, "ignore task failed: ",
        [vault = std::move(vault), paths = std::move(paths)]() -> std::expected<std::string, std::string> {
            auto ignored = filter_ignored_paths(vault, paths);
            if (!ignored) return std::unexpected(std::move(ignored).error());
            return to_json(*ignored);
        });
}

}  // namespace norvel::vault
