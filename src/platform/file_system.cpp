/*
 * Wraps POSIX file calls so that each failure comes back as a SystemError inside SysResult: either
 * the errno taken right after the call, or a fixed message for failures that have no number. Most
 * calls that take a path first refuse one holding a NUL byte. UniqueFd owns descriptors, so early
 * returns close them. read_to_end grows a prefaulted buffer up to a limit. make_directories
 * recurses toward an existing ancestor and records what it made, so that create_directories can
 * undo it. copy_file_exclusive_at is built from open_read, copy_bytes and write_all.
 */
#include "platform/file_system.hpp"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include <fcntl.h>
#include <unistd.h>

#include "platform/fresh_memory.hpp"
#include "platform/system_error.hpp"

namespace norvel::platform {

// A nonzero number wins; a zero number means the failure carries only a message, such as
// NUL_IN_PATH or SHORT_WRITE.
std::string SystemError::text() const {
    if (number != 0) return system_error_text(number);
    return std::string(message);
}

namespace {

// errno is read here, so this must be called before anything else can change it.
std::unexpected<SystemError> last_error() { return std::unexpected(SystemError{errno, {}}); }
std::unexpected<SystemError> error_number(int number) { return std::unexpected(SystemError{number, {}}); }

bool has_nul(const std::string& path) { return path.find('\0') != std::string::npos; }

// Used at the top of a function returning SysResult: a path with an embedded NUL returns number 0
// and the NUL_IN_PATH message, since c_str() would hand the system only the part before the NUL.
#define NORVEL_CHECK_PATH(p) \
    if (has_nul(p)) return std::unexpected(SystemError{0, NUL_IN_PATH})

}  // namespace

// The self check keeps a self move from closing the descriptor it is about to keep.
UniqueFd& UniqueFd::operator=(UniqueFd&& o) noexcept {
    if (this != &o) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = o.release();
    }
    return *this;
}

UniqueFd::~UniqueFd() {
    if (fd_ >= 0) ::close(fd_);
}

// Gives up ownership without closing; the object then holds -1 and its destructor does nothing.
int UniqueFd::release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
}

// release() runs first, so the object is empty afterwards whether or not close fails, and the
// destructor never closes the same number a second time.
SysResult<> UniqueFd::close() {
    int fd = release();
    // On Linux the descriptor is gone even when close is interrupted.
    if (fd >= 0 && ::close(fd) != 0 && errno != EINTR) return last_error();
    return {};
}

SysResult<struct stat> status(const std::string& path) {
    NORVEL_CHECK_PATH(path);
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return last_error();
    return st;
}

SysResult<struct stat> link_status(const std::string& path) {
    NORVEL_CHECK_PATH(path);
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return last_error();
    return st;
}

bool is_directory(const std::string& path) {
    auto st = status(path);
    return st && S_ISDIR(st->st_mode);
}

SysResult<std::string> canonical(const std::string& path) {
    NORVEL_CHECK_PATH(path);
    // realpath with a null buffer allocates its result with malloc; the unique_ptr with free
    // releases it on every return path.
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
    if (!resolved) return last_error();
    return std::string(resolved.get());
}

// Example: "a//b/" trims to "a//b", finds the slash at 2, backs over the doubled slash and gives
// "a"; "/x" backs to 0 and gives "/"; "/" keeps end 1, finds the slash at 0 and gives "/" too; "x"
// has no slash and gives empty.
std::string parent_path(std::string_view path) {
    std::size_t end = path.size();
    while (end > 1 && path[end - 1] == '/') --end;  // "a/b/" names b
    std::size_t slash = path.substr(0, end).rfind('/');
    if (slash == std::string_view::npos) return {};
    std::size_t parent_end = slash;
    while (parent_end > 0 && path[parent_end - 1] == '/') --parent_end;
    if (parent_end == 0) return "/";
    return std::string(path.substr(0, parent_end));
}

SysResult<UniqueFd> open_read(const std::string& path) {
    NORVEL_CHECK_PATH(path);
    // O_NONBLOCK keeps the open from waiting on a FIFO that has no writer; on a regular file it
    // changes nothing.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return last_error();
    return UniqueFd(fd);
}

SysResult<UniqueFd> create_exclusive(const std::string& path, mode_t mode) {
    NORVEL_CHECK_PATH(path);
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) return last_error();
    return UniqueFd(fd);
}

