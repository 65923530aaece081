#include "vault/file_buffer.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "platform/beneath.hpp"
#include "vault/search.hpp"

namespace norvel::vault {

std::optional<std::string_view> FileBuffer::read(int dir_fd, const char* path) {
    // Non-blocking, so that a file that became a pipe since the listing cannot stall the search.
    // Below the vault folder no link is followed: the listing found the file through none, so
    // one met now is a folder swapped since, which might lead out of the vault.
    constexpr int FLAGS = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    int fd = -1;
    if (dir_fd == AT_FDCWD) {
        fd = ::openat(dir_fd, path, FLAGS);
    } else if (auto opened = platform::open_without_links(dir_fd, path, FLAGS)) {
        fd = opened->release();
    }
    struct stat st;
    if (fd < 0 || ::fstat(fd, &st) != 0) {
        if (fd >= 0) ::close(fd);
        return std::nullopt;
    }
    return take(fd, st);
}

std::optional<std::string_view> FileBuffer::take(int fd, const struct stat& st) {
    std::optional<std::size_t> len;
    if (static_cast<std::uint64_t>(st.st_size) <= SEARCH_MAX_FILE_BYTES) len = read_within_bound(fd, st);
    ::close(fd);
    if (!len) return std::nullopt;
    return std::string_view(data_.get(), *len);
}

// The file's length when it ends within the bound. A read of a regular file that does not fill
// the room it was given has met the file's end, so no read is made to be told so.
std::optional<std::size_t> FileBuffer::read_within_bound(int fd, const struct stat& st) {
    constexpr std::size_t ROOM = SEARCH_MAX_FILE_BYTES + 1;  // the byte past the bound tells a larger file
    reserve(static_cast<std::size_t>(st.st_size) + 1);
    std::size_t len = 0;
    for (;;) {
        if (len == cap_) {
            if (cap_ >= ROOM) return std::nullopt;
            reserve(std::min(cap_ * 2, ROOM));
        }
        ssize_t n = ::read(fd, data_.get() + len, cap_ - len);
        if (n == 0) return len;
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        len += static_cast<std::size_t>(n);
        if (S_ISREG(st.st_mode) && len < cap_) return len;
    }
}

void FileBuffer::reserve(std::size_t n) {
    if (n <= cap_) return;
    auto bigger = std::make_unique_for_overwrite<char[]>(n);
    if (cap_) std::memcpy(bigger.get(), data_.get(), cap_);
    data_ = std::move(bigger);
    cap_ = n;
}

}  // namespace norvel::vault
