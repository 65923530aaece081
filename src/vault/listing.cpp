#include "vault/listing.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <memory_resource>

#include "host/api/app.hpp"
#include "host/api/command.hpp"
#include "platform/beneath.hpp"
#include "platform/dir_walker.hpp"
#include "platform/fresh_memory.hpp"
#include "platform/gitignore.hpp"
#include "platform/ignore_stack.hpp"
#include "platform/json_record.hpp"
#include "platform/parallel.hpp"
#include "platform/parallel_walker.hpp"
#include "platform/path_text.hpp"
#include "platform/utf8.hpp"
#include "vault/file_time.hpp"

namespace norvel::vault {

namespace {

using platform::IgnoreStack;
using platform::path_components;
using platform::with_forward_slashes;

// `stack` with the rules of the folder `fd` added when it has any.
void add_folder_rules(IgnoreStack& stack, int fd) {
    auto rules = platform::read_gitignore(fd, ".gitignore");
    // A rule file that cannot be read adds no rules; malformed patterns match nothing.
    if (rules && !rules->empty()) stack.push(std::make_shared<const platform::GitignoreRules>(std::move(*rules)));
}

// `path` as the listing answers it (with_forward_slashes), made in `memory`.
std::pmr::string answered_path(std::string_view path, std::pmr::memory_resource* memory) {
    std::pmr::string out(path, memory);
    std::replace(out.begin(), out.end(), '\\', '/');
    return out;
}

bool is_listed_type(platform::EntryType type) {
    return type == platform::EntryType::file || type == platform::EntryType::directory;
}

// One walk gives what a rule walk and a listing walk would give together: a folder whose name
// the listing skips is never entered (nothing below it can be listed, and its rules could only
// apply below it), a folder the rules exclude is still entered but its files come out ignored
// and its own rule files are not read (nothing below an excluded folder is re-included).
class ListingWalk : public platform::WalkVisitor {
public:
    VaultListing listing;
    // Per file: its path as on disk when that differs from `path`; empty, or past the end, where
    // it does not (only names with a "\" differ, so this stays empty for most vaults).
    std::pmr::vector<std::pmr::string> raw_paths{listing.memory.get()};

    void opened(const platform::WalkFolder& folder) override {
        // Nothing below an excluded folder is matched: its entries all come out ignored.
        const std::size_t depth = folder.depth();
        if (folder_excluded(depth)) return;
        if (stacks_.size() <= depth) stacks_.resize(depth + 1);
        if (depth == 0) stacks_[0] = IgnoreStack();
        else stacks_[depth].enter(stacks_[depth - 1], folder.path().substr(folder.path().rfind('/') + 1));
        if (folder.contains(".gitignore")) add_folder_rules(stacks_[depth], folder.fd());
    }

    bool visit(const platform::WalkEntry& e) override {
        if (!is_listable_name(e.name) || !is_listed_type(e.type)) return false;
        bool is_dir = e.type == platform::EntryType::directory;
        bool excluded = folder_excluded(e.depth - 1) || stacks_[e.depth - 1].excludes(e.name, is_dir);
        if (is_dir) {
            // Recorded by depth rather than cleared on leaving the folder: a folder that cannot
            // be opened is never left, and its verdict must not pass to what the walk meets next.
            if (excluded_dirs_.size() <= e.depth) excluded_dirs_.resize(e.depth + 1);
            excluded_dirs_[e.depth] = excluded;
            return true;
        }
        // Time and size come later, from several threads at once (read_statuses).
        std::pmr::memory_resource* memory = listing.memory.get();
        std::pmr::string path = answered_path(e.path, memory);
        if (path != e.path) {
            raw_paths.resize(listing.files.size());
            raw_paths.emplace_back(e.path);
        }
        listing.files.push_back({std::move(path), std::pmr::string(e.name, memory), 0, 0, excluded});
        return false;
    }

    void failed(const platform::WalkFailure& f) override {
        // An entry whose type could not be told is reported only when the listing would look at it.
        std::string_view name = f.path.substr(f.path.rfind('/') + 1);
        if (!f.path.empty() && !is_listable_name(name)) return;
        listing.unreadable.push_back(with_forward_slashes(platform::utf8_lossy(f.path)));
    }

private:
    // Whether the folder the walk is in at `depth` is excluded, itself or through a folder above
    // it (the vault folder, depth 0, never is). Entries at depth d are only met while the folder
    // last visited at depth d - 1 is being walked, so its entry is the one that holds.
    bool folder_excluded(std::size_t depth) const {
        return depth > 0 && depth < excluded_dirs_.size() && excluded_dirs_[depth];
    }

    std::vector<IgnoreStack> stacks_;  // by depth: the rules of the folder being walked there
    std::vector<bool> excluded_dirs_;  // by depth: the verdict of the folder last visited there
};

// The same walk on several threads: what ListingWalk keeps by depth, each folder hands to the
// folders below it.
class ParallelListingWalk : public platform::ParallelWalkVisitor {
public:
    ParallelListingWalk(std::pmr::memory_resource& memory, const FoundFiles& found) : memory_(memory), found_(found) {}

