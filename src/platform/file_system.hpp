#pragma once
// Thin wrappers over the POSIX file calls, with failures as values. Paths are byte strings; one
// that holds a NUL byte is refused before it reaches the system, which would otherwise cut it short.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include <sys/stat.h>

namespace norvel::platform {

// A failed system call: its error number, or, for failures the system has no number for, a message.
struct SystemError {
    int number = 0;
    std::string_view message;

    // "No such file or directory (os error 2)", or the message alone.
    std::string text() const;
};

inline constexpr std::string_view NUL_IN_PATH = "file name contained an unexpected NUL byte";
inline constexpr std::string_view SHORT_WRITE = "failed to write whole buffer";

template <class T = void>
using SysResult = std::expected<T, SystemError>;

// Owns a file descriptor.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& o) noexcept : fd_(o.release()) {}
    UniqueFd& operator=(UniqueFd&& o) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd();

    int get() const { return fd_; }
    int release();
    // Closes now, reporting the failure a delayed write error can surface as.
    SysResult<> close();

private:
    int fd_ = -1;
};

SysResult<struct stat> status(const std::string& path);       // follows symbolic links
SysResult<struct stat> link_status(const std::string& path);  // does not follow them
bool is_directory(const std::string& path);                   // follows symbolic links
SysResult<std::string> canonical(const std::string& path);    // realpath(3)

// The text before the last component ("a/b/" gives "a"); empty for a single name, "/" for "/x".
std::string parent_path(std::string_view path);

// Opens for reading without blocking on a pipe or device.
SysResult<UniqueFd> open_read(const std::string& path);
// Creates a new file; fails with EEXIST when any entry, a dangling symbolic link included, has the name.
SysResult<UniqueFd> create_exclusive(const std::string& path, mode_t mode);
// Reads to the end; more than `limit` bytes fail with EFBIG, reading no further than one byte past it.
SysResult<std::string> read_all(int fd, std::size_t limit = SIZE_MAX);
SysResult<std::vector<std::uint8_t>> read_all_bytes(int fd);
SysResult<> write_all(int fd, std::string_view bytes);
SysResult<> data_sync(int fd);
// Flushes a folder's entries; a file system that cannot sync folders counts as done.
SysResult<> sync_directory(const std::string& path);

// Creates `path` and its missing parents (mode 0o777 less the umask); an existing folder, also one
// reached through a link, is success. Gives the folders it made, outermost first.
SysResult<std::vector<std::string>> create_directories(const std::string& path);
// Removes folders made by create_directories, innermost first; folders no longer empty stay.
void remove_directories(const std::vector<std::string>& made);

SysResult<> rename(const std::string& from, const std::string& to);  // replaces an existing target
// Fails with EEXIST when `to` names any entry, even one that appeared after the caller looked.
SysResult<> rename_no_replace(const std::string& from, const std::string& to);
SysResult<> unlink(const std::string& path);

// Copies a regular file (or a link to one) to a new file that takes its permission bits; an
// existing target is never replaced. Gives the number of bytes copied. A partial copy is removed.
SysResult<std::uint64_t> copy_file_exclusive(const std::string& from, const std::string& to);
// The same, the new file named `to` in the folder handle `to_dir` (never through a link there).
SysResult<std::uint64_t> copy_file_exclusive_at(const std::string& from, int to_dir, const std::string& to);
inline constexpr std::string_view NOT_A_REGULAR_FILE =
    "the source path is neither a regular file nor a symlink to a regular file";

}  // namespace norvel::platform
