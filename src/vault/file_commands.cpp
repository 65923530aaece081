/*
 * Gathers the vault's file commands into one table of name, run mode and handler, each run
 * synchronously, from creating and reading notes to moving, importing and resolving canonical
 * paths.
 */
#include <array>

#include "vault/canonical_vault.hpp"
#include "vault/commands.hpp"
#include "vault/file_import.hpp"
#include "vault/file_operations.hpp"
#include "vault/note_read.hpp"
#include "vault/note_write.hpp"
#include "vault/vault_folders.hpp"

namespace norvel::vault {

std::span<const host::Command> file_commands() {
    // Static storage, so the span that file_commands returns stays valid after the call; each
    // entry names a handler declared in the included headers.
    static constexpr std::array commands{
        host::Command{"vault_new", host::Runs::sync, vault_new},
        host::Command{"vault_read", host::Runs::sync, vault_read},
        host::Command{"vault_move", host::Runs::sync, vault_move},
        host::Command{"vault_write", host::Runs::sync, vault_write},
        host::Command{"vault_delete", host::Runs::sync, vault_delete},
        host::Command{"vault_rename", host::Runs::sync, vault_rename},
        host::Command{"vault_subdirs", host::Runs::sync, vault_subdirs},
        host::Command{"vault_make_dir", host::Runs::sync, vault_make_dir},
        host::Command{"vault_read_bytes", host::Runs::sync, vault_read_bytes},
        host::Command{"vault_import_file", host::Runs::sync, vault_import_file},
        host::Command{"vault_canonical_path", host::Runs::sync, vault_canonical_path},
    };
    return commands;
}

}  // namespace norvel::vault