    void visit(platform::ParallelFolder& folder) override {
        static const Verdict VAULT_FOLDER{false, {}};
        const Verdict& here = folder.state() ? *static_cast<const Verdict*>(folder.state()) : VAULT_FOLDER;
        const IgnoreStack* stack = &here.rules;
        IgnoreStack with_own;
        if (!here.excluded && folder.contains(".gitignore")) {
            with_own = here.rules;
            add_folder_rules(with_own, folder.fd());
            stack = &with_own;
        }
        const IgnoreStack& rules = *stack;
        std::vector<WalkedFile> files;
        std::string path;
        const auto& entries = folder.entries();
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const auto& e = entries[i];
            if (!is_listable_name(e.name) || !is_listed_type(e.type)) continue;
            bool is_dir = e.type == platform::EntryType::directory;
            path.assign(folder.path());
            if (!path.empty()) path.push_back('/');
            path.append(e.name);
            bool excluded = here.excluded || rules.excludes(e.name, is_dir);
            if (is_dir) {
                auto below = std::make_shared<Verdict>(Verdict{excluded, {}});
                if (!excluded) below->rules.enter(rules, e.name);
                folder.enter(i, std::move(below));
                continue;
            }
            std::pmr::string answered = answered_path(path, &memory_);
            std::pmr::string disk(answered == std::string_view(path) ? std::string_view() : path, &memory_);
            files.push_back({std::move(answered), std::move(disk), std::pmr::string(e.name, &memory_), excluded,
                             folder.id(), static_cast<std::uint32_t>(i)});
        }
        if (!files.empty()) found_(folder, files);
    }

    // The search passes over what it cannot read.
    void failed(const platform::WalkFailure&) override {}

private:
    // A folder's own verdict and the rules that apply to its entries (none when it is excluded).
    struct Verdict {
        bool excluded;
        IgnoreStack rules;
    };
    std::pmr::memory_resource& memory_;
    const FoundFiles& found_;
};

// Reads every listed file's own status (links not followed). On a large vault the status
// queries are most of the listing's cost, and they are independent, so several threads share
// them; a file whose status cannot be read moves to "unreadable".
void read_statuses(const std::string& vault, VaultListing& listing,
                   const std::pmr::vector<std::pmr::string>& raw_paths) {
    auto& files = listing.files;
    const std::size_t n = files.size();
    int root = ::open(vault.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    std::pmr::vector<std::uint8_t> failed(n, 0, listing.memory.get());
    std::atomic<std::size_t> next{0};
    constexpr std::size_t BLOCK = 256;
    auto work = [&] {
        std::string joined;
        // The walk met no link on the way to a file, so a folder that is one now has been swapped
        // since: the file is not looked at through it.
        platform::FolderCursor folders(root);
        for (;;) {
            std::size_t begin = next.fetch_add(BLOCK, std::memory_order_relaxed);
            if (begin >= n) return;
            for (std::size_t i = begin, end = std::min(n, begin + BLOCK); i < end; ++i) {
                const std::pmr::string& rel = i < raw_paths.size() && !raw_paths[i].empty() ? raw_paths[i]
                                                                                            : files[i].path;
                struct stat st;
                int rc;
                if (root >= 0) {
                    auto [dir, name] = folders.holder(rel);
                    rc = dir >= 0 ? ::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) : -1;
                } else {
                    joined = vault;
                    if (!joined.empty() && joined.back() != '/') joined.push_back('/');
                    joined += rel;
                    rc = ::lstat(joined.c_str(), &st);
                }
                if (rc != 0) {
                    failed[i] = 1;
                    continue;
                }
                files[i].modified = system_time_to_ms(st.st_mtim);
                files[i].size = static_cast<std::uint64_t>(st.st_size);
            }
        }
    };
    platform::run_on_threads(platform::threads_for(n, 2048, 8), work);
    if (root >= 0) ::close(root);

    std::size_t kept = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (failed[i]) {
            listing.unreadable.emplace_back(files[i].path);
            continue;
        }
        if (kept != i) files[kept] = std::move(files[i]);
        ++kept;
    }
    files.resize(kept);
}

}  // namespace

bool is_listable_name(std::string_view name) {
    return !name.empty() && name.front() != '.' && name != "node_modules" && !name.ends_with(".ntmp") &&
           platform::is_valid_utf8(name);
}

