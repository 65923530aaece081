#pragma once
// The listing of a vault folder: every listable file with its path, title, time, size and
// whether the vault's ".gitignore" rules exclude it, and the places that could not be read.
//
// Used by `vault_list`, by the search (which reads the files not marked ignored) and by the
// watcher's snapshots. Listed: regular files at depth 1 or more whose name and every folder name
// on the way are valid UTF-8, do not begin with ".", are not "node_modules" and do not end with
// ".ntmp"; symbolic links below the vault are neither listed nor entered. Ignore rules are read
// from ".gitignore" files in the vault folder and below it only (no repository needed); the
// nearest folder with a matching pattern decides, and everything below an excluded folder is
// ignored. The walk reads directories and file status only, never contents, and keeps no state.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <memory_resource>
#include <optional>
#include <string>
#include <vector>

#include <time.h>

#include "host/api/call.hpp"
#include "platform/arena.hpp"
#include "platform/parallel_walker.hpp"

namespace norvel::vault {

// A listing's strings and entries live in the listing's arena.
struct NoteEntry {
    std::pmr::string path;   // below the vault, "/"-joined, every "\" turned into "/"
    std::pmr::string title;  // the file's name, extension included
    std::uint64_t modified;  // epoch milliseconds; 0 when unknown or before 1970
    std::uint64_t size;      // bytes
    bool ignored;            // excluded by ".gitignore" rules, itself or through a folder above it
};

// A large vault's listing is one large answer: it has memory of its own, which goes back whole
// with it. Moved, never assigned: assigned member by member, a listing would free its arena
// before the entries that live in it.
struct VaultListing {
    VaultListing() = default;
    VaultListing(VaultListing&&) = default;
    VaultListing& operator=(VaultListing&&) = delete;

    // Outlives the rest. Filled by one thread; several may read it.
    std::unique_ptr<platform::Arena> memory = std::make_unique<platform::Arena>(platform::Arena::Users::one_thread);
    std::pmr::vector<NoteEntry> files{memory.get()};  // newest first; equal times in walk order
    std::vector<std::string> unreadable;              // vault-relative, sorted by bytes, unique; "" = the vault folder
    bool root_readable = true;                        // false when the vault folder could not be read
    // The platform's answer on case sensitivity is always "unknown" here (written as null).
};

// The listing's error texts, each followed by the vault string exactly as received; the search
// answers them too.
inline constexpr std::string_view VAULT_NOT_FOUND = "vault not found: ";
inline constexpr std::string_view NOT_A_DIRECTORY = "vault is not a directory: ";

// Lists the vault named by `vault` (used as given, never normalised). Errors:
// "vault not found: " + vault, "vault is not a directory: " + vault. Nothing else fails: places
// that cannot be read go to `unreadable`.
std::expected<VaultListing, std::string> list_vault_entries(std::string vault);

// A listable file as the listing's walk meets it, before any status query.
struct WalkedFile {
    std::pmr::string path;       // as the listing answers it ("\" turned into "/")
    std::pmr::string disk_path;  // below the vault as on disk, when that is not `path`; else empty
    std::pmr::string name;       // the title
    bool ignored;
    // Its place: the folder's id and the file's index among the folder's entries (walk_rank).
    std::uint32_t folder;
    std::uint32_t index;
};

// Gets the listable files of one folder, in the folder's entry order, with the folder (its
// handle to read them through, share() to hand them out to other walking threads).
using FoundFiles = std::function<void(platform::ParallelFolder& folder, std::vector<WalkedFile>& files)>;

// The walk of list_vault_entries on up to `threads` threads, for work on the files while the walk
// goes on: `found` is called on several threads at once. Places that cannot be read are passed
// over. Afterwards walker.walk_rank(file.folder, file.index) gives the listing's order before its
// sort by time. The files' strings are made in `memory`. Errors as list_vault_entries.
std::expected<void, std::string> walk_vault_files(const std::string& vault, std::size_t threads,
                                                  platform::ParallelDirWalker& walker,
                                                  std::pmr::memory_resource& memory, const FoundFiles& found);

// The compact JSON of a listing: {"files":[{"path","title","modified","size","ignored"}...],
// "unreadable":[...],"caseSensitive":null,"rootReadable":bool}.
std::string listing_json(const VaultListing& listing);

// `vault_list` (argument `vault`): the listing's JSON, read on the blocking pool.
host::Answer vault_list(host::Call& call);

// The part of `path` below `folder` as text (compared component by component; invalid UTF-8
// becomes U+FFFD, "\" becomes "/"); empty when absent, outside the folder or the folder itself.
std::string to_vault_relative(const std::filesystem::path& folder, const std::optional<std::filesystem::path>& path);

// The file-name test of the listing: the last component is valid UTF-8, does not begin with "."
// and does not end with ".ntmp"; false for a path without a last name ("..", "/").
bool is_note_file(const std::filesystem::path& path);

// The listing's name filter, for every name below the vault folder: valid UTF-8, not beginning
// with ".", not "node_modules", not ending with ".ntmp" (all case-sensitive).
bool is_listable_name(std::string_view name);

}  // namespace norvel::vault
