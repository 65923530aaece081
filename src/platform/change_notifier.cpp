/*
 * Watches folder trees through one inotify queue and turns its raw events into create, modify,
 * attrib, remove and rename reports for a single handler. ChangeWatcher::create opens the queue
 * and a stop eventfd, then starts a detached reader thread. The thread shares State with the
 * watcher through a shared_ptr, so the state lasts until both sides are gone. watch_recursive and
 * the reader both add watches through State::add_tree, and the two maps linking watches to paths
 * are touched only under State::mutex. The reader holds back a moved-out entry for a few
 * milliseconds to pair it with its moved-in half, and delivers reports in batches under
 * handler_mutex.
 */
#include "platform/change_notifier.hpp"

#include <dirent.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <unordered_map>

#include <fmt/format.h>

#include "platform/file_system.hpp"
#include "platform/system_error.hpp"

namespace norvel::platform {

namespace {

// IN_ONLYDIR makes a watch on something that is no longer a folder fail with ENOTDIR, which
// add_tree treats as an entry that vanished. IN_EXCL_UNLINK stops events for children once they
// are unlinked.
constexpr std::uint32_t FOLDER_MASK = IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_MOVED_FROM |
                                      IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_EXCL_UNLINK | IN_ONLYDIR;

// How long the second half of a rename may lag behind the first before the first counts alone.
constexpr int RENAME_PAIR_WAIT_MS = 5;

// A "/" is added only when missing: ("/x", "a") gives "/x/a", ("/", "a") gives "/a", and an empty
// folder gives "/a".
std::string join(const std::string& folder, std::string_view name) {
    std::string out = folder;
    if (out.empty() || out.back() != '/') out.push_back('/');
    out.append(name);
    return out;
}

// The watched folders `top` and below, as (path, watch) pairs. A sibling whose name extends
// `top` ("a b", "a.old") sorts between "a" and "a/...", so the folders below are sought from
// "a/" on rather than from "a".
std::vector<std::pair<std::string, int>> tree_of(const std::map<std::string, int>& watch_of, const std::string& top) {
    std::vector<std::pair<std::string, int>> out;
    if (auto self = watch_of.find(top); self != watch_of.end()) out.emplace_back(*self);
    std::string below = top;
    if (below.empty() || below.back() != '/') below.push_back('/');
    // For top "/w/a", below is "/w/a/", so "/w/a/b" and "/w/a/b/c" are collected while "/w/a.old"
    // is not.
    for (auto it = watch_of.lower_bound(below); it != watch_of.end() && it->first.starts_with(below); ++it)
        out.emplace_back(*it);
    return out;
}

std::string add_failure(const std::string& path, int err) {
    // ENOSPC from inotify_add_watch means the per-user watch limit is reached, so the message
    // names the setting to raise.
    if (err == ENOSPC) {
        return fmt::format(
            "cannot watch {}: the system's limit of watched folders is reached (fs.inotify.max_user_watches)", path);
    }
    return fmt::format("cannot watch {}: {}", path, system_error_text(err));
}

}  // namespace

struct ChangeWatcher::State {
    int inotify_fd = -1;
    int stop_fd = -1;
    // Set by the destructor and checked by the reader after every wake, so it stops even when
    // reports are still queued.
    std::atomic<bool> stopping{false};

    // Watched folders, both ways. Guarded by `mutex`; the reader thread and watch_recursive share them.
    std::mutex mutex;
    // Watch descriptor to path, used to name the folder an event came from.
    std::unordered_map<int, std::string> folder_of;
    // Ordered by path so that tree_of can take a folder and everything below it as one range.
    std::map<std::string, int> watch_of;
    // Events on a watched folder itself are reported only for roots, since a parent's event names
    // every other folder.
    std::unordered_map<int, bool> is_root;
    // Kept so that the trees can be watched again after a queue overflow.
    std::vector<std::string> roots;

    // A lock apart from `mutex`, so a slow handler does not hold up add_watch or lookups.
    std::mutex handler_mutex;
    ChangeHandler handler;

    ~State() {
        if (inotify_fd >= 0) ::close(inotify_fd);
        if (stop_fd >= 0) ::close(stop_fd);
    }

    void deliver(ChangeReport report) {
        std::lock_guard lock(handler_mutex);
        if (handler) handler(std::move(report));
    }
    // Reports are cleared even when the handler is gone, so none is delivered twice.
    void deliver_all(std::vector<ChangeReport>& reports) {
        std::lock_guard lock(handler_mutex);
        for (auto& r : reports)
            if (handler) handler(std::move(r));
        reports.clear();
    }

