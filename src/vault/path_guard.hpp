#pragma once
// The vault string and vault-relative paths. Every command that takes a path from the page checks
// its text with resolve_vault_relative and then reaches the file through the vault held open
// (hold_vault, platform/beneath.hpp). The string guard that resolves links on the path
// (ensure_inside_vault, guard_vault_path) is for the one path handed to another program, the
// desktop's opener.

#include <expected>
#include <string>
#include <string_view>

#include "platform/beneath.hpp"

namespace norvel::vault {

// The vault string joined with the relative text exactly as received: one "/" between them unless
// the vault string already ends with one; an empty vault string gives the relative text alone.
std::string join_vault_path(std::string_view vault, std::string_view relative);

// Refuses an empty, absolute or ".." path; otherwise gives the joined path.
std::expected<std::string, std::string> resolve_vault_relative(std::string_view vault, std::string_view relative);

// Accepts `path` when it, or its nearest existing ancestor, lies inside the vault folder after
// every symbolic link is resolved; an existing entry that cannot be followed (a dangling link) is
// refused.
std::expected<void, std::string> ensure_inside_vault(std::string_view vault, const std::string& path);

// Both steps: the resolved path of `relative`, or the first error text.
std::expected<std::string, std::string> guard_vault_path(std::string_view vault, std::string_view relative);

// The vault folder held open for one command: every step below it goes through this handle, so
// that no folder swapped for a link after the check can lead a step out of the vault. A folder
// that cannot be opened answers "vault unavailable: " and the system error text.
std::expected<platform::HeldFolder, std::string> hold_vault(std::string_view vault);

// The answer for a step below the held vault that failed: "path escapes vault" when a link led
// out of it, otherwise `prefix` and the system error text.
std::string guarded_failure(std::string_view prefix, const platform::SystemError& error);

// Paths compared component by component: doubled "/" and inner "." parts do not count.
bool same_path(std::string_view a, std::string_view b);
// Whether two paths name the same file: canonical forms equal, or, when either cannot be
// canonicalised, the paths themselves (same_path).
bool is_same_file(const std::string& a, const std::string& b);

// The same for an entry below the held vault and another path: the entry's canonical form is read
// from its handle, so a path swapped meanwhile cannot make it another file's.
bool is_same_file(const platform::EntryAt& entry, std::string_view entry_path, const std::string& other);

}  // namespace norvel::vault