namespace {

// Newest first, equal times in walk order. Sorted by key and place, in the arena, rather than with
// std::stable_sort, whose buffer of a large vault's entries would be one more large block of the
// allocator's.
void sort_newest_first(VaultListing& listing) {
    std::pmr::memory_resource* memory = listing.memory.get();
    auto& files = listing.files;
    std::pmr::vector<std::pair<std::uint64_t, std::uint32_t>> order(memory);
    order.reserve(files.size());
    for (std::size_t i = 0; i < files.size(); ++i) order.emplace_back(files[i].modified, static_cast<std::uint32_t>(i));
    std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) {
        return a.first != b.first ? a.first > b.first : a.second < b.second;
    });
    // Each entry moves once, along the cycles of the order: order[k] names the entry that goes to k.
    for (std::size_t start = 0; start < order.size(); ++start) {
        if (order[start].second == start) continue;
        NoteEntry held = std::move(files[start]);
        std::size_t k = start;
        for (std::size_t from = order[k].second; from != start; from = order[k].second) {
            files[k] = std::move(files[from]);
            order[k].second = static_cast<std::uint32_t>(k);
            k = from;
        }
        files[k] = std::move(held);
        order[k].second = static_cast<std::uint32_t>(k);
    }
}

std::expected<void, std::string> check_vault_folder(const std::string& vault) {
    struct stat st;
    // A NUL would cut the path short and name another folder.
    if (vault.find('\0') != std::string::npos || ::stat(vault.c_str(), &st) != 0)
        return std::unexpected(std::string(VAULT_NOT_FOUND) + vault);
    if (!S_ISDIR(st.st_mode)) return std::unexpected(std::string(NOT_A_DIRECTORY) + vault);
    return {};
}

}  // namespace

std::expected<void, std::string> walk_vault_files(const std::string& vault, std::size_t threads,
                                                  platform::ParallelDirWalker& walker,
                                                  std::pmr::memory_resource& memory, const FoundFiles& found) {
    if (auto ok = check_vault_folder(vault); !ok) return ok;
    ParallelListingWalk walk(memory, found);
    walker.walk(vault, threads, walk);
    return {};
}

std::expected<VaultListing, std::string> list_vault_entries(std::string vault) {
    if (auto ok = check_vault_folder(vault); !ok) return std::unexpected(std::move(ok).error());

    ListingWalk walk;
    platform::DirWalker walker;
    walker.walk(vault, walk);
    VaultListing listing = std::move(walk.listing);
    read_statuses(vault, listing, walk.raw_paths);
    sort_newest_first(listing);
    std::sort(listing.unreadable.begin(), listing.unreadable.end());
    listing.unreadable.erase(std::unique(listing.unreadable.begin(), listing.unreadable.end()),
                             listing.unreadable.end());
    listing.root_readable = listing.unreadable.empty() || !listing.unreadable.front().empty();
    return listing;
}

std::string listing_json(const VaultListing& listing) {
    std::size_t estimate = 96;
    for (const auto& f : listing.files) estimate += f.path.size() + f.title.size() + 96;
    for (const auto& u : listing.unreadable) estimate += u.size() + 4;
    std::string out;
    // A large vault's answer has a mapping of its own (see platform/allocator.hpp), new for each
    // listing: its pages come in at once rather than a fault at a time.
    platform::reserve_prefaulted(out, estimate);
    platform::JsonRecord(out)
        .array("files", listing.files,
               [](std::string& o, const NoteEntry& f) {
                   platform::JsonRecord(o)
                       .string("path", f.path)
                       .string("title", f.title)
                       .number("modified", f.modified)
                       .number("size", f.size)
                       .boolean("ignored", f.ignored)
                       .close();
               })
        .strings("unreadable", listing.unreadable)
        .null("caseSensitive")
        .boolean("rootReadable", listing.root_readable)
        .close();
    return out;
}

std::string to_vault_relative(const std::filesystem::path& folder, const std::optional<std::filesystem::path>& path) {
    if (!path) return {};
    auto base = path_components(folder.native());
    auto full = path_components(path->native());
    if (full.size() < base.size() || !std::equal(base.begin(), base.end(), full.begin())) return {};
    std::string rel;
    for (std::size_t i = base.size(); i < full.size(); ++i) {
        if (!rel.empty()) rel.push_back('/');
        rel.append(full[i]);
    }
    return with_forward_slashes(platform::utf8_lossy(rel));
}

bool is_note_file(const std::filesystem::path& path) {
    auto parts = path_components(path.native());
    if (parts.empty()) return false;
    std::string_view name = parts.back();
    if (name == "/" || name == "..") return false;
    return name.front() != '.' && !name.ends_with(".ntmp") && platform::is_valid_utf8(name);
}

host::Answer vault_list(host::Call& call) {
    host::Args args(call);
    NORVEL_ARG(vault, args.string("vault"));
    return host::json_answer(
        call, "list task failed: ", [vault = std::move(vault)]() mutable -> std::expected<std::string, std::string> {
            auto listing = list_vault_entries(std::move(vault));
            if (!listing) return std::unexpected(std::move(listing).error());
            return listing_json(*listing);
        });
}

}  // namespace norvel::vault