namespace {

// Example with limit 100: a 40-byte file gives capacity 41, the first read returns 40, the next
// returns 0, and the result is 40 bytes. A 200-byte file gives capacity min(201, 101) = 101, fills
// it, and fails with EFBIG.
template <class Buffer>
SysResult<Buffer> read_to_end(int fd, std::size_t limit) {
    // One byte past the limit tells a source that holds more from one that ends there.
    const std::size_t most = limit < SIZE_MAX ? limit + 1 : limit;
    struct stat st;
    std::size_t capacity = 64 * 1024;
    // Only a regular file's size is used; a pipe or device starts at 64 KiB. A size of 0 gives a
    // one-byte start, which the doubling below grows.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= 0) {
        capacity = static_cast<std::size_t>(st.st_size) + 1;  // one more byte sees the end in one read
    }
    capacity = std::min(capacity, most);
    Buffer out;
    // Reserving before resize means the zero fill done by resize writes into pages already brought
    // in when the buffer is large.
    reserve_prefaulted(out, capacity);
    out.resize(capacity);
    std::size_t used = 0;
    for (;;) {
        if (used == out.size()) {
            if (used == most) return error_number(EFBIG);
            // Doubling keeps the number of reads and regrowths logarithmic in the size; the cap
            // makes the last growth stop exactly at `most`.
            const std::size_t grown = std::min(out.size() * 2, most);
            reserve_prefaulted(out, grown);
            out.resize(grown);
        }
        ssize_t n = ::read(fd, out.data() + used, out.size() - used);
        if (n < 0) {
            if (errno == EINTR) continue;
            return last_error();
        }
        if (n == 0) break;
        used += static_cast<std::size_t>(n);
    }
    // Drops the zero fill past the bytes actually read.
    out.resize(used);
    return out;
}

}  // namespace

SysResult<std::string> read_all(int fd, std::size_t limit) { return read_to_end<std::string>(fd, limit); }
// With SIZE_MAX, `most` stays SIZE_MAX, so the buffer grows until the source ends or a read fails.
SysResult<std::vector<std::uint8_t>> read_all_bytes(int fd) {
    return read_to_end<std::vector<std::uint8_t>>(fd, SIZE_MAX);
}

// Loops because write may take only part of the bytes; a write of 0 with bytes still left ends the
// call with SHORT_WRITE rather than looping on it.
SysResult<> write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return last_error();
        }
        if (n == 0) return std::unexpected(SystemError{0, SHORT_WRITE});
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

SysResult<> data_sync(int fd) {
    if (::fdatasync(fd) != 0) return last_error();
    return {};
}

