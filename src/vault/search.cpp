#include "vault/search.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <limits>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <tuple>

#include "host/api/app.hpp"
#include "host/api/command.hpp"
#include "platform/beneath.hpp"
#include "platform/json_text.hpp"
#include "platform/parallel.hpp"
#include "platform/unicode_text.hpp"
#include "platform/utf8.hpp"
#include "vault/file_time.hpp"
#include "vault/listing.hpp"

namespace norvel::vault {

namespace {

constexpr std::size_t kHeadingLines = 40;
constexpr std::size_t kTitleChars = 120;
constexpr std::size_t kSnippetContext = 40;

// The text's lines, split at line feeds.
class Lines {
public:
    explicit Lines(std::string_view text) : text_(text) {}
    bool next(std::string_view& line) {
        if (pos_ > text_.size()) return false;
        std::size_t nl = text_.find('\n', pos_);
        if (nl == std::string_view::npos) nl = text_.size();
        line = text_.substr(pos_, nl - pos_);
        pos_ = nl + 1;
        return true;
    }

private:
    std::string_view text_;
    std::size_t pos_ = 0;
};

std::string_view heading_text(std::string_view line) {
    line = platform::trim_start_white_space(line);
    if (!line.starts_with('#')) return {};
    line.remove_prefix(std::min(line.find_first_not_of('#'), line.size()));
    return platform::trim_white_space(line);
}

std::string_view front_matter_title(std::string_view line) {
    if (!line.starts_with("title:")) return {};
    std::string_view value = platform::trim_white_space(line.substr(6));
    std::size_t b = value.find_first_not_of("\"'");
    if (b == std::string_view::npos) return {};
    std::size_t e = value.find_last_not_of("\"'");
    return platform::trim_white_space(value.substr(b, e + 1 - b));
}

std::string_view file_stem(std::string_view name) {
    std::size_t dot = name.rfind('.');
    return dot == std::string_view::npos || dot == 0 ? name : name.substr(0, dot);
}

// A read buffer that each searching thread keeps for all its files.
class FileBuffer {
public:
    // The whole file, or nothing when it cannot be opened or read.
    // `dir_fd`: the vault folder, or AT_FDCWD with `path` naming the whole path.
    std::optional<std::string_view> read(int dir_fd, const char* path, std::uint64_t size_hint) {
        // Non-blocking, so that a file that became a pipe since the listing cannot stall the search.
        // Below the vault folder no link is followed: the listing found the file through none, so
        // one met now is a folder swapped since, which might lead out of the vault.
        constexpr int kFlags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
        int fd = -1;
        if (dir_fd == AT_FDCWD) {
            fd = ::openat(dir_fd, path, kFlags);
        } else if (auto opened = platform::open_without_links(dir_fd, path, kFlags)) {
            fd = opened->release();
        }
        if (fd < 0) return std::nullopt;
        return take(fd, size_hint, false);
    }

