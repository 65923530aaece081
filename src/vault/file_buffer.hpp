#pragma once
// The read buffer that each searching thread keeps for all its files, which it reads whole up to
// SEARCH_MAX_FILE_BYTES. Its room grows to the largest file it has read and one byte (up to
// twice that after a file that grew while it was read, or that is not a regular file and so has
// no size to go by), and never past the bound and one byte, which it reaches once it has read a
// file that gave more than the bound (and refused it).

#include <sys/stat.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>

namespace norvel::vault {

class FileBuffer {
public:
    // The whole file, or nothing when it cannot be opened or read or is too large to search.
    // `dir_fd`: the vault folder, or AT_FDCWD with `path` naming the whole path.
    std::optional<std::string_view> read(int dir_fd, const char* path);

    // The whole of an open file with status `st`, which it closes; nothing when it holds more
    // than SEARCH_MAX_FILE_BYTES, by its status or by what the reads give (it may have grown, or
    // not be a regular file).
    std::optional<std::string_view> take(int fd, const struct stat& st);

private:
    std::optional<std::size_t> read_within_bound(int fd, const struct stat& st);
    void reserve(std::size_t n);

    std::unique_ptr<char[]> data_;
    std::size_t cap_ = 0;
};

}  // namespace norvel::vault
