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

IgnoreRuleCache::Outcome unavailable(const platform::SystemError& error) {
    return std::unexpected(failure_text("ignore rules unavailable: ", error));
}

// The rules of the folder `relative` names below `root`, reached through no symbolic link: one
// on the way is no folder of the vault, as a file there is not.
IgnoreRuleCache::Outcome load_rules(const platform::SysResult<platform::HeldFolder>& root, const std::string& folder,
                                    std::string_view relative) {
    if (!root) return root.error().number == ENOENT ? IgnoreRuleCache::Outcome(nullptr) : unavailable(root.error());
    platform::UniqueFd below;
    if (!relative.empty()) {
        auto opened = platform::open_without_links(root->fd(), relative, O_PATH | O_DIRECTORY);
        if (!opened)
            return opened.error().number == ENOENT ? IgnoreRuleCache::Outcome(nullptr) : unavailable(opened.error());
        below = std::move(*opened);
    }
    const int dir = relative.empty() ? root->fd() : below.get();
    // The status tells a folder that cannot be searched from a rule file that cannot be read. A
    // name that is no regular file is not opened at all; the reader checks again what it opened.
    struct stat st;
    if (::fstatat(dir, ".gitignore", &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) return nullptr;
        return unavailable(platform::SystemError{errno, {}});
    }
    if (!S_ISREG(st.st_mode)) return nullptr;
    auto rules = platform::read_gitignore(dir, ".gitignore");
    if (!rules || !rules->problems().empty()) {
        return std::unexpected("ignore rules failed: " + join_vault_path(folder, ".gitignore") + ": " +
                               (rules ? rules->problem_text() : platform::system_error_text(rules.error())));
    }
    return std::make_shared<const platform::GitignoreRules>(std::move(*rules));
}

}  // namespace

IgnoreRuleCache::IgnoreRuleCache(std::filesystem::path root)
    : root_(std::move(root)), held_(platform::HeldFolder::open(root_.native())) {}

const IgnoreRuleCache::Outcome& IgnoreRuleCache::rules_for(const std::string& folder, std::string_view relative) {
    auto it = rules_.find(folder);
    if (it == rules_.end()) it = rules_.emplace(folder, load_rules(held_, folder, relative)).first;
    return it->second;
}

std::expected<bool, std::string> is_path_ignored(IgnoreRuleCache& cache, std::string_view path) {
    // The guard's first step only: nothing but rule files is read, so the path need not exist.
    if (auto ok = resolve_vault_relative(cache.root().native(), path); !ok)
        return std::unexpected(std::move(ok).error());

    // The components as written (the path is relative here, so no leading "/"). trail[i] is the
    // folder that holds parts[i]; those the last path shared are taken as they are.
    std::vector<std::string_view> parts = platform::path_components(path);
    auto& trail = cache.trail_;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const std::string_view entered = i == 0 ? std::string_view() : parts[i - 1];
        if (i >= trail.size() || trail[i].name != entered) {
            trail.resize(i);
            std::string folder = i == 0 ? cache.root().native() : join_vault_path(trail[i - 1].folder, entered);
            // The path as written up to the folder's own name.
            const std::string_view relative = i == 0 ? std::string_view()
                                                     : path.substr(0, entered.data() + entered.size() - path.data());
            const auto& outcome = cache.rules_for(folder, relative);
            if (!outcome) return std::unexpected(outcome.error());
            platform::IgnoreStack stack;
            if (i > 0) stack.enter(trail[i - 1].stack, entered);
            if (*outcome) stack.push(*outcome);
            trail.push_back({std::string(entered), std::move(folder), std::move(stack)});
        }
        // Every folder on the way is asked about as a folder, the path itself as a file; a folder
        // the trail already goes through was found not excluded before.
        const bool is_dir = i + 1 < parts.size();
        if (is_dir && i + 1 < trail.size() && trail[i + 1].name == parts[i]) continue;
        if (trail[i].stack.excludes(parts[i], is_dir)) return true;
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
