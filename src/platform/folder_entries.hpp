#pragma once
// Reading one open folder's entries, shared by the directory walkers: the names straight from
// getdents64 (no per-entry allocation) and an entry's type without a stat call where the file
// system tells it.

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "platform/dir_walker.hpp"

namespace norvel::platform {

struct FolderRecord {
    std::uint32_t offset;  // into the names text
    std::uint32_t length;
    unsigned char d_type;
};

// Appends every entry of the open folder `fd` but "." and ".." to `records`, its name (followed
// by a NUL, for the *at() calls) to `names`. 0, or the errno that stopped the reading; what was
// read before it still counts.
int read_folder_entries(int fd, std::vector<char>& buffer, std::string& names, std::vector<FolderRecord>& records);

// The type of the entry `name` of the folder `dir_fd`: from its d_type, or from fstatat (links
// not followed) when the file system gives none. The errno of a failed fstatat otherwise.
std::expected<EntryType, int> entry_type_at(int dir_fd, const char* name, unsigned char d_type);

}  // namespace norvel::platform