    // The whole of an open file, which it closes. A read of a regular file that does not fill the
    // room it was given has met the file's end, so no read is made to be told so.
    std::optional<std::string_view> take(int fd, std::uint64_t size_hint, bool regular) {
        reserve(static_cast<std::size_t>(size_hint) + 1);
        std::size_t len = 0;
        for (;;) {
            if (len == cap_) reserve(cap_ * 2);
            ssize_t n = ::read(fd, data_.get() + len, cap_ - len);
            if (n == 0) break;
            if (n < 0) {
                if (errno == EINTR) continue;
                ::close(fd);
                return std::nullopt;
            }
            len += static_cast<std::size_t>(n);
            if (regular && len < cap_) break;
        }
        ::close(fd);
        return std::string_view(data_.get(), len);
    }

private:
    void reserve(std::size_t n) {
        if (n <= cap_) return;
        auto bigger = std::make_unique_for_overwrite<char[]>(n);
        if (cap_) std::memcpy(bigger.get(), data_.get(), cap_);
        data_ = std::move(bigger);
        cap_ = n;
    }
    std::unique_ptr<char[]> data_;
    std::size_t cap_ = 0;
};

std::string snippet_around(std::string_view text, std::size_t begin, std::size_t end) {
    std::size_t start = begin > kSnippetContext ? platform::floor_char_boundary(text, begin - kSnippetContext) : 0;
    std::size_t stop = end + kSnippetContext >= text.size() ? text.size()
                                                            : platform::floor_char_boundary(text, end + kSnippetContext);
    std::string out;
    if (start > 0) out += "\u2026";
    std::size_t body = out.size();
    out.append(text.substr(start, stop - start));
    std::replace_if(out.begin() + static_cast<std::ptrdiff_t>(body), out.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
    if (stop < text.size()) out += "\u2026";
    return out;
}

// One file the walk met, and what became of it.
struct Candidate {
    WalkedFile file;
    bool status_read = false;  // modified and size hold the listing's values
    bool examined = false;     // read already: `hit` is the outcome
    std::uint64_t modified = 0;
    std::uint64_t size = 0;
    std::optional<VaultSearchHit> hit;
};

// Walks, reads the status of and searches the files of one vault. Files are read while the walk
// still runs, in the order it meets them, each file opened once for its status and its text. The
// hits are then taken in the listing's order (newest first); files not read by then are read in
// that order, and none after the one that completes the first hits.
struct Searcher {
    std::string vault;
    int vault_fd = -1;  // the files are opened relative to it: the vault string joined with their paths
    std::string needle;

    // ---- while the walk runs ----
    std::deque<Candidate> met;  // in walk order; grows only on the walking thread
    std::mutex queue_mutex;
    std::condition_variable queued;
    // Files of one folder each, with a handle of that folder when one could be spared.
    struct Batch {
        std::vector<Candidate*> files;
        int folder = -1;
    };
    std::deque<Batch> queue;
    // Folder handles handed over and not closed yet; a few are enough to keep every thread busy.
    std::atomic<int> folders_out{0};
    static constexpr int kMaxFoldersOut = 64;
    std::atomic<bool> walk_done{false};
    std::atomic<bool> walk_taken{false};
    std::atomic<std::size_t> early_hits{0};
    std::expected<void, std::string> walk_outcome;

    // ---- after it, in the listing's order ----
    std::vector<Candidate*> candidates;
    std::vector<std::optional<VaultSearchHit>> found;
    std::atomic<std::size_t> next{0};
    // Candidates after this position cannot be among the first hits any more.
    std::atomic<std::size_t> last_needed{static_cast<std::size_t>(-1)};
    std::mutex mutex;
    std::vector<std::size_t> hit_positions;

    // The path to open `rel` by: relative to the vault folder, or the whole path.
    std::pair<int, const char*> at(const std::string& rel, std::string& joined) const {
        if (vault_fd >= 0) return {vault_fd, rel.c_str()};
        joined = vault;
        if (!joined.empty() && joined.back() != '/') joined.push_back('/');
        joined += rel;
        return {AT_FDCWD, joined.c_str()};
    }

    void walk() {
        constexpr std::size_t kBatch = 32;
        Batch batch;
        std::string batch_dir;  // the folder below the vault that the batch's files are in
        auto hand_over = [&] {
            {
                std::lock_guard lock(queue_mutex);
                queue.push_back(std::move(batch));
            }
            queued.notify_one();
            batch = Batch{};
        };
        walk_outcome = walk_vault_files(vault, [&](WalkedFile f, int folder) {
            if (f.ignored) return;  // never read, and its place in the order moves no other file
            std::string_view dir = std::string_view(f.disk_path).substr(0, f.disk_path.rfind('/') + 1);
            if (!batch.files.empty() && (batch.files.size() == kBatch || dir != batch_dir)) hand_over();
            if (batch.files.empty()) {
                batch_dir = dir;
                // The walk's own handle of the folder, held for the readers: opening the files
                // through it looks up one name each and follows no link on the way.
                if (folders_out.load(std::memory_order_relaxed) < kMaxFoldersOut) {
                    batch.folder = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
                    if (batch.folder >= 0) folders_out.fetch_add(1, std::memory_order_relaxed);
                }
            }
            met.push_back({std::move(f)});
            batch.files.push_back(&met.back());
        });
        if (!batch.files.empty()) hand_over();
        {
            std::lock_guard lock(queue_mutex);
            walk_done = true;
        }
        queued.notify_all();
    }

    // One thread walks; every thread (the walker once it is done) takes the files it hands over.
    void run_walk_worker() {
        if (!walk_taken.exchange(true)) walk();
        FileBuffer buffer;
        std::string lowered, joined;
        for (;;) {
            Batch batch;
            {
                std::unique_lock lock(queue_mutex);
                queued.wait(lock, [&] { return !queue.empty() || walk_done; });
                if (queue.empty()) return;
                batch = std::move(queue.front());
                queue.pop_front();
            }
            for (Candidate* c : batch.files) take(*c, batch.folder, buffer, lowered, joined);
            if (batch.folder >= 0) {
                ::close(batch.folder);
                folders_out.fetch_sub(1, std::memory_order_relaxed);
            }
        }
    }

    // The listing's own status query: the file itself, a link not followed.
    void read_status(Candidate& c, std::string& joined) const {
        struct stat st;
        auto [dir, path] = at(c.file.disk_path, joined);
        if (::fstatat(dir, path, &st, AT_SYMLINK_NOFOLLOW) != 0) return;
        c.status_read = true;
        c.modified = system_time_to_ms(st.st_mtim);
        c.size = static_cast<std::uint64_t>(st.st_size);
    }

    // `folder`: a handle of the folder holding the file, or -1.
    void take(Candidate& c, int folder, FileBuffer& buffer, std::string& lowered, std::string& joined) {
        // Once the walk is over and enough hits are known, the order decides which files are still
        // read: only the status is needed now.
        bool status_only = walk_done && early_hits.load(std::memory_order_relaxed) >= kSearchMaxHits;
        // A file named with a "\" is read under its answered path, which names another file.
        if (status_only || c.file.path != c.file.disk_path) return read_status(c, joined);
        auto [dir, path] = at(c.file.path, joined);
        if (folder >= 0) {
            dir = folder;
            path = c.file.path.c_str() + (c.file.path.rfind('/') + 1);
        }
        // Not through a link: the status must be the link's own, and the file is then read later
        // through it, as the listing's order comes to it. Non-blocking, so that a file that became
        // a pipe since the walk cannot stall the search.
        int fd = ::openat(dir, path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW);
        struct stat st;
        if (fd < 0 || ::fstat(fd, &st) != 0) {
            if (fd >= 0) ::close(fd);
            return read_status(c, joined);
        }
        c.status_read = true;
        c.modified = system_time_to_ms(st.st_mtim);
        c.size = static_cast<std::uint64_t>(st.st_size);
        if (c.size > kSearchMaxFileBytes) {
            ::close(fd);
            return;
        }
        auto content = buffer.take(fd, c.size, S_ISREG(st.st_mode));
        c.hit = content ? examine_text(*content, c.file, lowered) : std::nullopt;
        c.examined = true;
        if (c.hit) early_hits.fetch_add(1, std::memory_order_relaxed);
    }

    void run_worker() {
        FileBuffer buffer;
        std::string lowered;
        for (;;) {
            std::size_t i = next.fetch_add(1, std::memory_order_relaxed);
            if (i >= candidates.size() || i > last_needed.load(std::memory_order_relaxed)) return;
            Candidate& c = *candidates[i];
            if (auto hit = c.examined ? std::move(c.hit) : examine(c, buffer, lowered)) {
                found[i] = std::move(*hit);
                note_hit(i);
            }
        }
    }

    void note_hit(std::size_t i) {
        std::lock_guard lock(mutex);
        hit_positions.push_back(i);
        if (hit_positions.size() < kSearchMaxHits) return;
        std::nth_element(hit_positions.begin(), hit_positions.begin() + (kSearchMaxHits - 1), hit_positions.end());
        hit_positions.resize(kSearchMaxHits);
        last_needed.store(*std::max_element(hit_positions.begin(), hit_positions.end()), std::memory_order_relaxed);
    }

    std::optional<VaultSearchHit> examine(const Candidate& c, FileBuffer& buffer, std::string& lowered) const {
        std::string joined;
        auto [dir, path] = at(c.file.path, joined);
        auto content = buffer.read(dir, path, c.size);
        if (!content) return std::nullopt;
        return examine_text(*content, c.file, lowered);
    }

    std::optional<VaultSearchHit> examine_text(std::string_view text, const WalkedFile& file, std::string& lowered) const {
        const bool ascii = platform::is_ascii(text);
        if (!ascii && !platform::is_valid_utf8(text)) return std::nullopt;

        std::string title = display_title(text, file.name);
        if (platform::lower_case(title).find(needle) != std::string::npos) return VaultSearchHit{file.path, std::move(title), {}};

        std::size_t begin, end;
        if (ascii) {
            // Only a text with a character outside ASCII needs the Unicode mapping, also one whose
            // characters lower-case into ASCII (the Kelvin sign into "k"): it never comes here.
            begin = platform::find_in_ascii_lower(text, needle);
            if (begin == std::string_view::npos) return std::nullopt;
            end = begin + needle.size();
        } else {
            platform::lower_case(text, lowered);
            const void* at = ::memmem(lowered.data(), lowered.size(), needle.data(), needle.size());
            if (!at) return std::nullopt;
            std::size_t pos = static_cast<std::size_t>(static_cast<const char*>(at) - lowered.data());
            std::tie(begin, end) = platform::lower_case_source(text, pos, pos + needle.size());
        }
        return VaultSearchHit{file.path, std::move(title), snippet_around(text, begin, end)};
    }
};

}  // namespace

std::string display_title(std::string_view text, std::string_view file_name) {
    Lines lines(text);
    std::string_view line;
    lines.next(line);
    bool front_matter = platform::trim_white_space(line) == "---";
    std::string_view fm_title;
    bool closed = !front_matter;
    if (front_matter) {
        while (lines.next(line)) {
            if (platform::trim_white_space(line) == "---") {
                closed = true;
                break;
            }
            if (fm_title.empty()) fm_title = front_matter_title(line);
        }
    } else {
        lines = Lines(text);
    }
    if (closed) {
        for (std::size_t n = 0; n < kHeadingLines && lines.next(line); ++n)
            if (auto h = heading_text(line); !h.empty()) return std::string(platform::first_chars(h, kTitleChars));
    }
    if (!fm_title.empty()) return std::string(platform::first_chars(fm_title, kTitleChars));
    if (auto stem = file_stem(file_name); !stem.empty()) return std::string(stem);
    return "Untitled";
}

std::expected<std::vector<VaultSearchHit>, std::string> search_vault(const std::string& vault, std::string_view query) {
    struct stat st;
    if (vault.find('\0') != std::string::npos || ::stat(vault.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return std::unexpected(std::string(NOT_A_DIRECTORY) + vault);
    Searcher s;
    s.needle = platform::lower_case(platform::trim_white_space(query));
    if (s.needle.empty()) return std::vector<VaultSearchHit>{};
    s.vault = vault;
    s.vault_fd = ::open(vault.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    // The walk itself is one thread; the others read what it hands over.
    platform::run_on_threads(platform::threads_for(std::numeric_limits<std::size_t>::max(), 1, 16),
                             [&s] { s.run_walk_worker(); });
    if (!s.walk_outcome) {
        if (s.vault_fd >= 0) ::close(s.vault_fd);
        return std::unexpected(std::move(s.walk_outcome).error());
    }

    // The listing's order: newest first, equal times in walk order.
    std::size_t unread = 0;
    for (auto& c : s.met) {
        if (!c.status_read || c.size > kSearchMaxFileBytes) continue;
        s.candidates.push_back(&c);
        unread += !c.examined;
    }
    std::stable_sort(s.candidates.begin(), s.candidates.end(),
                     [](const Candidate* a, const Candidate* b) { return a->modified > b->modified; });
    s.found.resize(s.candidates.size());
    platform::run_on_threads(platform::threads_for(unread, 32, 16), [&s] { s.run_worker(); });

    if (s.vault_fd >= 0) ::close(s.vault_fd);

    std::vector<VaultSearchHit> hits;
    for (auto& f : s.found) {
        if (hits.size() == kSearchMaxHits) break;
        if (f) hits.push_back(std::move(*f));
    }
    return hits;
}

std::string search_hits_json(const std::vector<VaultSearchHit>& hits) {
    std::string out = "[";
    for (const auto& h : hits) {
        if (out.size() > 1) out.push_back(',');
        out += "{\"path\":";
        platform::append_json_string(out, h.path);
        out += ",\"title\":";
        platform::append_json_string(out, h.title);
        out += ",\"snippet\":";
        platform::append_json_string(out, h.snippet);
        out.push_back('}');
    }
    out.push_back(']');
    return out;
}

}  // namespace norvel::vault
