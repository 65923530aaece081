#include <array>

#include "platform/json_text.hpp"
#include "vault/canonical_vault.hpp"
#include "vault/commands.hpp"
#include "vault/file_import.hpp"
#include "vault/file_operations.hpp"
#include "vault/note_read.hpp"
#include "vault/note_write.hpp"
#include "vault/vault_folders.hpp"

namespace norvel::vault {

namespace {

using host::Answer;

// A text result, answered as a JSON string.
Answer string_answer(const std::expected<std::string, std::string>& r) {
    if (!r) return Answer::error(r.error());
    return host::json_answer(platform::json_string(*r));
}

Answer vault_new(host::Call& call) {
    host::Args args(call);
    NORVEL_ARG(vault, args.string("vault"));
    NORVEL_ARG(title, args.string("suggestedTitle"));
    return string_answer(new_note_file(vault, title));
}

Answer vault_read(host::Call& call) {
    host::Args args(call);
    NORVEL_ARG(vault, args.string("vault"));
    NORVEL_ARG(path, args.string("path"));
    auto note = read_note(vault, path);
    if (!note) return Answer::error(note.error());
    return Answer::json(to_json(*note));
}

Answer vault_move(host::Call& call) {
    host::Args args(call);
    NORVEL_ARG(vault, args.string("vault"));
    NORVEL_ARG(path, args.string("path"));
    NORVEL_ARG(new_path, args.string("newPath"));
    return string_answer(move_vault_path(vault, path, new_path));
}

Answer vault_write(host::Call& call) {
    host::Args args(call);
    NORVEL_ARG(vault, args.string("vault"));
    NORVEL_ARG(path, args.string("path"));
    NORVEL_ARG(markdown, args.string("markdown"));
    NORVEL_ARG(expected_mtime, args.optional_u64("expectedMtime"));
    return host::json_answer(mtime_result_for_ipc(write_note_checked(vault, path, markdown, expected_mtime)));
}

Answer vault_delete(host::Call& call) {
    host::Args args(call);
    NORVEL_ARG(vault, args.string("vault"));
    NORVEL_ARG(path, args.string("path"));
    if (auto r = delete_vault_file(vault, path); !r) return Answer::error(r.error());
    return Answer::null();
}

Answer vault_rename(host::Call& call) {
    host::Args args(call);
    NORVEL_ARG(vault, args.string("vault"));
    NORVEL_ARG(path, args.string("path"));
    NORVEL_ARG(new_title, args.string("newTitle"));
    return string_answer(rename_vault_file(vault, path, new_title));
}

Answer vault_subdirs(host::Call& call) {
    host::Args args(call);
    NORVEL_ARG(vault, args.string("vault"));
    auto names = vault_root_subdirs(vault);
    if (!names) return Answer::error(names.error());
    return Answer::json(to_json(*names));
}

Answer vault_make_dir(host::Call& call) {
    host::Args args(call);
    NORVEL_ARG(vault, args.string("vault"));
    NORVEL_ARG(name, args.string("name"));
    return string_answer(make_vault_dir(vault, name));
}

Answer vault_read_bytes(host::Call& call) {
    host::Args args(call);
    NORVEL_ARG(vault, args.string("vault"));
    NORVEL_ARG(path, args.string("path"));
    auto bytes = read_vault_bytes(vault, path);
    if (!bytes) return Answer::error(bytes.error());
    return Answer::raw(std::move(*bytes));
}

Answer vault_import_file(host::Call& call) {
    host::Args args(call);
    NORVEL_ARG(vault, args.string("vault"));
    NORVEL_ARG(src, args.string("src"));
    return string_answer(import_vault_file(vault, src));
}

Answer vault_canonical_path(host::Call& call) {
    host::Args args(call);
    NORVEL_ARG(vault, args.string("vault"));
    auto canonical = canonical_vault(vault);
    if (!canonical) return Answer::error(canonical.error());
    return Answer::json(to_json(*canonical));
}

}  // namespace

std::span<const host::Command> file_commands() {
    using host::Runs;
    static constexpr std::array<host::Command, 11> commands{{
        {"vault_new", Runs::sync, vault_new},
        {"vault_read", Runs::sync, vault_read},
        {"vault_move", Runs::sync, vault_move},
        {"vault_write", Runs::sync, vault_write},
        {"vault_delete", Runs::sync, vault_delete},
        {"vault_rename", Runs::sync, vault_rename},
        {"vault_subdirs", Runs::sync, vault_subdirs},
        {"vault_make_dir", Runs::sync, vault_make_dir},
        {"vault_read_bytes", Runs::sync, vault_read_bytes},
        {"vault_import_file", Runs::sync, vault_import_file},
        {"vault_canonical_path", Runs::sync, vault_canonical_path},
    }};
    return commands;
}

}  // namespace norvel::vault