    // Adds one folder's watch under `mutex`; the errno of a failure.
    int add_watch(const std::string& path, bool root) {
        // Only a root follows a symbolic link; below it, a link to a folder is not watched as a
        // folder.
        std::uint32_t mask = FOLDER_MASK | (root ? 0 : IN_DONT_FOLLOW);
        int wd = inotify_add_watch(inotify_fd, path.c_str(), mask);
        if (wd < 0) return errno;
        std::lock_guard lock(mutex);
        // inotify gives back the same descriptor for a folder it already watches. When that folder
        // is reached under a new path, the old path's entry is dropped so each descriptor maps to
        // one path.
        auto old = folder_of.find(wd);
        if (old != folder_of.end() && old->second != path) {
            auto w = watch_of.find(old->second);
            if (w != watch_of.end() && w->second == wd) watch_of.erase(w);
        }
        folder_of[wd] = path;
        watch_of[path] = wd;
        if (root) is_root[wd] = true;
        return 0;
    }

    void forget(int wd) {
        std::lock_guard lock(mutex);
        auto f = folder_of.find(wd);
        if (f == folder_of.end()) return;
        auto w = watch_of.find(f->second);
        // The path may already belong to a newer watch, whose entry must stay.
        if (w != watch_of.end() && w->second == wd) watch_of.erase(w);
        folder_of.erase(f);
        is_root.erase(wd);
    }

    struct TreeResult {
        std::optional<std::string> fatal;   // the watch limit, or the root itself failed
        std::vector<std::string> failures;  // folders below that could not be watched
    };

    // Watches `top` and every folder below it. With `found`, also collects the paths of the
    // entries already there, which no event will name.
    TreeResult add_tree(const std::string& top, bool root, std::vector<std::filesystem::path>* found) {
        TreeResult result;
        // A stack, so folders are taken depth first; the first one taken is `top`.
        std::vector<std::string> pending{top};
        bool first = true;
        while (!pending.empty()) {
            std::string folder = std::move(pending.back());
            pending.pop_back();
            bool is_top = first;
            first = false;
            if (int err = add_watch(folder, root && is_top)) {
                // Hitting the watch limit stops the whole tree, and so does a failed root. A
                // folder further down only adds a failure and is skipped.
                if (err == ENOSPC || (root && is_top)) {
                    result.fatal = add_failure(folder, err);
                    return result;
                }
                // A folder that vanished meanwhile is reported by its parent's events.
                if (err != ENOENT && err != ENOTDIR) result.failures.push_back(add_failure(folder, err));
                continue;
            }
            // The folder is listed after its watch exists, so an entry made between the two may be
            // named both by an event and in `found`.
            DIR* dir = opendir(folder.c_str());
            if (!dir) {
                int err = errno;
                if (err != ENOENT && err != ENOTDIR) result.failures.push_back(add_failure(folder, err));
                continue;
            }
            while (dirent* entry = readdir(dir)) {
                std::string_view name = entry->d_name;
                if (name == "." || name == "..") continue;
                std::string path = join(folder, name);
                if (found) found->emplace_back(path);
                bool is_folder = entry->d_type == DT_DIR;
                if (entry->d_type == DT_UNKNOWN) {
                    struct stat st;
                    // Some file systems leave d_type unknown. lstat does not follow links, so a
                    // link to a folder is never descended.
                    is_folder = ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
                }
                if (is_folder) pending.push_back(std::move(path));
            }
            closedir(dir);
        }
        return result;
    }

    void unwatch_tree(const std::string& top) {
        std::vector<std::pair<std::string, int>> gone;
        {
            std::lock_guard lock(mutex);
            // The range is copied under the lock; the removals run outside it, and each one's
            // later IN_IGNORED event finds no entry left to forget.
            gone = tree_of(watch_of, top);
        }
        for (const auto& [path, wd] : gone) {
            inotify_rm_watch(inotify_fd, wd);
            forget(wd);
        }
    }

    // Gives the watches of a folder moved within the watched trees their new paths.
    bool rekey_tree(const std::string& from, const std::string& to) {
        std::lock_guard lock(mutex);
        auto moved = tree_of(watch_of, from);
        for (auto& [path, wd] : moved) {
            watch_of.erase(path);
            // With from "/w/a" and to "/w/b", a watch on "/w/a/c" becomes "/w/b/c".
            std::string renamed = to + path.substr(from.size());
            folder_of[wd] = renamed;
            watch_of[renamed] = wd;
        }
        // False when the moved folder itself had no watch, so the caller watches it anew.
        return watch_of.contains(to);
    }
};

namespace {

using State = ChangeWatcher::State;

class Reader {
public:
    explicit Reader(std::shared_ptr<State> state) : s_(std::move(state)) {}

