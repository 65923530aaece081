#include "platform/beneath.hpp"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/path_text.hpp"

namespace norvel::platform {

namespace {

// More links than the system itself follows in one path counts as a loop.
constexpr int MAX_LINKS = 40;

std::unexpected<SystemError> fail(int number) { return std::unexpected(SystemError{number, {}}); }
std::unexpected<SystemError> last_error() { return fail(errno); }
std::unexpected<SystemError> outside() { return std::unexpected(SystemError{0, LEADS_OUTSIDE}); }
std::unexpected<SystemError> nul_in_path() { return std::unexpected(SystemError{0, NUL_IN_PATH}); }

bool has_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

// The parts of a path between "/", empty and "." parts dropped (a leading "/" too).
std::vector<std::string> split(std::string_view path) {
    std::vector<std::string> parts;
    for (std::string_view part : path_components(path))
        if (part != "/") parts.emplace_back(part);
    return parts;
}

SysResult<std::string> real_path(const std::string& path) {
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
    if (!resolved) return last_error();
    return std::string(resolved.get());
}

SysResult<std::string> read_link(int link_fd) {
    std::string target(256, '\0');
    for (;;) {
        ssize_t n = ::readlinkat(link_fd, "", target.data(), target.size());
        if (n < 0) return last_error();
        if (static_cast<std::size_t>(n) < target.size()) {
            target.resize(static_cast<std::size_t>(n));
            return target;
        }
        target.resize(target.size() * 2);
    }
}

SysResult<UniqueFd> open_at(int dir, const char* name, int flags, mode_t mode = 0) {
    int fd;
    do fd = ::openat(dir, name, flags | O_CLOEXEC, mode);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) return last_error();
    return UniqueFd(fd);
}

SysResult<UniqueFd> dup_fd(int fd) {
    int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) return last_error();
    return UniqueFd(copy);
}

std::atomic<bool> g_no_openat2{false};

// openat2, or ENOSYS where the system lacks it.
int openat2_call(int dir, const char* path, int flags, std::uint64_t resolve) {
    if (g_no_openat2.load(std::memory_order_relaxed)) {
        errno = ENOSYS;
        return -1;
    }
    open_how how{};
    how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
    how.resolve = resolve;
    int fd;
    do fd = static_cast<int>(::syscall(SYS_openat2, dir, path, &how, sizeof how));
    while (fd < 0 && errno == EINTR);
    if (fd < 0 && errno == ENOSYS) g_no_openat2.store(true, std::memory_order_relaxed);
    return fd;
}

// A name as the last step uses it: without trailing "/", and whether one was there.
std::pair<std::string, bool> bare_name(const std::string& name) {
    std::string bare = name;
    bool slash = false;
    while (bare.size() > 1 && bare.back() == '/') {
        bare.pop_back();
        slash = true;
    }
    return {bare, slash};
}

}  // namespace

bool leads_outside(const SystemError& error) { return error.number == 0 && error.message == LEADS_OUTSIDE; }

SysResult<HeldFolder> HeldFolder::open(const std::string& path) {
    if (has_nul(path)) return nul_in_path();
    auto fd = open_at(AT_FDCWD, path.c_str(), O_PATH);
    if (!fd) return std::unexpected(fd.error());
    HeldFolder held;
    held.fd_ = std::move(*fd);
    held.path_ = path;
    return held;
}

SysResult<std::string> HeldFolder::canonical() const {
    if (!canonical_.empty()) return canonical_;
    // The path the handle itself has, which no later change to the folder's path string can alter.
    auto own = real_path("/proc/self/fd/" + std::to_string(fd_.get()));
    if (!own) own = real_path(path_);
    if (!own) return own;
    canonical_ = *own;
    return canonical_;
}

int EntryAt::dir() const { return dirs_.empty() ? root_->fd() : dirs_.back().first.get(); }

EntryAt EntryAt::sibling(std::string name) const {
    EntryAt other;
    other.root_ = root_;
    for (const auto& [fd, folder] : dirs_) {
        auto copy = dup_fd(fd.get());
        // Without a descriptor to spare nothing below can be opened either; an invalid handle
        // makes every later step fail with EBADF.
        other.dirs_.emplace_back(copy ? std::move(*copy) : UniqueFd(), folder);
    }
    other.name_ = std::move(name);
    return other;
}

void MadeFolders::remove() {
    for (auto it = made_.rbegin(); it != made_.rend(); ++it)
        ::unlinkat(it->first.get(), it->second.c_str(), AT_REMOVEDIR);
    made_.clear();
}

