#include <array>

#include "platform/json_text.hpp"
#include "vault/canonical_vault.hpp"
#include "vault/commands.hpp"

namespace norvel::vault {

namespace {

using host::Answer;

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
    static constexpr std::array<host::Command, 1> commands{{
        {"vault_canonical_path", Runs::sync, vault_canonical_path},
    }};
    return commands;
}

}  // namespace norvel::vault
