#include <array>

#include "platform/json_text.hpp"
#include "vault/canonical_vault.hpp"
#include "vault/commands.hpp"
#include "vault/note_read.hpp"
#include "vault/note_write.hpp"

namespace norvel::vault {

namespace {

using host::Answer;

Answer string_answer(const std::expected<std::string, std::string>& r) {
    if (!r) return Answer::error(r.error());
    return Answer::json(platform::json_string(*r));
}

Answer vault_read(host::Call& call) {
    host::Args args(call);
    NORVEL_ARG(vault, args.string("vault"));
    NORVEL_ARG(path, args.string("path"));
    auto note = read_note(vault, path);
    if (!note) return Answer::error(note.error());
    return Answer::json(to_json(*note));
}

Answer vault_write(host::Call& call) {
    host::Args args(call);
    NORVEL_ARG(vault, args.string("vault"));
    NORVEL_ARG(path, args.string("path"));
    NORVEL_ARG(markdown, args.string("markdown"));
    NORVEL_ARG(expected_mtime, args.optional_u64("expectedMtime"));
    return mtime_result_for_ipc(write_note_checked(vault, path, markdown, expected_mtime));
}

Answer vault_read_bytes(host::Call& call) {
    host::Args args(call);
    NORVEL_ARG(vault, args.string("vault"));
    NORVEL_ARG(path, args.string("path"));
    auto bytes = read_vault_bytes(vault, path);
    if (!bytes) return Answer::error(bytes.error());
    return Answer::raw(std::move(*bytes));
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
    static constexpr std::array<host::Command, 4> commands{{
        {"vault_read", Runs::sync, vault_read},
        {"vault_write", Runs::sync, vault_write},
        {"vault_read_bytes", Runs::sync, vault_read_bytes},
        {"vault_canonical_path", Runs::sync, vault_canonical_path},
    }};
    return commands;
}

}  // namespace norvel::vault
