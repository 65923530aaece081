#include "vault/zip_export.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <system_error>
#include <thread>
#include <vector>

#include "host/api/app.hpp"
#include "host/api/command.hpp"
#include "platform/beneath.hpp"
#include "platform/dir_walker.hpp"
#include "platform/file_system.hpp"
#include "platform/folder_entries.hpp"
#include "platform/json_text.hpp"
#include "platform/parallel.hpp"
#include "platform/path_text.hpp"
#include "platform/process.hpp"
#include "platform/utf8.hpp"
#include "platform/zip_writer.hpp"
#include "vault/file_errors.hpp"
#include "vault/listing.hpp"

namespace norvel::vault {

namespace {

constexpr int DEFLATE_LEVEL = 6;

bool is_hidden_name(std::string_view name) {
    return !name.empty() && name.front() == '.' && platform::is_valid_utf8(name);
}

// One file the walk chose, by its path below the vault folder.
struct ExportItem {
    std::string path;        // as on disk, for openat on the vault folder
    std::string entry_name;  // UTF-8, "/" separated
    bool link = false;       // a link to a file, exported by what it points to when that is inside
};

// A name with an empty, "." or ".." component (a file named "x\..\..\a.md" gives one) would
// lead a careless extractor out of its folder.
bool is_safe_entry_name(std::string_view name) {
    for (std::size_t begin = 0;;) {
        const std::size_t end = std::min(name.find('/', begin), name.size());
        const std::string_view part = name.substr(begin, end - begin);
        if (part.empty() || part == "." || part == "..") return false;
        if (end == name.size()) return true;
        begin = end + 1;
    }
}

class ExportWalk : public platform::WalkVisitor {
public:
    std::vector<ExportItem> items;

    bool visit(const platform::WalkEntry& e) override {
        if (is_hidden_name(e.name)) return false;
        if (e.type == platform::EntryType::directory) return true;
        if (e.type == platform::EntryType::symlink) {
            struct stat st;
            if (::fstatat(e.parent_fd, e.name.data(), &st, 0) != 0 || !S_ISREG(st.st_mode)) return false;
        } else if (e.type != platform::EntryType::file) {
            return false;
        }
        if (!is_note_file(std::filesystem::path(std::string(e.name)))) return false;
        std::string name = platform::utf8_lossy(e.path);
        std::replace(name.begin(), name.end(), '\\', '/');
        if (!is_safe_entry_name(name)) return false;
        items.push_back({std::string(e.path), std::move(name), e.type == platform::EntryType::symlink});
        return false;
    }