SysResult<> MadeFolders::sync_parents() const {
    for (auto it = made_.rbegin(); it != made_.rend(); ++it) {
        if (auto s = sync_folder(it->first.get()); !s) return s;
    }
    return {};
}

// One resolution below a held folder: the folders entered so far, as handles.
class BeneathWalk {
public:
    explicit BeneathWalk(const HeldFolder& root) : root_(root) {}

    // Continues from where an entry's folders lead.
    static BeneathWalk from(const EntryAt& entry) {
        BeneathWalk walk(*entry.root_);
        for (const auto& [fd, name] : entry.dirs_) {
            auto copy = dup_fd(fd.get());
            walk.dirs_.emplace_back(copy ? std::move(*copy) : UniqueFd(), name);
        }
        return walk;
    }

    static void keep(MadeFolders& made, std::pair<UniqueFd, std::string> folder) {
        made.made_.push_back(std::move(folder));
    }

    int current() const { return dirs_.empty() ? root_.fd() : dirs_.back().first.get(); }

    EntryAt entry(std::string name) {
        EntryAt e;
        e.root_ = &root_;
        e.dirs_ = std::move(dirs_);
        e.name_ = std::move(name);
        return e;
    }

    // The entry a resolution ended on: its handle (O_PATH), status and name in current().
    struct Final {
        UniqueFd fd;
        struct stat st {};
        std::string name;
    };

    // Enters the folder `name` of the current folder, following a link. ENOTDIR when it is
    // (or leads to) something else.
    SysResult<> enter(const std::string& name) {
        if (has_nul(name)) return nul_in_path();
        auto fd = open_at(current(), name.c_str(), O_PATH | O_NOFOLLOW);
        if (!fd) return std::unexpected(fd.error());
        struct stat st;
        if (::fstat(fd->get(), &st) != 0) return last_error();
        if (S_ISLNK(st.st_mode)) return follow(fd->get(), true, nullptr);
        if (!S_ISDIR(st.st_mode)) return fail(ENOTDIR);
        dirs_.emplace_back(std::move(*fd), name);
        return {};
    }

    // Looks at `name` in the current folder as a last step; a link is followed when `follow_link`.
    SysResult<> last(const std::string& name, bool follow_link, Final& out) {
        if (has_nul(name)) return nul_in_path();
        auto fd = open_at(current(), name.c_str(), O_PATH | O_NOFOLLOW);
        if (!fd) return std::unexpected(fd.error());
        if (::fstat(fd->get(), &out.st) != 0) return last_error();
        if (follow_link && S_ISLNK(out.st.st_mode)) return follow(fd->get(), false, &out);
        out.fd = std::move(*fd);
        out.name = name;
        return {};
    }

    // Follows the link opened as `link_fd` (in the current folder). With `want_folder` the folder
    // it leads to is entered; otherwise `out` is what it leads to. Whatever stops the link from
    // leading to an existing entry below the held folder refuses it, except that it leads to
    // something other than a wanted folder (ENOTDIR, as for any other entry).
    SysResult<> follow(int link_fd, bool want_folder, Final* out) {
        if (++links_ > MAX_LINKS) return outside();
        auto target = read_link(link_fd);
        if (!target || target->empty()) return outside();
        if (target->front() != '/') return walk_target(split(*target), want_folder, out);
        auto root = root_.canonical();
        if (!root) return outside();
        std::string inside;
        if (is_within(*root, *target)) {
            inside = target->substr(root->size());
        } else {
            // Through some other path (a link to the folder itself, say) it may still end inside.
            auto real = real_path(*target);
            if (!real || !is_within(*root, *real)) return outside();
            inside = real->substr(root->size());
        }
        dirs_.clear();
        return walk_target(split(inside), want_folder, out);
    }

private:
    SysResult<> walk_target(const std::vector<std::string>& parts, bool want_folder, Final* out) {
        for (std::size_t i = 0; i < parts.size(); ++i) {
            const bool is_last = i + 1 == parts.size();
            const std::string& part = parts[i];
            if (part == "..") {
                if (dirs_.empty()) return leave_by_name(parts, i, want_folder, out);
                dirs_.pop_back();
                continue;
            }
            if (is_last && !want_folder) {
                auto r = last(part, true, *out);
                if (!r) return outside();
                return {};
            }
            if (auto r = enter(part); !r) {
                if (is_last && r.error().number == ENOTDIR) return r;
                return outside();
            }
        }
        // The target ended on a folder already entered (or popped back to): "." of it.
        if (want_folder) return {};
        auto fd = dup_fd(current());
        if (!fd) return std::unexpected(fd.error());
        out->fd = std::move(*fd);
        if (::fstat(out->fd.get(), &out->st) != 0) return last_error();
        out->name = ".";
        return {};
    }