    void run() {
        // Room for many events at once; new[] aligns it for inotify_event.
        constexpr std::size_t BUFFER_SIZE = 64 * 1024;
        auto storage = std::make_unique<char[]>(BUFFER_SIZE);
        char* buffer = storage.get();
        for (;;) {
            pollfd fds[2] = {{s_->inotify_fd, POLLIN, 0}, {s_->stop_fd, POLLIN, 0}};
            // Without a pending moved-out half, poll waits without limit; with one, it waits at
            // most RENAME_PAIR_WAIT_MS for the other half.
            int n = ::poll(fds, 2, pending_ ? RENAME_PAIR_WAIT_MS : -1);
            if (s_->stopping.load()) return;
            if (n < 0) {
                if (errno == EINTR) continue;
                s_->deliver(NotifierError{fmt::format("change notifier stopped: {}", system_error_text(errno))});
                return;
            }
            // A readable stop eventfd means the watcher is gone.
            if (fds[1].revents) return;
            if (n == 0) {
                // The timeout expired with no second half, so the held move counts as a removal.
                flush_pending();
                s_->deliver_all(out_);
                continue;
            }
            if (fds[0].revents & (POLLERR | POLLNVAL)) {
                s_->deliver(NotifierError{"change notifier stopped: its queue can no longer be read"});
                return;
            }
            for (;;) {
                // The queue is non-blocking, so reading repeats until EAGAIN empties it.
                ssize_t got = ::read(s_->inotify_fd, buffer, BUFFER_SIZE);
                if (got < 0) {
                    if (errno == EINTR) continue;
                    if (errno == EAGAIN) break;
                    int err = errno;
                    s_->deliver_all(out_);
                    s_->deliver(NotifierError{fmt::format("change notifier stopped: {}", system_error_text(err))});
                    return;
                }
                for (char* p = buffer; p < buffer + got;) {
                    auto* ev = reinterpret_cast<inotify_event*>(p);
                    handle(*ev);
                    // Each record is a fixed header followed by `len` bytes of padded name.
                    p += sizeof(inotify_event) + ev->len;
                }
                s_->deliver_all(out_);
                if (s_->stopping.load()) return;
            }
        }
    }

private:
    struct PendingMove {
        std::uint32_t cookie;
        std::string path;
        bool folder;
    };

    // Reports gather in out_ and reach the handler only when run delivers a batch.
    void emit(ChangeKind kind, std::vector<std::filesystem::path> paths) {
        out_.emplace_back(ChangeEvent{kind, std::move(paths)});
    }
    void error(std::string message) { out_.emplace_back(NotifierError{std::move(message)}); }

    // Watches a folder that appeared and names what it already holds.
    void follow_new_folder(const std::string& path) {
        std::vector<std::filesystem::path> found;
        auto result = s_->add_tree(path, false, &found);
        // Entries already in the new folder come as one create report holding every path found.
        if (!found.empty()) emit(ChangeKind::create, std::move(found));
        for (auto& f : result.failures) error(std::move(f));
        if (result.fatal) error(std::move(*result.fatal));
    }

    // The first half of a rename whose second half did not follow: it left the watched trees.
    void flush_pending() {
        if (!pending_) return;
        PendingMove move = std::move(*pending_);
        pending_.reset();
        // The moved folder keeps its watches under its new, unwatched path, so they are dropped.
        if (move.folder) s_->unwatch_tree(move.path);
        emit(ChangeKind::remove, {move.path});
    }

    void rewatch_roots() {
        std::vector<std::string> roots;
        {
            std::lock_guard lock(s_->mutex);
            roots = s_->roots;
        }
        for (const auto& root : roots) {
            // Folders already watched give back their existing descriptors, so only ones missed
            // during the overflow gain new watches.
            auto result = s_->add_tree(root, true, nullptr);
            for (auto& f : result.failures) error(std::move(f));
            if (result.fatal) error(std::move(*result.fatal));
        }
    }

