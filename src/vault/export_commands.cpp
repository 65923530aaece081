/*
 * Lists the asynchronous vault commands under the names the host calls them by: opening and
 * revealing on the desktop, zip export, git status and conversion.
 */
#include <array>

#include "vault/commands.hpp"
#include "vault/convert.hpp"
#include "vault/desktop_open.hpp"
#include "vault/git_status.hpp"
#include "vault/zip_export.hpp"

namespace norvel::vault {

std::span<const host::Command> export_commands() {
    // Static constexpr storage, so the span returned refers to a table that outlives every call.
    static constexpr std::array commands{
        host::Command{"vault_open", host::Runs::async, vault_open},
        host::Command{"vault_reveal", host::Runs::async, vault_reveal},
        host::Command{"vault_export_zip", host::Runs::async, vault_export_zip},
        host::Command{"vault_git_status", host::Runs::async, vault_git_status},
        host::Command{"convert_to", host::Runs::async, convert_to},
    };
    return commands;
}

}  // namespace norvel::vault
