#pragma once
// A depth-first directory walker on open folder handles: entries come in the order the file
// system returns them (unsorted), the contents of a sub-folder right after the sub-folder, symbolic
// links below the start are reported but never followed, and the visitor decides which folders
// are entered. Entry types come from the directory records themselves (d_type), so a walk costs
// no status query unless the file system leaves the type unknown.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace norvel::platform {

enum class EntryType : std::uint8_t { file, directory, symlink, other };

namespace detail {
struct WalkFrame;
}

// One folder the walk has opened, as its visitor sees it before its entries.
class WalkFolder {
public:
    int fd() const { return fd_; }
    // Path below the start, components joined by "/"; empty for the start itself.
    std::string_view path() const { return path_; }
    std::size_t depth() const { return depth_; }
    // Whether the folder holds an entry of that name (from the records already read).
    bool contains(std::string_view name) const;

private:
    friend class DirWalker;
    int fd_ = -1;
    std::string_view path_;
    std::size_t depth_ = 0;
    const detail::WalkFrame* frame_ = nullptr;
};

struct WalkEntry {
    std::string_view name;  // NUL-terminated, so name.data() serves the *at() calls
    std::string_view path;  // below the start, "/"-joined
    std::size_t depth;      // 1 for the start's own entries
    EntryType type;
    int parent_fd;  // the open folder holding the entry, for *at() calls on `name`
};

struct WalkFailure {
    std::string_view path;  // the folder that could not be opened or read, or the entry whose type is unknown
    std::size_t depth;      // 0 for the start folder
    int error;              // errno
};

class WalkVisitor {
public:
    virtual ~WalkVisitor() = default;
    // A folder was opened and its entries read; called before any of its entries is visited.
    virtual void opened(const WalkFolder&) {}
    // Every entry below the start. For a folder, true enters it.
    virtual bool visit(const WalkEntry& entry) = 0;
    // Every entry of an entered folder has been visited (the folder's fd may be closed by now).
    virtual void left(const WalkFolder&) {}
    virtual void failed(const WalkFailure& failure) = 0;
};

class DirWalker {
public:
    // Walks below `start` (opened following symbolic links; the start itself is not visited).
    // The walk never stops early: failures are reported and the walk goes on around them.
    void walk(const std::string& start, WalkVisitor& visitor);

    DirWalker();
    ~DirWalker();
    DirWalker(const DirWalker&) = delete;
    DirWalker& operator=(const DirWalker&) = delete;

private:
    int frame_fd(std::size_t level);
    bool open_frame(std::size_t level, int fd, WalkVisitor& visitor);
    void close_frame(std::size_t level);

    std::string start_;
    std::string path_;
    std::vector<detail::WalkFrame> frames_;  // by depth; kept between folders for their buffers
    std::vector<char> buffer_;
    std::size_t open_fds_ = 0;
};

}  // namespace norvel::platform