    void handle(const inotify_event& ev) {
        if (ev.mask & IN_Q_OVERFLOW) {
            flush_pending();
            error("change notifier queue overflowed: changes were not reported");
            // Folders created while reports were lost are not watched yet.
            rewatch_roots();
            return;
        }
        if (ev.mask & IN_IGNORED) {
            s_->forget(ev.wd);
            return;
        }
        std::string folder;
        bool root;
        {
            std::lock_guard lock(s_->mutex);
            auto f = s_->folder_of.find(ev.wd);
            // An event can still arrive for a watch that has already been forgotten.
            if (f == s_->folder_of.end()) return;  // a watch already given up
            folder = f->second;
            root = s_->is_root.contains(ev.wd);
        }
        // Any event other than the matching moved-in half settles the held move as a removal
        // first, keeping reports in the order the changes came.
        if (pending_ && !((ev.mask & IN_MOVED_TO) && ev.cookie == pending_->cookie)) flush_pending();

        if (ev.mask & IN_UNMOUNT) {
            error(fmt::format("the file system of {} was unmounted", folder));
            return;
        }
        if (ev.len == 0 || ev.name[0] == '\0') {
            // Events on a watched folder itself; its parent names the folder for all but the root.
            if (root && (ev.mask & (IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF))) {
                // A root's attribute change becomes attrib. Its removal or move becomes remove.
                emit(ev.mask & IN_ATTRIB ? ChangeKind::attrib : ChangeKind::remove, {folder});
            }
            return;
        }
        std::string path = join(folder, ev.name);
        bool is_folder = ev.mask & IN_ISDIR;

        if (ev.mask & IN_MOVED_FROM) {
            // Held until the next event or the poll timeout decides whether it was a rename.
            pending_ = PendingMove{ev.cookie, std::move(path), is_folder};
        } else if (ev.mask & IN_MOVED_TO) {
            if (pending_) {
                PendingMove from = std::move(*pending_);
                pending_.reset();
                bool watched = from.folder && s_->rekey_tree(from.path, path);
                emit(ChangeKind::rename, {from.path, path});
                // A folder whose watches did not come along with it is watched now, and its
                // contents are named.
                if (is_folder && !watched) follow_new_folder(path);
            } else {
                emit(ChangeKind::create, {path});
                if (is_folder) follow_new_folder(path);
            }
        } else if (ev.mask & IN_CREATE) {
            emit(ChangeKind::create, {path});
            if (is_folder) follow_new_folder(path);
        } else if (ev.mask & IN_DELETE) {
            emit(ChangeKind::remove, {path});
        } else if (ev.mask & (IN_MODIFY | IN_CLOSE_WRITE)) {
            // A write and the close after it are reported separately, so one change can give two
            // modify reports.
            emit(ChangeKind::modify, {path});
        } else if (ev.mask & IN_ATTRIB) {
            emit(ChangeKind::attrib, {path});
        }
    }

    std::shared_ptr<State> s_;
    std::optional<PendingMove> pending_;
    std::vector<ChangeReport> out_;
};

}  // namespace

std::expected<std::unique_ptr<ChangeWatcher>, std::string> ChangeWatcher::create(ChangeHandler handler) {
    auto state = std::make_shared<State>();
    state->inotify_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    // On either early return, State's destructor closes whatever was already opened.
    if (state->inotify_fd < 0) return std::unexpected(fmt::format("inotify: {}", system_error_text(errno)));
    state->stop_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (state->stop_fd < 0) return std::unexpected(fmt::format("eventfd: {}", system_error_text(errno)));
    state->handler = std::move(handler);
    try {
        // The lambda holds its own reference to State, so the state outlives the watcher while the
        // thread runs.
        std::thread reader([state] {
            Reader(state).run();
            // The handler goes when the thread ends, so its owner learns that no report will follow.
            ChangeHandler released;
            {
                std::lock_guard lock(state->handler_mutex);
                // The handler is moved out, and the one set aside is destroyed when the block
                // ends, after the lock is released. Setting the member to null makes sure deliver
                // sees it empty.
                released = std::move(state->handler);
                state->handler = nullptr;
            }
        });
        pthread_setname_np(reader.native_handle(), "norvel-notify");
        // Detached, so that the destructor need not wait for the thread.
        reader.detach();
    } catch (const std::system_error& e) {
        return std::unexpected(
            fmt::format("cannot start the notifier thread: {}", system_error_text(e.code().value())));
    }
    return std::unique_ptr<ChangeWatcher>(new ChangeWatcher(std::move(state)));
}

std::expected<void, std::string> ChangeWatcher::watch_recursive(const std::filesystem::path& folder) {
    std::string top = folder.string();
    // The system would read the path only up to the NUL, and watch another folder.
    if (top.find('\0') != std::string::npos)
        return std::unexpected(fmt::format("cannot watch the folder: {}", NUL_IN_PATH));
    {
        std::lock_guard lock(state_->mutex);
        // Registered before the tree is added, and taken back if the root cannot be watched.
        state_->roots.push_back(top);
    }
    auto result = state_->add_tree(top, true, nullptr);
    if (result.fatal) {
        std::lock_guard lock(state_->mutex);
        state_->roots.pop_back();
        return std::unexpected(std::move(*result.fatal));
    }
    // Folders below that cannot be watched do not stop the watch, but their owner must know that
    // changes inside them go unreported.
    for (auto& f : result.failures) state_->deliver(NotifierError{std::move(f)});
    return {};
}

ChangeWatcher::~ChangeWatcher() {
    // The flag comes first, so the reader sees it when the eventfd write wakes its poll. A failed
    // write is ignored.
    state_->stopping.store(true);
    std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(state_->stop_fd, &one, sizeof one);
}

}  // namespace norvel::platform
