#include "vault/file_operations.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "host/api/command.hpp"
#include "platform/file_system.hpp"
#include "platform/path_text.hpp"
#include "platform/utf8.hpp"
#include "vault/answers.hpp"
#include "vault/file_errors.hpp"
#include "vault/file_name.hpp"
#include "vault/path_guard.hpp"

namespace norvel::vault {

namespace {

constexpr int LAST_NUMBER = 9998;

// Whether a name in the folder is taken: its status can be read, a link followed.
bool taken(int folder, const std::string& name) {
    struct stat st;
    return name.find('\0') == std::string::npos && ::fstatat(folder, name.c_str(), &st, 0) == 0;
}

}  // namespace

using platform::with_forward_slashes;

// Each command holds the vault folder open and acts on the handles of the folders that hold its
// entries, so a folder swapped for a link while it runs cannot lead it out of the vault.

std::expected<std::string, std::string> new_note_file(std::string_view vault, std::string_view suggested_title) {
    const std::string folder(vault);
    auto held = platform::HeldFolder::open(folder);
    struct stat st;
    if (!held || ::fstat(held->fd(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        return std::unexpected("vault not found: " + folder);
    }
    const std::string stem = sanitize_file_name(suggested_title);
    std::string name = stem + ".md";
    for (int n = 2; taken(held->fd(), name); ++n) {
        if (n > LAST_NUMBER) return std::unexpected(std::string("too many collisions"));
        name = stem + "-" + std::to_string(n) + ".md";
    }
    // Exclusive, so a file that appeared since the test above is never emptied.
    int fd = ::openat(held->fd(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return std::unexpected(failure_text(CREATE_FAILED, platform::SystemError{errno, {}}));
    platform::UniqueFd file(fd);
    if (auto closed = file.close(); !closed) return std::unexpected(failure_text(CREATE_FAILED, closed.error()));
    return name;
}

std::expected<void, std::string> delete_vault_file(std::string_view vault, std::string_view path) {
    if (auto checked = resolve_vault_relative(vault, path); !checked) return std::unexpected(checked.error());
    auto held = hold_vault(vault);
    if (!held) return std::unexpected(std::move(held).error());
    auto entry = platform::locate_beneath(*held, path);
    if (!entry) return std::unexpected(guarded_failure("delete failed: ", entry.error()));
    // unlink refuses a folder, which is never removed here; a link is removed, not what it leads to.
    if (entry->name().find('\0') != std::string::npos) {
        return std::unexpected(failure_text("delete failed: ", {0, platform::NUL_IN_PATH}));
    }
    if (::unlinkat(entry->dir(), entry->name().c_str(), 0) != 0) {
        return std::unexpected(failure_text("delete failed: ", platform::SystemError{errno, {}}));
    }
    return {};
}

std::expected<std::string, std::string> rename_vault_file(std::string_view vault, std::string_view path,
                                                          std::string_view new_title) {
    auto resolved = resolve_vault_relative(vault, path);
    if (!resolved) return resolved;
    const std::string& source = *resolved;
    auto held = hold_vault(vault);
    if (!held) return std::unexpected(std::move(held).error());
    auto from = platform::locate_beneath(*held, path);
    if (!from && platform::leads_outside(from.error())) return std::unexpected(std::string("path escapes vault"));
    if (!from || !platform::entry_status(*from)) return std::unexpected("source not found: " + std::string(path));

    const std::string parent = platform::parent_path(path);
    const std::string folder = parent.empty() ? std::string(vault) : join_vault_path(vault, parent);

    const std::string_view source_name = platform::last_entry_name(path).value_or("");
    std::string extension = "md";
    if (std::size_t dot = source_name.rfind('.'); dot != std::string_view::npos && dot > 0) {
        std::string_view own = source_name.substr(dot + 1);
        if (!own.empty() && platform::is_valid_utf8(own)) extension = own;
    }

    // The candidates lie in the folder that holds the source, reached by the same handles.
    const std::string stem = sanitize_file_name(new_title);
    std::string name = stem + "." + extension;
    std::string target = join_vault_path(folder, name);
    // The source itself may carry the name: the canonical forms of both, read from their handles,
    // or, when either has none, the paths.
    const auto source_canonical = platform::entry_canonical(*from);
    auto is_source = [&] {
        auto candidate = platform::entry_canonical(from->sibling(name));
        if (candidate && source_canonical) return *candidate == *source_canonical;
        return same_path(target, source);
    };
    for (int n = 2; taken(from->dir(), name) && !is_source(); ++n) {
        if (n > LAST_NUMBER) return std::unexpected(std::string("too many collisions"));
        name = stem + "-" + std::to_string(n) + "." + extension;
        target = join_vault_path(folder, name);
    }
    const std::string new_path = with_forward_slashes(parent.empty() ? name : parent + "/" + name);

    // The rename goes where the free-name test looked, even when the answer spells a "\" in a
    // folder name as "/".
    auto to = platform::locate_beneath(*held, join_vault_path(parent, name));
    if (!to && platform::leads_outside(to.error())) return std::unexpected(std::string("path escapes vault"));
    if (!same_path(target, source)) {
        // Never onto an entry that appeared since the test, nor onto the file a link at the
        // source leads to.
        auto renamed = platform::rename_no_replace_at(from->dir(), from->name(), from->dir(), name);
        if (auto r = rename_failed(renamed); !r) return std::unexpected(r.error());
    }
    return new_path;
}

std::expected<std::string, std::string> move_vault_path(std::string_view vault, std::string_view path,
                                                        std::string_view new_path) {
    auto source = resolve_vault_relative(vault, path);
    if (!source) return source;
    auto destination = resolve_vault_relative(vault, new_path);
    if (!destination) return destination;
    auto held = hold_vault(vault);
    if (!held) return std::unexpected(std::move(held).error());
    auto from = platform::locate_beneath(*held, path);
    if (!from && platform::leads_outside(from.error())) return std::unexpected(std::string("path escapes vault"));
    auto to = platform::locate_beneath(*held, new_path);
    if (!to && platform::leads_outside(to.error())) return std::unexpected(std::string("path escapes vault"));

    if (same_path(*source, *destination)) return std::string(path);
    if (to && platform::entry_status(*to)) return std::unexpected(std::string("destination already exists"));
    if (!from || !platform::entry_status(*from)) return std::unexpected(std::string("source not found"));

    platform::MadeFolders made;
    auto target = platform::locate_beneath(*held, new_path, &made);
    if (!target) {
        made.remove();
        return std::unexpected(guarded_failure(MKDIR_FAILED, target.error()));
    }
    auto moved = platform::rename_no_replace_at(from->dir(), from->name(), target->dir(), target->name());
    if (auto r = move_failed(moved); !r) {
        made.remove();
        return std::unexpected(r.error());
    }
    return with_forward_slashes(new_path);
}

host::Answer vault_new(host::Call& call) {
    host::Args args(call);
    NORVEL_ARG(vault, args.string("vault"));
    NORVEL_ARG(title, args.string("suggestedTitle"));
    return string_answer(new_note_file(vault, title));
}

host::Answer vault_move(host::Call& call) {
    host::Args args(call);
    NORVEL_ARG(vault, args.string("vault"));
    NORVEL_ARG(path, args.string("path"));
    NORVEL_ARG(new_path, args.string("newPath"));
    return string_answer(move_vault_path(vault, path, new_path));
}

host::Answer vault_delete(host::Call& call) {
    host::Args args(call);
    NORVEL_ARG(vault, args.string("vault"));
    NORVEL_ARG(path, args.string("path"));
    if (auto r = delete_vault_file(vault, path); !r) return host::Answer::error(r.error());
    return host::Answer::null();
}

host::Answer vault_rename(host::Call& call) {
    host::Args args(call);
    NORVEL_ARG(vault, args.string("vault"));
    NORVEL_ARG(path, args.string("path"));
    NORVEL_ARG(new_title, args.string("newTitle"));
    return string_answer(rename_vault_file(vault, path, new_title));
}

}  // namespace norvel::vault