    // A relative target whose ".." climbs above the held folder: where it lands is read from
    // the canonical path, and only a landing below the folder is walked on, by handles again.
    SysResult<> leave_by_name(const std::vector<std::string>& parts, std::size_t from, bool want_folder, Final* out) {
        if (++links_ > MAX_LINKS) return outside();
        auto root = root_.canonical();
        if (!root) return outside();
        std::string path = *root;
        for (std::size_t i = from; i < parts.size(); ++i) path += "/" + parts[i];
        auto real = real_path(path);
        if (!real || !is_within(*root, *real)) return outside();
        dirs_.clear();
        return walk_target(split(real->substr(root->size())), want_folder, out);
    }

    const HeldFolder& root_;
    std::vector<std::pair<UniqueFd, std::string>> dirs_;
    int links_ = 0;
};

namespace {

// The components before the last, and the last as written (trailing "/" kept).
struct PathParts {
    std::vector<std::string> folders;
    std::string name;
};

PathParts parts_of(std::string_view relative) {
    std::size_t end = relative.size();
    while (end > 0 && relative[end - 1] == '/') --end;
    std::size_t slash = relative.substr(0, end).rfind('/');
    std::size_t begin = slash == std::string_view::npos ? 0 : slash + 1;
    PathParts parts;
    parts.folders = split(relative.substr(0, begin));
    std::string_view last = relative.substr(begin, end - begin);
    if (last.empty()) last = ".";  // "" or "/" alone: the folder itself
    parts.name = std::string(last);
    if (end < relative.size() && last != ".") parts.name += '/';
    return parts;
}

// Makes the folders parts[from..] below the walk's current folder, entering each.
SysResult<> make_folders(BeneathWalk& walk, const std::vector<std::string>& folders, std::size_t from,
                         std::vector<std::pair<UniqueFd, std::string>>& record) {
    for (std::size_t i = from; i < folders.size(); ++i) {
        const std::string& name = folders[i];
        const bool innermost = i + 1 == folders.size();
        if (has_nul(name)) return nul_in_path();
        if (::mkdirat(walk.current(), name.c_str(), 0777) == 0) {
            auto parent = dup_fd(walk.current());
            if (!parent) return std::unexpected(parent.error());
            record.emplace_back(std::move(*parent), name);
            // Entered by handle: a link put in its place since is followed only while it stays inside.
            if (auto r = walk.enter(name); !r) return r;
            continue;
        }
        int err = errno;
        if (err != EEXIST) return fail(err);
        // Made by another program meanwhile, or something else has the name.
        if (auto r = walk.enter(name); !r) {
            if (r.error().number == ENOTDIR) return fail(innermost ? EEXIST : ENOTDIR);
            return r;
        }
    }
    return {};
}

}  // namespace