    // Unreadable folders and entries are passed over.
    void failed(const platform::WalkFailure&) override {}
};

// A file read and deflated, or passed over because it could not be read, or opened to be
// deflated as it is read, when its turn to be written comes. `state` is set once, by the worker,
// after `data` and `file`; the writer waits on it alone, so a finished file wakes no one else.
struct Slot {
    enum State : std::uint8_t { pending, skipped, ready, streamed };
    std::atomic<std::uint8_t> state{pending};
    platform::DeflatedData data;
    platform::UniqueFd file;
};

// Files above this size are not held whole: they are deflated in pieces as they are read.
constexpr std::uint64_t LARGE_FILE = 4u << 20;

// Opens one file below the vault folder for reading, never blocking on a special file. The walk
// follows no folder link, so neither does the open: a folder swapped for a link since the walk
// saw it cannot bring files from outside the vault into the archive. A link to a file, the entry
// itself, is followed while it stays inside the vault, as the path guard would.
platform::UniqueFd open_item(const platform::HeldFolder& root, const ExportItem& item) {
    constexpr int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    if (item.link) {
        auto opened = platform::open_beneath(root, item.path, flags);
        return opened ? std::move(*opened) : platform::UniqueFd();
    }
    const std::size_t slash = item.path.rfind('/');
    platform::UniqueFd folder;
    int parent = root.fd();
    if (slash != std::string::npos) {
        auto opened = platform::open_without_links(root.fd(), std::string_view(item.path).substr(0, slash),
                                                   O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (!opened) return {};
        folder = std::move(*opened);
        parent = folder.get();
    }
    const char* name = item.path.c_str() + (slash == std::string::npos ? 0 : slash + 1);
    return platform::UniqueFd(::openat(parent, name, flags | O_NOFOLLOW));
}

// Reads one file below the vault folder and deflates it, or, when it is large, leaves it open for
// the writer to stream. A file of 4 GiB or more is not read: its size alone makes the writer
// refuse it.
void read_and_deflate(const platform::HeldFolder& root, const ExportItem& item, const struct stat& archive,
                      platform::Deflater& deflater, Slot& slot) {
    auto done = [&](Slot::State state) {
        slot.state.store(state, std::memory_order_release);
        slot.state.notify_one();
    };
    platform::UniqueFd fd = open_item(root, item);
    if (fd.get() < 0) return done(Slot::skipped);
    struct stat st;
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return done(Slot::skipped);
    // A cache folder inside the vault would otherwise put the archive, half written, into itself.
    if (st.st_dev == archive.st_dev && st.st_ino == archive.st_ino) return done(Slot::skipped);
    const auto size = static_cast<std::uint64_t>(st.st_size);
    if (size >= platform::ZIP_FIELD_LIMIT) {
        slot.data.size = size;
        return done(Slot::ready);
    }
    if (size > LARGE_FILE) {
        slot.file = std::move(fd);
        return done(Slot::streamed);
    }
    auto content = platform::read_all(fd.get());
    if (!content) return done(Slot::skipped);
    slot.data = deflater.deflate(*content);
    done(Slot::ready);
}

// A large file is read in pieces of this size, deflated on threads of its own.
constexpr std::size_t PIECE = 256 << 10;

// One piece of a streamed file: the end of the piece before it (what deflate may look back at),
// then the piece itself.
struct Piece {
    std::string text;
    std::size_t before = 0;
    bool last = false;
    platform::DeflatedData data;
    bool deflated = false;  // under the stream's mutex
};

// Reads up to PIECE bytes after `before` bytes of `piece.text`; false when the read failed.
bool read_piece(int fd, Piece& piece) {
    piece.text.resize(piece.before + PIECE);
    std::size_t used = piece.before;
    while (used < piece.text.size()) {
        const ssize_t n = ::read(fd, piece.text.data() + used, piece.text.size() - used);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) break;
        used += static_cast<std::size_t>(n);
    }
    piece.text.resize(used);
    return true;
}

enum class Streamed : std::uint8_t { written, unreadable };

// Writes one entry from a file that is deflated as it is read: this thread reads the pieces in
// order and writes them in order, up to `helpers` threads deflate them (this one too, while it
// waits), and no more than a few pieces are held at once whatever the file's size. The entry
// records what was read, should the file grow or shrink meanwhile; a file that cannot be read to
// its end is taken back out of the archive and passed over.
std::expected<Streamed, std::string> stream_entry(int fd, const std::string& name, std::size_t helpers,
                                                  platform::ZipWriter& writer) {
    if (auto started = writer.start_stream(name); !started) return std::unexpected("zip failed: " + started.error());
    std::vector<Piece> ring(2 * (helpers + 1));
    std::mutex mutex;
    std::condition_variable_any work, finished;
    std::deque<Piece*> queue;
    auto deflate = [&](platform::PieceDeflater& deflater, Piece& piece) {
        const std::string_view text = piece.text;
        deflater.deflate(text.substr(0, piece.before), text.substr(piece.before), piece.last, piece.data);
        std::lock_guard lock(mutex);
        piece.deflated = true;
        finished.notify_all();
    };
    // Declared after what they use, so that they have stopped before it goes.
    std::vector<std::jthread> pool;
    for (std::size_t t = 0; t < helpers; ++t) {
        try {
            pool.emplace_back([&](std::stop_token stop) {
                platform::PieceDeflater deflater(DEFLATE_LEVEL);
                std::unique_lock lock(mutex);
                while (work.wait(lock, stop, [&] { return !queue.empty(); })) {
                    Piece* piece = queue.front();
                    queue.pop_front();
                    lock.unlock();
                    deflate(deflater, *piece);
                    lock.lock();
                }
            });
        } catch (const std::system_error&) {
            break;  // this thread deflates what the others do not
        }
    }
    std::optional<platform::PieceDeflater> own;

    std::uint64_t size = 0;
    std::uint32_t crc = 0;
    bool ended = false;
    for (std::size_t read = 0, written = 0; written < read || !ended;) {
        if (!ended && read - written < ring.size()) {
            Piece& piece = ring[read % ring.size()];
            piece.before = 0;
            if (read > 0) {
                const Piece& previous = ring[(read - 1) % ring.size()];
                const std::string_view end = std::string_view(previous.text).substr(previous.before);
                piece.before = std::min(end.size(), platform::PieceDeflater::DICTIONARY);
                piece.text.assign(end.substr(end.size() - piece.before));
            }
            if (!read_piece(fd, piece)) {
                if (auto dropped = writer.drop_stream(); !dropped)
                    return std::unexpected("zip write failed: " + dropped.error().text());
                return Streamed::unreadable;
            }
            const std::size_t got = piece.text.size() - piece.before;
            size += got;
            if (after_large_file_piece) after_large_file_piece(name, size);
            // A short piece is the end of the file; so is the size no entry can have, which the
            // writer then refuses.
            piece.last = ended = got < PIECE || size >= platform::ZIP_FIELD_LIMIT;
            piece.deflated = false;
            {
                std::lock_guard lock(mutex);
                queue.push_back(&piece);
            }
            work.notify_one();
            ++read;
            continue;
        }
        Piece& piece = ring[written % ring.size()];
        {
            std::unique_lock lock(mutex);
            while (!piece.deflated) {
                if (queue.empty()) {
                    finished.wait(lock);
                    continue;
                }
                Piece* next = queue.front();
                queue.pop_front();
                lock.unlock();
                if (!own) own.emplace(DEFLATE_LEVEL);
                deflate(*own, *next);
                lock.lock();
            }
        }
        if (auto wrote = writer.write_stream(piece.data.bytes); !wrote)
            return std::unexpected("zip write failed: " + wrote.error().text());
        crc = platform::crc32_join(crc, piece.data.crc32, piece.data.size);
        ++written;
    }
    if (auto ended_entry = writer.end_stream(crc, size); !ended_entry)
        return std::unexpected("zip failed: " + ended_entry.error());
    return Streamed::written;
}

// Deflates the items on worker threads and writes them in their order; a bounded window keeps
// only a few files in memory at once. Gives the number of files written, or the first error.
std::expected<std::size_t, std::string> write_entries(const platform::HeldFolder& root,
                                                      const std::vector<ExportItem>& items, const struct stat& archive,
                                                      platform::ZipWriter& writer) {
    const std::size_t n = items.size();
    const std::size_t cores = platform::usable_cores();
    const std::size_t threads = std::clamp<std::size_t>(n / 8, 1, std::min<std::size_t>(cores, 8));
    // A streamed file's pieces are deflated by as many threads, this one among them.
    const std::size_t helpers = std::min<std::size_t>(cores, 8) - 1;
    const std::size_t window = 64;

    std::vector<Slot> slots(n);
    std::atomic<std::size_t> next{0};
    // How many items the writer is done with; raised past every index to stop the workers.
    std::atomic<std::size_t> written{0};
    std::atomic<std::size_t> waiting{0};

    // Waits until `ok(written)` holds; the writer wakes waiters only when there are any.
    auto wait_until = [&](auto ok) {
        for (;;) {
            std::size_t w = written.load(std::memory_order_acquire);
            if (ok(w)) return w;
            waiting.fetch_add(1, std::memory_order_acq_rel);
            written.wait(w, std::memory_order_acquire);
            waiting.fetch_sub(1, std::memory_order_acq_rel);
        }
    };
    auto advance = [&](std::size_t value) {
        written.store(value, std::memory_order_release);
        if (waiting.load(std::memory_order_acquire) > 0) written.notify_all();
    };

    auto work = [&] {
        platform::Deflater deflater(DEFLATE_LEVEL);
        for (;;) {
            std::size_t i = next.fetch_add(1, std::memory_order_relaxed);
            if (i >= n) return;
            if (wait_until([&](std::size_t w) { return i < w + window; }) > n) return;
            read_and_deflate(root, items[i], archive, deflater, slots[i]);
        }
    };

    std::expected<std::size_t, std::string> outcome = 0;
    {
        std::vector<std::jthread> pool;
        for (std::size_t t = 0; t < threads; ++t) {
            try {
                pool.emplace_back(work);
            } catch (const std::system_error&) {
                break;  // the threads that started share the work
            }
        }
        // No thread at all (the user's process limit): this thread reads and deflates each file
        // itself, just before it writes it.
        std::optional<platform::Deflater> own;
        if (pool.empty()) own.emplace(DEFLATE_LEVEL);
        for (std::size_t w = 0; w < n; ++w) {
            Slot& slot = slots[w];
            if (own) read_and_deflate(root, items[w], archive, *own, slot);
            slot.state.wait(Slot::pending, std::memory_order_acquire);
            const auto state = slot.state.load(std::memory_order_relaxed);
            if (state == Slot::streamed) {
                // The workers go on with the files after it meanwhile, inside the window.
                auto streamed = stream_entry(slot.file.get(), items[w].entry_name, pool.empty() ? 0 : helpers, writer);
                slot.file = {};
                advance(w + 1);
                if (!streamed) {
                    outcome = std::unexpected(std::move(streamed).error());
                    break;
                }
                if (*streamed == Streamed::written) ++*outcome;
                continue;
            }
            platform::DeflatedData data = std::move(slot.data);
            advance(w + 1);
            if (state == Slot::skipped) continue;
            if (auto started = writer.start_entry(items[w].entry_name, data); !started) {
                outcome = std::unexpected("zip failed: " + started.error());
                break;
            }
            if (auto wrote = writer.write_entry(data); !wrote) {
                outcome = std::unexpected("zip write failed: " + wrote.error().text());
                break;
            }
            ++*outcome;
        }
        // Workers still waiting for room give up; those reading finish first.
        advance(n + window + 1);
        written.notify_all();
    }
    return outcome;
}

// The lock of one archive path: exports to it take turns, so that each renames its own archive
// into place and answers it.
std::shared_ptr<std::mutex> archive_lock(const std::string& archive) {
    static std::mutex guard;
    static std::map<std::string, std::weak_ptr<std::mutex>> locks;
    std::lock_guard lock(guard);
    std::erase_if(locks, [](const auto& entry) { return entry.second.expired(); });
    auto& slot = locks[archive];
    auto held = slot.lock();
    if (!held) {
        held = std::make_shared<std::mutex>();
        slot = held;
    }
    return held;
}

constexpr std::string_view SCRATCH_PREFIX = ".export-";
constexpr std::string_view SCRATCH_SUFFIX = ".zip.tmp";

// A new file for the archive to be written in, beside it in the cache folder, under a name of its
// own, so that a failed or concurrent export never leaves a broken archive at the answered path.
// The file is locked for as long as the export holds it (the second descriptor keeps the lock
// until the rename, after the writer has closed its own), which tells other exports it is in use.
struct Scratch {
    platform::UniqueFd file;
    platform::UniqueFd lock;
    std::string path;
};
platform::SysResult<Scratch> create_scratch(const std::filesystem::path& cache_dir) {
    static std::atomic<std::uint64_t> counter{0};
    for (;;) {
        const std::string name = std::string(SCRATCH_PREFIX) + std::to_string(::getpid()) + "-" +
                                 std::to_string(counter++) + std::string(SCRATCH_SUFFIX);
        std::string path = (cache_dir / name).string();
        auto file = platform::create_exclusive(path, 0666);
        if (!file) {
            if (file.error().number != EEXIST) return std::unexpected(file.error());
            continue;
        }
        // Another export looking at the new file holds its lock for a moment only. A file system
        // without locks still exports; the file's times then speak for it alone.
        while (::flock(file->get(), LOCK_EX) != 0 && errno == EINTR) {}
        platform::UniqueFd lock(::fcntl(file->get(), F_DUPFD_CLOEXEC, 0));
        return Scratch{std::move(*file), std::move(lock), std::move(path)};
    }
}

// The process number in a scratch file's name ".export-{pid}-{n}.zip.tmp", or nothing for any
// other name.
std::optional<int> scratch_owner(std::string_view name) {
    if (!name.starts_with(SCRATCH_PREFIX) || !name.ends_with(SCRATCH_SUFFIX)) return std::nullopt;
    name.remove_prefix(SCRATCH_PREFIX.size());
    name.remove_suffix(SCRATCH_SUFFIX.size());
    const std::size_t dash = name.find('-');
    if (dash == std::string_view::npos) return std::nullopt;
    auto digits = [](std::string_view text) {
        return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    const std::string_view pid = name.substr(0, dash), number = name.substr(dash + 1);
    int value = 0;
    if (!digits(pid) || !digits(number) ||
        std::from_chars(pid.data(), pid.data() + pid.size(), value).ec != std::errc() || value <= 0)
        return std::nullopt;
    return value;
}

// An export killed mid-way (power loss, kill -9) leaves its scratch file behind; this removes
// those whose process no longer runs. A file stays while its export holds its lock, and while a
// process of its number runs that had started by the file's last change: a number reused by a
// later process (after a restart, say) does not keep a dead export's file.
void remove_abandoned_scratch(const std::filesystem::path& cache_dir) {
    platform::UniqueFd folder(::open(cache_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() < 0) return;
    std::vector<char> buffer(32 * 1024);
    std::string names;
    std::vector<platform::FolderRecord> records;
    (void)platform::read_folder_entries(folder.get(), buffer, names, records);
    for (const auto& record : records) {
        const char* name = names.data() + record.offset;
        auto owner = scratch_owner(std::string_view(name, record.length));
        if (!owner) continue;
        platform::UniqueFd file(::openat(folder.get(), name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        struct stat st;
        if (file.get() < 0 || ::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        if (::flock(file.get(), LOCK_EX | LOCK_NB) != 0) continue;  // in use, or no way to tell
        const auto changed = std::chrono::system_clock::time_point(
            std::chrono::duration_cast<std::chrono::system_clock::duration>(
                std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
        if (platform::process_running_since(*owner, changed)) continue;
        // Still the same file under that name: another export may have removed it meanwhile.
        struct stat now;
        if (::fstatat(folder.get(), name, &now, AT_SYMLINK_NOFOLLOW) != 0 || now.st_ino != st.st_ino ||
            now.st_dev != st.st_dev)
            continue;
        (void)::unlinkat(folder.get(), name, 0);
    }
}

}  // namespace

std::function<void(std::string_view, std::uint64_t)> after_large_file_piece;

std::string archive_file_name(std::string_view vault) {
    auto name = platform::last_entry_name(vault);
    if (!name || !platform::is_valid_utf8(*name)) return "Norvel4 notes.zip";
    return std::string(*name) + " notes.zip";
}

std::expected<std::string, std::string> export_vault_zip(const std::string& vault,
                                                         const std::filesystem::path& cache_dir) {
    if (!platform::is_directory(vault)) return std::unexpected("vault is not a directory: " + vault);
    if (auto made = platform::create_directories(cache_dir.string()); !made)
        return std::unexpected(failure_text(MKDIR_FAILED, made.error()));

    const std::string archive = (cache_dir / archive_file_name(vault)).string();
    auto turn = archive_lock(archive);
    std::lock_guard one_at_a_time(*turn);
    remove_abandoned_scratch(cache_dir);
    auto scratch = create_scratch(cache_dir);
    if (!scratch) return std::unexpected(failure_text(CREATE_FAILED, scratch.error()));
    auto& file = scratch->file;
    const std::string& scratch_path = scratch->path;
    auto fail = [&](std::string text) -> std::expected<std::string, std::string> {
        ::unlink(scratch_path.c_str());
        return std::unexpected(std::move(text));
    };

    // The hidden-name rule holds for the vault folder too: a hidden vault exports nothing.
    ExportWalk walk;
    auto own_name = platform::last_entry_name(vault);
    if (!own_name || !is_hidden_name(*own_name)) {
        platform::DirWalker walker;
        walker.walk(vault, walk);
    }

    struct stat archive_status {};
    ::fstat(file.get(), &archive_status);
    platform::ZipWriter writer(std::move(file));
    auto root = platform::HeldFolder::open(vault);
    std::expected<std::size_t, std::string> count = 0;
    if (root && !walk.items.empty()) {
        // Read once here, so that the threads that follow links only share the answer.
        (void)root->canonical();
        count = write_entries(*root, walk.items, archive_status, writer);
    }
    if (!count) return fail(std::move(count).error());

    auto finished = writer.finish();
    if (!finished) return fail("zip finish failed: " + finished.error());
    if (*count == 0) {
        ::unlink(archive.c_str());
        return fail("no notes to export");
    }
    if (auto synced = platform::data_sync(finished->get()); !synced)
        return fail("zip finish failed: " + synced.error().text());
    if (auto closed = finished->close(); !closed) return fail("zip finish failed: " + closed.error().text());
    if (::rename(scratch_path.c_str(), archive.c_str()) != 0)
        return fail(failure_text(CREATE_FAILED, platform::SystemError{errno, {}}));
    return platform::utf8_lossy(archive);
}

host::Answer vault_export_zip(host::Call& call) {
    host::Args args(call);
    NORVEL_ARG(vault, args.string("vault"));
    auto cache = call.app->cache_dir();
    if (!cache) return host::Answer::error("no cache dir: " + cache.error());
    return host::json_answer(
        call, "export task failed: ",
        [vault = std::move(vault), cache = std::move(*cache)]() -> std::expected<std::string, std::string> {
            auto archive = export_vault_zip(vault, cache);
            if (!archive) return std::unexpected(std::move(archive).error());
            return platform::json_string(*archive);
        });
}

}  // namespace norvel::vault
