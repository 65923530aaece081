#include "platform/parallel_walker.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/beneath.hpp"
#include "platform/folder_entries.hpp"
#include "platform/parallel.hpp"

namespace norvel::platform {

namespace detail {

// A folder handle shared by the folder's visit, its jobs and its sub-folders still to be opened;
// closed when the last of them is done with it.
struct HeldHandle {
    HeldHandle(int f, std::atomic<std::size_t>& held) : fd(f), count(held) {
        count.fetch_add(1, std::memory_order_relaxed);
    }
    ~HeldHandle() {
        ::close(fd);
        count.fetch_sub(1, std::memory_order_relaxed);
    }
    HeldHandle(const HeldHandle&) = delete;
    HeldHandle& operator=(const HeldHandle&) = delete;
    int fd;
    std::atomic<std::size_t>& count;
};

struct FolderTask {
    std::shared_ptr<HeldHandle> parent;  // null: opened from the start's handle by its path
    std::shared_ptr<HeldHandle> self;    // already open (the start folder)
    std::string path;
    std::size_t depth = 0;
    std::uint32_t id = 0;
    std::shared_ptr<const void> state;
};

}  // namespace detail

namespace {

// Sub-folders waiting to be read keep the handle of the folder above them while fewer than this
// many handles are held; past it they are opened by their path from the start, so that a deep or
// wide tree cannot use up the process's descriptors.
constexpr std::size_t MAX_HELD_HANDLES = 64;

}  // namespace

bool ParallelFolder::contains(std::string_view name) const {
    return std::any_of(entries_->begin(), entries_->end(), [&](const FolderEntry& e) { return e.name == name; });
}

void ParallelFolder::enter(std::size_t index, std::shared_ptr<const void> state) {
    walker_->enter(*this, index, std::move(state));
}

void ParallelFolder::share(std::function<void(int folder_fd)> job) { walker_->share(*this, std::move(job)); }

ParallelDirWalker::ParallelDirWalker() = default;
ParallelDirWalker::~ParallelDirWalker() = default;

void ParallelDirWalker::enter(const ParallelFolder& from, std::size_t index, std::shared_ptr<const void> state) {
    auto task = std::make_unique<detail::FolderTask>();
    std::string_view name = from.entries()[index].name;
    task->path.reserve(from.path().size() + 1 + name.size());
    task->path.append(from.path());
    if (!task->path.empty()) task->path.push_back('/');
    task->path.append(name);
    task->depth = from.depth() + 1;
    task->state = std::move(state);
    if (handles_held_.load(std::memory_order_relaxed) < MAX_HELD_HANDLES) task->parent = from.handle_;
    folders_pending_.fetch_add(1, std::memory_order_relaxed);
    {
        std::lock_guard lock(mutex_);
        task->id = static_cast<std::uint32_t>(places_.size());
        places_.push_back({from.id(), static_cast<std::uint32_t>(index)});
        folders_.push_back(std::move(task));
    }
    more_.notify_one();
}

void ParallelDirWalker::share(const ParallelFolder& from, std::function<void(int)> job) {
    {
        std::lock_guard lock(mutex_);
        jobs_.push_back({from.handle_, std::move(job)});
    }
    more_.notify_one();
}

// Reads the folder's records, then hands it to the visitor.
void ParallelDirWalker::read_folder(detail::FolderTask& task, ParallelWalkVisitor& visitor, std::vector<char>& buffer,
                                    std::string& names, std::vector<FolderEntry>& entries) {
    std::shared_ptr<detail::HeldHandle> handle = std::move(task.self);
    if (!handle) {
        int fd;
        if (task.parent) {
            const char* name = task.path.c_str() + (task.path.rfind('/') + 1);
            fd = ::openat(task.parent->fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            task.parent.reset();
        } else {
            auto opened = open_without_links(root_->fd, task.path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            fd = opened ? opened->release() : -1;
            if (!opened) errno = opened.error().number;
        }
        if (fd < 0) {
            visitor.failed({task.path, task.depth, errno});
            return;
        }
        handle = std::make_shared<detail::HeldHandle>(fd, handles_held_);
    }
    const int fd = handle->fd;

    // The records first, all of them, so that the entries' names stay where they are.
    std::vector<FolderRecord> records;
    names.clear();
    if (int err = read_folder_entries(fd, buffer, names, records); err != 0) {
        // The records read so far still count; the folder is reported as not fully read.
        visitor.failed({task.path, task.depth, err});
    }
    entries.clear();
    std::string entry_path;
    for (const FolderRecord& r : records) {
        std::string_view name(names.data() + r.offset, r.length);
        auto type = entry_type_at(fd, name.data(), r.d_type);
        if (!type) {
            entry_path.assign(task.path);
            if (!entry_path.empty()) entry_path.push_back('/');
            entry_path.append(name);
            visitor.failed({entry_path, task.depth + 1, type.error()});
            continue;
        }
        entries.push_back({name, *type});
    }
    {
        std::lock_guard lock(mutex_);
        places_[task.id].entries = static_cast<std::uint32_t>(entries.size());
    }

    ParallelFolder folder;
    folder.walker_ = this;
    folder.handle_ = std::move(handle);
    folder.fd_ = fd;
    folder.id_ = task.id;
    folder.path_ = task.path;
    folder.depth_ = task.depth;
    folder.entries_ = &entries;
    folder.state_ = task.state.get();
    visitor.visit(folder);
}

void ParallelDirWalker::work(ParallelWalkVisitor& visitor) {
    std::vector<char> buffer(64 * 1024);
    std::string names;
    std::vector<FolderEntry> entries;
    std::unique_lock lock(mutex_);
    for (;;) {
        more_.wait(lock, [&] { return !jobs_.empty() || !folders_.empty() || running_ == 0; });
        if (jobs_.empty() && folders_.empty()) break;  // and nothing running that could add more
        ++running_;
        // The latest first: a folder's jobs give its handle back, and its sub-folders keep the
        // handles held along one path rather than across the whole tree.
        if (!jobs_.empty()) {
            Job job = std::move(jobs_.back());
            jobs_.pop_back();
            lock.unlock();
            job.run(job.folder->fd);
            job = {};
        } else {
            std::unique_ptr<detail::FolderTask> task = std::move(folders_.back());
            folders_.pop_back();
            lock.unlock();
            read_folder(*task, visitor, buffer, names, entries);
            task.reset();
            folders_pending_.fetch_sub(1, std::memory_order_release);
        }
        lock.lock();
        if (--running_ == 0 && jobs_.empty() && folders_.empty()) {
            more_.notify_all();
            break;
        }
    }
}

void ParallelDirWalker::walk(const std::string& start, std::size_t threads, ParallelWalkVisitor& visitor) {
    places_.clear();
    ranks_.clear();
    jobs_.clear();
    folders_.clear();
    running_ = 0;
    int fd = ::open(start.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        visitor.failed({std::string_view(), 0, errno});
        return;
    }
    root_ = std::make_shared<detail::HeldHandle>(fd, handles_held_);
    auto task = std::make_unique<detail::FolderTask>();
    task->self = root_;
    places_.push_back({0, 0});
    folders_.push_back(std::move(task));
    folders_pending_.store(1, std::memory_order_relaxed);
    run_on_threads(threads, [&] { work(visitor); });
    root_.reset();
    rank_places();
}

// An entry's rank is its folder's first rank plus its index, plus every entry below the
// sub-folders before it: the depth-first walk meets those in between.
void ParallelDirWalker::rank_places() {
    const std::size_t n = places_.size();
    ranks_.assign(n, {});
    // A folder is entered while its parent is visited, so its id is larger than its parent's.
    std::vector<std::uint64_t> below(n);
    for (std::size_t i = n; i-- > 0;) {
        below[i] += places_[i].entries;
        if (i > 0) below[places_[i].parent] += below[i];
    }
    for (std::size_t i = 1; i < n; ++i) ranks_[places_[i].parent].below.push_back({places_[i].index, below[i]});
    for (std::size_t i = 0; i < n; ++i) {
        auto& subs = ranks_[i].below;
        std::sort(subs.begin(), subs.end());
        // Each sub-folder's count becomes the count of entries below it and the ones before it.
        std::uint64_t sum = 0;
        for (auto& s : subs) {
            sum += s.second;
            s.second = sum;
        }
    }
    for (std::size_t i = 1; i < n; ++i) ranks_[i].first = walk_rank(places_[i].parent, places_[i].index) + 1;
}

std::uint64_t ParallelDirWalker::walk_rank(std::uint32_t folder, std::size_t index) const {
    const Ranks& r = ranks_[folder];
    // The sub-folders at indices before `index`.
    auto it = std::lower_bound(r.below.begin(), r.below.end(), index,
                               [](const auto& s, std::size_t i) { return s.first < i; });
    std::uint64_t skipped = it == r.below.begin() ? 0 : std::prev(it)->second;
    return r.first + index + skipped;
}

}  // namespace norvel::platform
