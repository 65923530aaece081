#include <array>

#include "vault/commands.hpp"
#include "vault/zip_export.hpp"

namespace norvel::vault {

std::span<const host::Command> export_commands() {
    static constexpr std::array commands{
        host::Command{"vault_export_zip", host::Runs::async, vault_export_zip},
    };
    return commands;
}

}  // namespace norvel::vault
