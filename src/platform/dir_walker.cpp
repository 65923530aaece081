#include "platform/dir_walker.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/folder_entries.hpp"

namespace norvel::platform {

namespace detail {

using WalkItem = FolderRecord;  // offset into WalkFrame::names

struct WalkFrame {
    int fd = -1;
    std::size_t path_len = 0;  // length of this folder's path inside DirWalker::path_
    std::size_t depth = 0;
    std::string names;
    std::vector<WalkItem> items;
    std::size_t cursor = 0;

    std::string_view name(const WalkItem& item) const { return {names.data() + item.offset, item.length}; }
};

}  // namespace detail

namespace {

// Deep trees would otherwise hold one descriptor per level; past this many, the shallowest
// suspended folders give theirs back and are reopened by path when the walk returns to them.
constexpr std::size_t MAX_OPEN_FOLDERS = 64;

}  // namespace

bool WalkFolder::contains(std::string_view name) const {
    for (const auto& item : frame_->items)
        if (frame_->name(item) == name) return true;
    return false;
}

DirWalker::DirWalker() : buffer_(64 * 1024) {}
DirWalker::~DirWalker() {
    for (std::size_t i = 0; i < frames_.size(); ++i) close_frame(i);
}

void DirWalker::close_frame(std::size_t level) {
    auto& f = frames_[level];
    if (f.fd >= 0) {
        ::close(f.fd);
        f.fd = -1;
        --open_fds_;
    }
}

// The descriptor of a suspended folder, reopened by its path when it was given back.
int DirWalker::frame_fd(std::size_t level) {
    auto& f = frames_[level];
    if (f.fd >= 0) return f.fd;
    std::string full = start_;
    if (f.path_len > 0) {
        if (full.empty() || full.back() != '/') full.push_back('/');
        full.append(path_, 0, f.path_len);
    }
    f.fd = ::open(full.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (f.fd >= 0) ++open_fds_;
    return f.fd;
}

// Reads every record of the folder opened as `fd` into the frame at `level`, then tells the visitor.
bool DirWalker::open_frame(std::size_t level, int fd, WalkVisitor& visitor) {
    if (frames_.size() <= level) frames_.resize(level + 1);
    auto& f = frames_[level];
    f.fd = fd;
    ++open_fds_;
    f.path_len = path_.size();
    f.depth = level;
    f.names.clear();
    f.items.clear();
    f.cursor = 0;
    if (int err = read_folder_entries(fd, buffer_, f.names, f.items); err != 0) {
        // The records read so far still count; the folder is reported as not fully read.
        visitor.failed({std::string_view(path_), level, err});
    }
    WalkFolder folder;
    folder.fd_ = fd;
    folder.path_ = std::string_view(path_);
    folder.depth_ = level;
    folder.frame_ = &f;
    visitor.opened(folder);
    return true;
}

void DirWalker::walk(const std::string& start, WalkVisitor& visitor) {
    start_ = start;
    path_.clear();
    open_fds_ = 0;
    int root = ::open(start.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (root < 0) {
        visitor.failed({std::string_view(), 0, errno});
        return;
    }
    open_frame(0, root, visitor);
    std::size_t level = 0;
    for (;;) {
        auto* f = &frames_[level];
        if (f->cursor == f->items.size()) {
            WalkFolder folder;
            path_.resize(f->path_len);
            folder.fd_ = f->fd;
            folder.path_ = std::string_view(path_);
            folder.depth_ = level;
            folder.frame_ = f;
            visitor.left(folder);
            close_frame(level);
            if (level == 0) break;
            --level;
            continue;
        }
        const detail::WalkItem item = f->items[f->cursor++];
        std::string_view name = f->name(item);
        path_.resize(f->path_len);
        if (f->path_len > 0) path_.push_back('/');
        path_.append(name);

        int parent = frame_fd(level);
        if (parent < 0) {
            // The folder went away while the walk was below it: what is left of it cannot be read.
            visitor.failed({std::string_view(path_.data(), f->path_len), level, errno});
            f->cursor = f->items.size();
            continue;
        }
        auto typed = entry_type_at(parent, name.data(), item.d_type);
        if (!typed) {
            visitor.failed({std::string_view(path_), level + 1, typed.error()});
            continue;
        }
        const EntryType type = *typed;
        WalkEntry entry{name, std::string_view(path_), level + 1, type, parent};
        if (!visitor.visit(entry) || type != EntryType::directory) continue;

        if (open_fds_ >= MAX_OPEN_FOLDERS) {
            for (std::size_t i = 0; i < level; ++i)
                if (frames_[i].fd >= 0) {
                    close_frame(i);
                    break;
                }
        }
        int fd = ::openat(parent, name.data(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            visitor.failed({std::string_view(path_), level + 1, errno});
            continue;
        }
        ++level;
        open_frame(level, fd, visitor);
    }
}

}  // namespace norvel::platform