SysResult<> sync_directory(const std::string& path) {
    NORVEL_CHECK_PATH(path);
    // An empty path, which is what parent_path gives for a bare name, means the current folder.
    int fd = ::open(path.empty() ? "." : path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return last_error();
    UniqueFd dir(fd);
    // fsync answering EINVAL is the case counted as done.
    if (::fsync(dir.get()) != 0 && errno != EINVAL) return last_error();
    return {};
}

namespace {

// Tries mkdir first and climbs to the parent only on ENOENT, so an existing parent costs one call.
// Each folder is appended after its parents. Example: with only "a" existing, "a/b/c" fails with
// ENOENT, the recursion makes "a/b", then "a/b/c" is made, and `made` is {"a/b", "a/b/c"}.
SysResult<> make_directories(const std::string& path, std::vector<std::string>& made) {
    if (path.empty() || is_directory(path)) return {};
    if (::mkdir(path.c_str(), 0777) == 0) {
        made.push_back(path);
        return {};
    }
    int err = errno;
    if (err == ENOENT) {
        std::string parent = parent_path(path);
        // The parent != path check stops the recursion at "/", whose parent is itself.
        if (!parent.empty() && parent != path) {
            if (auto r = make_directories(parent, made); !r) return r;
            if (::mkdir(path.c_str(), 0777) == 0) {
                made.push_back(path);
                return {};
            }
            err = errno;
        }
    }
    // Another process may have made it meanwhile.
    if (is_directory(path)) return {};
    return error_number(err);
}

}  // namespace

SysResult<std::vector<std::string>> create_directories(const std::string& path) {
    NORVEL_CHECK_PATH(path);
    std::vector<std::string> made;
    // On failure, the folders this call made are removed again, innermost first, before the error
    // is returned.
    if (auto r = make_directories(path, made); !r) {
        remove_directories(made);
        return std::unexpected(r.error());
    }
    return made;
}

void remove_directories(const std::vector<std::string>& made) {
    // rmdir results are ignored; a folder that will not go, such as one no longer empty, is left
    // in place.
    for (auto it = made.rbegin(); it != made.rend(); ++it) ::rmdir(it->c_str());
}

SysResult<> rename(const std::string& from, const std::string& to) {
    NORVEL_CHECK_PATH(from);
    NORVEL_CHECK_PATH(to);
    if (::rename(from.c_str(), to.c_str()) != 0) return last_error();
    return {};
}

SysResult<> rename_no_replace(const std::string& from, const std::string& to) {
    NORVEL_CHECK_PATH(from);
    NORVEL_CHECK_PATH(to);
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
    int err = errno;
    // Only the errors that can mean the flag or the call is unsupported lead to the fallback; any
    // other failure is returned as is.
    if (err != EINVAL && err != ENOSYS && err != EOPNOTSUPP) return error_number(err);
    // A file system without the flag (some network and FUSE ones): look just before the rename,
    // which is the best it allows. A rename that is invalid for other reasons fails again below.
    struct stat st;
    if (::lstat(to.c_str(), &st) == 0) return error_number(EEXIST);
    if (::rename(from.c_str(), to.c_str()) != 0) return last_error();
    return {};
}

SysResult<> unlink(const std::string& path) {
    NORVEL_CHECK_PATH(path);
    if (::unlink(path.c_str()) != 0) return last_error();
    return {};
}

namespace {

// Both descriptors' own file offsets are used and advanced. copy_file_range is asked for up to 1
// << 30 bytes per call, and a return of 0 means the end of the input.
SysResult<std::uint64_t> copy_bytes(int in, int out) {
    std::uint64_t copied = 0;
    // In-kernel copy first; file systems that cannot do it fall back to read and write.
    for (;;) {
        ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, 1 << 30, 0);
        if (n > 0) {
            copied += static_cast<std::uint64_t>(n);
            continue;
        }
        if (n == 0) return copied;
        if (errno == EINTR) continue;
        // The fallback is taken only before any byte was copied; once the kernel copy has moved
        // the offsets, a later failure is returned instead.
        if (copied == 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)) break;
        return last_error();
    }
    // This 256 KiB buffer is allocated only when the fallback is taken.
    std::string buffer(256 * 1024, '\0');
    for (;;) {
        ssize_t n = ::read(in, buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return last_error();
        }
        if (n == 0) return copied;
        if (auto w = write_all(out, std::string_view(buffer.data(), static_cast<std::size_t>(n))); !w) {
            return std::unexpected(w.error());
        }
        copied += static_cast<std::uint64_t>(n);
    }
}

}  // namespace

SysResult<std::uint64_t> copy_file_exclusive(const std::string& from, const std::string& to) {
    // AT_FDCWD makes `to` resolve like a plain path from the current folder.
    return copy_file_exclusive_at(from, AT_FDCWD, to);
}

SysResult<std::uint64_t> copy_file_exclusive_at(const std::string& from, int to_dir, const std::string& to) {
    NORVEL_CHECK_PATH(to);
    auto in = open_read(from);
    if (!in) return std::unexpected(in.error());
    struct stat st;
    // The type is checked on the open descriptor, so the file checked is the file copied, even if
    // the path changes in between.
    if (::fstat(in->get(), &st) != 0) return last_error();
    if (!S_ISREG(st.st_mode)) return std::unexpected(SystemError{0, NOT_A_REGULAR_FILE});
    // Only the 0777 bits are carried over; set-user-id, set-group-id and sticky bits are masked
    // out.
    const mode_t permissions = st.st_mode & 0777;
    int created = ::openat(to_dir, to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, permissions);
    if (created < 0) return last_error();
    UniqueFd out_fd(created);
    auto* out = &out_fd;
    auto copied = copy_bytes(in->get(), out->get());
    SysResult<> finished = copied ? SysResult<>{} : std::unexpected(copied.error());
    // The umask narrowed the mode at creation; the copy gets the source's bits.
    if (finished && ::fchmod(out->get(), permissions) != 0) finished = last_error();
    // close runs even after a failed copy, so the descriptor is gone before the unlink. Its own
    // failure is kept only when nothing failed earlier, so the first failure is the one reported.
    if (auto closed = out->close(); finished && !closed) finished = closed;
    if (!finished) {
        ::unlinkat(to_dir, to.c_str(), 0);
        return std::unexpected(finished.error());
    }
    return *copied;
}

}  // namespace norvel::platform
