/*
 * Builds failure texts by appending a system error's text to a prefix, and gives the move, rename
 * and copy wrappers that each apply their own prefix.
 */
#include "vault/file_errors.hpp"

namespace norvel::vault {

std::string failure_text(std::string_view prefix, const SystemError& error) {
    std::string text(prefix);
    text += error.text();
    return text;
}

bool path_exists(const std::string& path) { return platform::status(path).has_value(); }

SysResult<> rename_path(const std::string& from, const std::string& to) { return platform::rename(from, to); }

// A success passes through unchanged; only a failure gains the prefix.
std::expected<void, std::string> move_failed(SysResult<> outcome) { return with_prefix("move failed: ", outcome); }
std::expected<void, std::string> rename_failed(SysResult<> outcome) { return with_prefix(RENAME_FAILED, outcome); }
std::expected<std::uint64_t, std::string> copy_failed(SysResult<std::uint64_t> outcome) {
    return with_prefix("copy failed: ", outcome);
}

}  // namespace norvel::vault
