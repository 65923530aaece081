/*
 * Lists the vault root's visible folders and makes a folder in the vault root from a name the page
 * gives, each behind a command. Listing reads the root with readdir and keeps entries that are
 * folders through links, have UTF-8 names and do not start with a dot. It then sorts them
 * case-insensitively. Making sanitises the name and checks it as a vault-relative path. It then
 * creates the folder through the vault held open, so a link swapped in after the check cannot lead
 * it outside.
 */
#include "vault/vault_folders.hpp"

#include <algorithm>
#include <memory>
#include <numeric>
#include <optional>

#include <dirent.h>
#include <sys/stat.h>

#include "host/api/command.hpp"
#include "platform/file_system.hpp"
#include "platform/json_record.hpp"
#include "platform/unicode_text.hpp"
#include "platform/utf8.hpp"
#include "vault/answers.hpp"
#include "vault/file_errors.hpp"
#include "vault/file_name.hpp"
#include "vault/path_guard.hpp"

namespace norvel::vault {

namespace {

// Lets a DirStream close the directory on every return path.
struct CloseDir {
    void operator()(DIR* d) const { ::closedir(d); }
};
using DirStream = std::unique_ptr<DIR, CloseDir>;

// The next entry of the vault root that is a folder (through links), has a UTF-8 name and is not
// hidden; nothing at the end.
std::optional<std::string> next_subdir_name(DIR* dir, std::string_view vault) {
    // The dot test also drops the "." and ".." entries that readdir gives.
    while (const dirent* entry = ::readdir(dir)) {
        std::string_view name = entry->d_name;
        if (name.starts_with('.') || !platform::is_valid_utf8(name)) continue;
        if (!platform::is_directory(join_vault_path(vault, name))) continue;
        return std::string(name);
    }
    return std::nullopt;
}

}  // namespace

std::expected<std::string, std::string> make_vault_dir(std::string_view vault, std::string_view name) {
    std::string stem = sanitize_file_name(name);
    // A blank name sanitises to UNTITLED and is refused; a name that sanitises to UNTITLED from
    // other text goes on.
    if (stem == UNTITLED && trim_white_space(name).empty()) return std::unexpected(std::string("empty folder name"));
    if (auto checked = resolve_vault_relative(vault, stem); !checked) return std::unexpected(checked.error());
    auto held = hold_vault(vault);
    if (!held) return std::unexpected(std::move(held).error());
    // The stem is one name, made in the held vault folder itself.
    auto entry = platform::locate_beneath(*held, stem);
    if (!entry) return std::unexpected(guarded_failure(MKDIR_FAILED, entry.error()));
    if (::mkdirat(entry->dir(), entry->name().c_str(), 0777) != 0) {
        // errno is kept before entry_status can overwrite it.
        int err = errno;
        // An existing folder, also one reached through a link inside the vault, is success.
        auto existing = err == EEXIST ? platform::entry_status(*entry) : platform::SysResult<struct stat>{};
        if (err != EEXIST || !existing || !S_ISDIR(existing->st_mode)) {
            // The name exists but its status could not be read because it led out of the vault, so
            // the answer is the escape text rather than the mkdir error.
            if (err == EEXIST && !existing && platform::leads_outside(existing.error())) {
                return std::unexpected(std::string("path escapes vault"));
            }
            // Any other case, including an existing entry that is not a folder, reports the saved
            // mkdir error.
            return std::unexpected(failure_text(MKDIR_FAILED, platform::SystemError{err, {}}));
        }
    }
    return stem;
}

std::expected<std::vector<std::string>, std::string> vault_root_subdirs(std::string_view vault) {
    std::vector<std::string> names;
    const std::string folder(vault);
    // A vault that is not a folder gives an empty list rather than an error.
    if (!platform::is_directory(folder)) return names;
    DirStream dir(::opendir(folder.c_str()));
    if (!dir) return std::unexpected(failure_text("read dir failed: ", platform::SystemError{errno, {}}));
    while (auto name = next_subdir_name(dir.get(), vault)) names.push_back(std::move(*name));

    // Sorted by the Unicode default lower-case mapping of the whole name (final sigma included).
    std::vector<std::string> keys;
    keys.reserve(names.size());
    for (const auto& n : names) keys.push_back(platform::lower_case(n));
    std::vector<std::size_t> order(names.size());
    std::iota(order.begin(), order.end(), 0);
    // Keys are lower-cased once, and the stable sort keeps readdir order for equal keys: "b", "A",
    // "a" gives "A", "a", "b".
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
    std::vector<std::string> sorted;
    sorted.reserve(names.size());
    for (std::size_t i : order) sorted.push_back(std::move(names[i]));
    return sorted;
}

std::string to_json(const std::vector<std::string>& names) {
    std::string out;
    platform::append_json_strings(out, names);
    return out;
}

host::Answer vault_subdirs(host::Call& call) {
    host::Args args(call);
    NORVEL_ARG(vault, args.string("vault"));
    return answer_json(vault_root_subdirs(vault), [](const auto& names) { return to_json(names); });
}

host::Answer vault_make_dir(host::Call& call) {
    host::Args args(call);
    NORVEL_ARG(vault, args.string("vault"));
    NORVEL_ARG(name, args.string("name"));
    return string_answer(make_vault_dir(vault, name));
}

}  // namespace norvel::vault
