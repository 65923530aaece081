#pragma once
// Packing a vault folder's visible files into one zip archive in the application's cache folder.
//
// Entries come in walk order (depth first, unsorted, a folder's files right after it), one per
// regular file (a link to a file inside the vault counts under the link's name; links that lead
// outside and links to folders are passed over); names beginning with "." (folders with all they
// hold, and the vault folder itself), names ending ".ntmp" and entry names with an empty, "." or
// ".." component are left out, "node_modules" is not. Every entry is deflated at level 6 with
// the time 1980-01-01 00:00:00 and mode 0o100644, so two exports of unchanged files are
// identical. Files are read and deflated on several threads; the archive keeps the walk order.
// A large file is deflated in pieces as it is read, so an export holds a few MiB of it at most.
// The archive is written under a scratch name in the cache folder and renamed into place only
// when it is whole; exports to one archive path take turns.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "host/api/call.hpp"

namespace norvel::vault {

// "{name} notes.zip", or "Norvel4 notes.zip" when the vault has no name or it is not valid UTF-8.
std::string archive_file_name(std::string_view vault);

// Writes the archive and gives its path. Errors: "vault is not a directory: {vault}",
// "mkdir failed: {}", "create failed: {}", "zip failed: {}", "zip write failed: {}",
// "zip finish failed: {}", "no notes to export" (the archive is then removed). A failure leaves
// the archive path as it was.
std::expected<std::string, std::string> export_vault_zip(const std::string& vault,
                                                         const std::filesystem::path& cache_dir);

// The `vault_export_zip` command (asynchronous): argument `vault`; answers the archive's path.
host::Answer vault_export_zip(host::Call& call);

// When set, called after each piece an export reads of a large file, on the thread that reads it,
// with the entry's name and the bytes of the file read so far; the read goes on once it returns.
// Tests change the file there, at a known point of its read.
extern std::function<void(std::string_view entry, std::uint64_t bytes_read)> after_large_file_piece;

}  // namespace norvel::vault