SysResult<EntryAt> locate_beneath(const HeldFolder& root, std::string_view relative, MadeFolders* made) {
    PathParts parts = parts_of(relative);
    BeneathWalk walk(root);
    if (made && !parts.folders.empty()) {
        struct stat st;
        if (::fstat(root.fd(), &st) != 0) return last_error();
        if (!S_ISDIR(st.st_mode)) return fail(ENOTDIR);
    } else if (made) {
        struct stat st;
        if (::fstat(root.fd(), &st) != 0) return last_error();
        if (!S_ISDIR(st.st_mode)) return fail(EEXIST);
    }
    for (std::size_t i = 0; i < parts.folders.size(); ++i) {
        auto r = walk.enter(parts.folders[i]);
        if (r) continue;
        if (!made) return std::unexpected(r.error());
        const bool innermost = i + 1 == parts.folders.size();
        if (r.error().number == ENOTDIR) return fail(innermost ? EEXIST : ENOTDIR);
        if (r.error().number != ENOENT) return std::unexpected(r.error());
        std::vector<std::pair<UniqueFd, std::string>> record;
        auto m = make_folders(walk, parts.folders, i, record);
        for (auto& entry : record) BeneathWalk::keep(*made, std::move(entry));
        if (!m) return std::unexpected(m.error());
        break;
    }
    // A last component that is a link must lead inside, though the step that follows acts on
    // the link itself. One that cannot be looked at is left to that step to report.
    const std::string bare = bare_name(parts.name).first;
    if (bare != "." && !has_nul(bare)) {
        struct stat st;
        if (::fstatat(walk.current(), bare.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
            EntryAt here = walk.entry(parts.name);
            BeneathWalk check = BeneathWalk::from(here);
            BeneathWalk::Final f;
            if (auto r = check.last(bare, true, f); !r) return outside();
            return here;
        }
    }
    return walk.entry(parts.name);
}

SysResult<UniqueFd> open_entry(const EntryAt& entry, int flags) {
    auto [bare, slash] = bare_name(entry.name());
    if (slash) flags |= O_DIRECTORY;
    if (has_nul(bare)) return nul_in_path();
    BeneathWalk walk = BeneathWalk::from(entry);
    BeneathWalk::Final f;
    if (auto r = walk.last(bare, true, f); !r) return std::unexpected(r.error());
    if ((flags & O_PATH) != 0) {
        if ((flags & O_DIRECTORY) != 0 && !S_ISDIR(f.st.st_mode)) return fail(ENOTDIR);
        return std::move(f.fd);
    }
    auto fd = open_at(walk.current(), f.name.c_str(), flags | O_NOFOLLOW);
    // It was no link a moment ago: it has been swapped for one since.
    if (!fd && fd.error().number == ELOOP) return outside();
    return fd;
}

SysResult<struct stat> entry_status(const EntryAt& entry) {
    auto fd = open_entry(entry, O_PATH);
    if (!fd) return std::unexpected(fd.error());
    struct stat st;
    if (::fstat(fd->get(), &st) != 0) return last_error();
    return st;
}

SysResult<std::string> entry_canonical(const EntryAt& entry) {
    auto fd = open_entry(entry, O_PATH);
    if (!fd) return std::unexpected(fd.error());
    return real_path("/proc/self/fd/" + std::to_string(fd->get()));
}

SysResult<UniqueFd> open_beneath(const HeldFolder& root, std::string_view relative, int flags) {
    if (has_nul(relative)) return nul_in_path();
    const std::string path(relative);
    int fd = openat2_call(root.fd(), path.c_str(), flags, RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS);
    if (fd >= 0) return UniqueFd(fd);
    // Refused or failed: an absolute link that leads inside, a link out, a dangling link, or a
    // plain failure. The walk by handles tells them apart.
    auto entry = locate_beneath(root, relative);
    if (!entry) return std::unexpected(entry.error());
    return open_entry(*entry, flags);
}

SysResult<UniqueFd> open_without_links(int dir, std::string_view relative, int flags) {
    if (has_nul(relative)) return nul_in_path();
    const std::string path(relative);
    int fd = openat2_call(dir, path.c_str(), flags, RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS);
    if (fd >= 0) return UniqueFd(fd);
    if (errno != ENOSYS) return last_error();
    PathParts parts = parts_of(relative);
    UniqueFd held;
    int current = dir;
    for (const auto& name : parts.folders) {
        auto next = open_at(current, name.c_str(), O_PATH | O_NOFOLLOW | O_DIRECTORY);
        if (!next) return std::unexpected(next.error());
        held = std::move(*next);
        current = held.get();
    }
    return open_at(current, parts.name.c_str(), flags | O_NOFOLLOW);
}

std::pair<int, const char*> FolderCursor::holder_of(std::string_view relative) {
    const std::size_t slash = relative.rfind('/');
    if (slash == std::string_view::npos) return {root_, relative.data()};
    const std::string_view parent = relative.substr(0, slash);
    if (!valid_ || parent != path_) {
        path_.assign(parent);
        auto opened = open_without_links(root_, parent, O_PATH | O_DIRECTORY);
        valid_ = true;
        folder_ = opened ? std::move(*opened) : UniqueFd();
    }
    return {folder_.get(), relative.data() + slash + 1};
}

SysResult<> rename_no_replace_at(int from_dir, const std::string& from, int to_dir, const std::string& to) {
    if (has_nul(from) || has_nul(to)) return nul_in_path();
    if (::renameat2(from_dir, from.c_str(), to_dir, to.c_str(), RENAME_NOREPLACE) == 0) return {};
    int err = errno;
    if (err != EINVAL && err != ENOSYS && err != EOPNOTSUPP) return fail(err);
    // A file system without the flag (some network and FUSE ones): look just before the rename,
    // which is the best it allows. A rename that is invalid for other reasons fails again below.
    struct stat st;
    if (::fstatat(to_dir, to.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return fail(EEXIST);
    if (::renameat(from_dir, from.c_str(), to_dir, to.c_str()) != 0) return last_error();
    return {};
}

void use_openat2(bool enabled) { g_no_openat2.store(!enabled, std::memory_order_relaxed); }

SysResult<> sync_folder(int dir) {
    auto fd = open_at(dir, ".", O_RDONLY | O_DIRECTORY);
    if (!fd) return std::unexpected(fd.error());
    if (::fsync(fd->get()) != 0 && errno != EINVAL) return last_error();
    return {};
}

}  // namespace norvel::platform
