#include "vault/search.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>
#include <memory>
#include <memory_resource>
#include <mutex>
#include <optional>
#include <tuple>

#include "host/api/app.hpp"
#include "host/api/command.hpp"
#include "platform/arena.hpp"
#include "platform/json_record.hpp"
#include "platform/parallel.hpp"
#include "platform/parallel_walker.hpp"
#include "platform/unicode_text.hpp"
#include "platform/utf8.hpp"
#include "vault/file_buffer.hpp"
#include "vault/file_time.hpp"
#include "vault/listing.hpp"

namespace norvel::vault {

namespace {

constexpr std::size_t HEADING_LINES = 40;
constexpr std::size_t TITLE_CHARS = 120;
constexpr std::size_t SNIPPET_CONTEXT = 40;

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

std::string snippet_around(std::string_view text, std::size_t begin, std::size_t end) {
    std::size_t start = begin > SNIPPET_CONTEXT ? platform::floor_char_boundary(text, begin - SNIPPET_CONTEXT) : 0;
    std::size_t stop = end + SNIPPET_CONTEXT >= text.size()
                           ? text.size()
                           : platform::floor_char_boundary(text, end + SNIPPET_CONTEXT);
    std::string out;
    if (start > 0) out += "\u2026";
    std::size_t body = out.size();
    out.append(text.substr(start, stop - start));
    std::replace_if(
        out.begin() + static_cast<std::ptrdiff_t>(body), out.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
    if (stop < text.size()) out += "\u2026";
    return out;
}

// A hit met while the walk runs, kept until the listing's order decides on it.
struct KeptHit {
    std::pmr::string title;
    std::pmr::string snippet;
};

// One file the walk met, and what became of it.
struct Candidate {
    WalkedFile file;
    bool status_read = false;  // modified and size hold the listing's values
    bool examined = false;     // read already: `hit` is the outcome
    std::uint64_t modified = 0;
    std::uint64_t size = 0;
    std::uint64_t rank = 0;  // the place in the walk's order
    std::optional<KeptHit> hit;
};

// What a reading thread keeps from one batch of files to the next.
struct Scratch {
    FileBuffer buffer;
    std::string lowered;
};

// Walks, reads the status of and searches the files of one vault. Files are read while the walk
// still runs, each folder's by the thread that read the folder and the threads it shares them
// with, each file opened once for its status and its text. The hits are then taken in the
// listing's order (newest first); files not read by then are read in that order, and none after
// the one that completes the first hits.
struct Searcher {
    // What the search keeps of every file it meets (a large vault's worth, on many threads).
    platform::Arena memory{platform::Arena::Users::threads};
    std::string vault;
    int vault_fd = -1;  // the files are opened relative to it: the vault string joined with their paths
    std::string needle;

    // ---- while the walk runs ----
    platform::ParallelDirWalker walker;
    std::mutex met_mutex;
    std::vector<std::pmr::vector<Candidate>> met;  // by folder; a folder's files keep their addresses
    std::vector<std::unique_ptr<Scratch>> spare;   // under met_mutex
    std::atomic<std::size_t> early_hits{0};

    // ---- after it, in the listing's order ----
    std::pmr::vector<Candidate*> candidates{&memory};
    std::pmr::vector<std::optional<VaultSearchHit>> found{&memory};
    std::atomic<std::size_t> next{0};
    // Candidates after this position cannot be among the first hits any more.
    std::atomic<std::size_t> last_needed{static_cast<std::size_t>(-1)};
    std::mutex mutex;
    std::vector<std::size_t> hit_positions;

    // The path to open `rel` by: relative to the vault folder, or the whole path.
    std::pair<int, const char*> at(const std::pmr::string& rel, std::string& joined) const {
        if (vault_fd >= 0) return {vault_fd, rel.c_str()};
        joined = vault;
        if (!joined.empty() && joined.back() != '/') joined.push_back('/');
        joined += rel;
        return {AT_FDCWD, joined.c_str()};
    }

    std::expected<void, std::string> walk(std::size_t threads) {
        return walk_vault_files(vault, threads, walker, memory,
                                [this](platform::ParallelFolder& folder, std::vector<WalkedFile>& files) {
                                    std::pmr::vector<Candidate> here(&memory);
                                    here.reserve(files.size());
                                    for (auto& f : files)
                                        if (!f.ignored)
                                            here.emplace_back().file = std::move(f);  // ignored files are never read
                                    if (here.empty()) return;
                                    Candidate* first = here.data();
                                    const std::size_t n = here.size();
                                    {
                                        std::lock_guard lock(met_mutex);
                                        met.push_back(std::move(here));
                                    }
                                    // A large folder is read by several threads.
                                    constexpr std::size_t BATCH = 32;
                                    for (std::size_t b = BATCH; b < n; b += BATCH) {
                                        Candidate* begin = first + b;
                                        Candidate* end = first + std::min(n, b + BATCH);
                                        folder.share([this, begin, end](int fd) { read_batch(begin, end, fd); });
                                    }
                                    read_batch(first, first + std::min(n, BATCH), folder.fd());
                                });
    }

    void read_batch(Candidate* begin, Candidate* end, int folder) {
        std::unique_ptr<Scratch> scratch;
        {
            std::lock_guard lock(met_mutex);
            if (!spare.empty()) {
                scratch = std::move(spare.back());
                spare.pop_back();
            }
        }
        if (!scratch) scratch = std::make_unique<Scratch>();
        for (Candidate* c = begin; c != end; ++c) take(*c, folder, *scratch);
        std::lock_guard lock(met_mutex);
        spare.push_back(std::move(scratch));
    }

    // The listing's own status query: the file itself, a link not followed.
    static void read_status(Candidate& c, int folder, const char* name) {
        struct stat st;
        if (::fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return;
        c.status_read = true;
        c.modified = system_time_to_ms(st.st_mtim);
        c.size = static_cast<std::uint64_t>(st.st_size);
    }

    // `folder`: the handle of the folder holding the file.
    void take(Candidate& c, int folder, Scratch& scratch) {
        const char* name = c.file.name.c_str();
        // Once every folder is read and enough hits are known, the order decides which files are
        // still read: only the status is needed now.
        bool status_only = walker.folders_done() && early_hits.load(std::memory_order_relaxed) >= SEARCH_MAX_HITS;
        if (status_only) return read_status(c, folder, name);
        // Not through a link: the status must be the link's own, and the file is then read later
        // through it, as the listing's order comes to it. Non-blocking, so that a file that became
        // a pipe since the walk cannot stall the search.
        int fd = ::openat(folder, name, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW);
        struct stat st;
        if (fd < 0 || ::fstat(fd, &st) != 0) {
            if (fd >= 0) ::close(fd);
            return read_status(c, folder, name);
        }
        c.status_read = true;
        c.modified = system_time_to_ms(st.st_mtim);
        c.size = static_cast<std::uint64_t>(st.st_size);
        auto content = scratch.buffer.take(fd, st);
        if (auto hit = content ? examine_text(*content, c.file, scratch.lowered) : std::nullopt)
            c.hit = KeptHit{std::pmr::string(hit->title, &memory), std::pmr::string(hit->snippet, &memory)};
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
            if (auto hit = c.examined ? kept_hit(c) : examine(c, buffer, lowered)) {
                found[i] = std::move(*hit);
                note_hit(i);
            }
        }
    }

    static std::optional<VaultSearchHit> kept_hit(const Candidate& c) {
        if (!c.hit) return std::nullopt;
        return VaultSearchHit{std::string(c.file.path), std::string(c.hit->title), std::string(c.hit->snippet)};
    }

    void note_hit(std::size_t i) {
        std::lock_guard lock(mutex);
        hit_positions.push_back(i);
        if (hit_positions.size() < SEARCH_MAX_HITS) return;
        std::nth_element(hit_positions.begin(), hit_positions.begin() + (SEARCH_MAX_HITS - 1), hit_positions.end());
        hit_positions.resize(SEARCH_MAX_HITS);
        last_needed.store(*std::max_element(hit_positions.begin(), hit_positions.end()), std::memory_order_relaxed);
    }

    std::optional<VaultSearchHit> examine(const Candidate& c, FileBuffer& buffer, std::string& lowered) const {
        std::string joined;
        // By its name on disk: the answered path of a name with a "\" names another file, or none.
        auto [dir, path] = at(c.file.disk_path.empty() ? c.file.path : c.file.disk_path, joined);
        auto content = buffer.read(dir, path);
        if (!content) return std::nullopt;
        return examine_text(*content, c.file, lowered);
    }

    std::optional<VaultSearchHit> examine_text(std::string_view text, const WalkedFile& file,
                                               std::string& lowered) const {
        const bool ascii = platform::is_ascii(text);
        if (!ascii && !platform::is_valid_utf8(text)) return std::nullopt;

        std::string title = display_title(text, file.name);
        if (platform::lower_case(title).find(needle) != std::string::npos)
            return VaultSearchHit{std::string(file.path), std::move(title), {}};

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
        return VaultSearchHit{std::string(file.path), std::move(title), snippet_around(text, begin, end)};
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
        for (std::size_t n = 0; n < HEADING_LINES && lines.next(line); ++n)
            if (auto h = heading_text(line); !h.empty()) return std::string(platform::first_chars(h, TITLE_CHARS));
    }
    if (!fm_title.empty()) return std::string(platform::first_chars(fm_title, TITLE_CHARS));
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
    // The walk's threads spend part of their time waiting in the system (folder reads, statuses):
    // one a core left cores idle for most of a walk, half as many again keep them busy.
    const std::size_t walkers = std::clamp<std::size_t>(platform::usable_cores() * 3 / 2, 1, 16);
    if (auto walked = s.walk(walkers); !walked) {
        if (s.vault_fd >= 0) ::close(s.vault_fd);
        return std::unexpected(std::move(walked).error());
    }

    // The listing's order: newest first, equal times in walk order.
    std::size_t unread = 0;
    for (auto& folder : s.met)
        for (auto& c : folder) {
            if (!c.status_read || c.size > SEARCH_MAX_FILE_BYTES) continue;
            c.rank = s.walker.walk_rank(c.file.folder, c.file.index);
            s.candidates.push_back(&c);
            unread += !c.examined;
        }
    std::sort(s.candidates.begin(), s.candidates.end(), [](const Candidate* a, const Candidate* b) {
        return a->modified != b->modified ? a->modified > b->modified : a->rank < b->rank;
    });
    s.found.resize(s.candidates.size());
    platform::run_on_threads(platform::threads_for(unread, 32, 16), [&s] { s.run_worker(); });

    if (s.vault_fd >= 0) ::close(s.vault_fd);

    std::vector<VaultSearchHit> hits;
    for (auto& f : s.found) {
        if (hits.size() == SEARCH_MAX_HITS) break;
        if (f) hits.push_back(std::move(*f));
    }
    return hits;
}

std::string search_hits_json(const std::vector<VaultSearchHit>& hits) {
    std::string out;
    platform::append_json_array(out, hits, [](std::string& o, const VaultSearchHit& h) {
        platform::JsonRecord(o).string("path", h.path).string("title", h.title).string("snippet", h.snippet).close();
    });
    return out;
}

host::Answer vault_search(host::Call& call) {
    host::Args args(call);
    NORVEL_ARG(vault, args.string("vault"));
    NORVEL_ARG(query, args.string("query"));
    return host::json_answer(
        call, "search task failed: ",
        [vault = std::move(vault), query = std::move(query)]() -> std::expected<std::string, std::string> {
            auto hits = search_vault(vault, query);
            if (!hits) return std::unexpected(std::move(hits).error());
            return search_hits_json(*hits);
        });
}

}  // namespace norvel::vault
