#pragma once
// A directory walk on several threads at once, for walks that work on what they find (the search
// reads every file): whichever thread is free takes the next folder, or the next job a folder
// handed out, so no one thread reading folders holds up the others. As in DirWalker, entries come
// with the types their records give, symbolic links below the start are reported but never
// followed, and the visitor decides which folders are entered. The order in which DirWalker would
// meet the entries is rebuilt afterwards (walk_rank), so callers can answer in that order.
//
// Every folder is opened through the handle of the folder holding it, refusing a link in its
// place; when too many handles would be held at once, through the start's handle, refusing a
// link anywhere on the way.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dir_walker.hpp"

namespace norvel::platform {

struct FolderEntry {
    std::string_view name;  // NUL-terminated, so name.data() serves the *at() calls
    EntryType type;
};

class ParallelDirWalker;

namespace detail {
struct HeldHandle;
struct FolderTask;
}  // namespace detail

// One opened folder with its records read, handed to the visitor on the thread that read it. It
// and its entries are valid during the visit only.
class ParallelFolder {
public:
    int fd() const { return fd_; }
    std::uint32_t id() const { return id_; }         // 0 for the start folder
    std::string_view path() const { return path_; }  // below the start, "/"-joined; empty for the start
    std::size_t depth() const { return depth_; }
    // In the order the file system returns them; entries whose type could not be told are
    // reported as failures and left out.
    const std::vector<FolderEntry>& entries() const { return *entries_; }
    bool contains(std::string_view name) const;
    // What the visit of the folder above handed to enter(); null for the start folder.
    const void* state() const { return state_; }

    // Walks entries()[index], a folder, later and on any thread, its visit receiving `state`.
    void enter(std::size_t index, std::shared_ptr<const void> state);
    // Runs `job` later on any walking thread with this folder's handle still open, so that a
    // folder's files can be shared out; jobs go before folders still to be read.
    void share(std::function<void(int folder_fd)> job);

private:
    friend class ParallelDirWalker;
    ParallelDirWalker* walker_ = nullptr;
    std::shared_ptr<detail::HeldHandle> handle_;
    int fd_ = -1;
    std::uint32_t id_ = 0;
    std::string_view path_;
    std::size_t depth_ = 0;
    const std::vector<FolderEntry>* entries_ = nullptr;
    const void* state_ = nullptr;
};

class ParallelWalkVisitor {
public:
    virtual ~ParallelWalkVisitor() = default;
    // Each folder the walk opened; called on several threads at once.
    virtual void visit(ParallelFolder& folder) = 0;
    // As for DirWalker: a folder that could not be opened or read, an entry whose type could not
    // be told (the start: empty path). Called on several threads at once.
    virtual void failed(const WalkFailure& failure) = 0;
};

class ParallelDirWalker {
public:
    // Walks below `start` (opened following symbolic links) on up to `threads` threads, the
    // calling one among them, and returns when every folder and every shared job is done.
    void walk(const std::string& start, std::size_t threads, ParallelWalkVisitor& visitor);

    // Whether every folder entered has been visited (shared jobs may still run).
    bool folders_done() const { return folders_pending_.load(std::memory_order_acquire) == 0; }

    // After walk(): a number for entries()[index] of the folder `folder` that grows in the order
    // in which DirWalker's depth-first walk meets the entries.
    std::uint64_t walk_rank(std::uint32_t folder, std::size_t index) const;

    ParallelDirWalker();
    ~ParallelDirWalker();
    ParallelDirWalker(const ParallelDirWalker&) = delete;
    ParallelDirWalker& operator=(const ParallelDirWalker&) = delete;

private:
    friend class ParallelFolder;
    struct Job {
        std::shared_ptr<detail::HeldHandle> folder;
        std::function<void(int)> run;
    };
    // A folder's place in the tree, recorded as the walk enters it.
    struct Place {
        std::uint32_t parent;
        std::uint32_t index;        // among the parent's entries
        std::uint32_t entries = 0;  // its own, once visited
    };
    // Per folder after the walk: the rank of its entry 0, and its entered sub-folders.
    struct Ranks {
        std::uint64_t first = 0;
        std::vector<std::pair<std::uint32_t, std::uint64_t>> below;  // (index, entries below it)
    };

    void enter(const ParallelFolder& from, std::size_t index, std::shared_ptr<const void> state);
    void share(const ParallelFolder& from, std::function<void(int)> job);
    void work(ParallelWalkVisitor& visitor);
    void read_folder(detail::FolderTask& task, ParallelWalkVisitor& visitor, std::vector<char>& buffer,
                     std::string& names, std::vector<FolderEntry>& entries);
    void rank_places();

    std::shared_ptr<detail::HeldHandle> root_;
    std::mutex mutex_;
    std::condition_variable more_;
    std::vector<Job> jobs_;
    std::vector<std::unique_ptr<detail::FolderTask>> folders_;
    std::size_t running_ = 0;
    std::vector<Place> places_;  // by folder id
    std::vector<Ranks> ranks_;   // by folder id, after the walk
    std::atomic<std::size_t> folders_pending_{0};
    std::atomic<std::size_t> handles_held_{0};
};

}  // namespace norvel::platform
