#include "vault/listing.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <functional>

#include "host/api/app.hpp"
#include "host/api/command.hpp"
#include "platform/beneath.hpp"
#include "platform/dir_walker.hpp"
#include "platform/gitignore.hpp"
#include "platform/json_text.hpp"
#include "platform/parallel.hpp"
#include "platform/path_text.hpp"
#include "platform/utf8.hpp"
#include "vault/file_time.hpp"

namespace norvel::vault {

namespace {

using platform::path_components;
using platform::with_forward_slashes;

// One walk gives what a rule walk and a listing walk would give together: a folder whose name
// the listing skips is never entered (nothing below it can be listed, and its rules could only
// apply below it), a folder the rules exclude is still entered but its files come out ignored
// and its own rule files are not read (nothing below an excluded folder is re-included).
class ListingWalk : public platform::WalkVisitor {
public:
    VaultListing listing;
    std::vector<std::string> raw_paths;  // per file: its path as on disk when that differs from `path`
    // When set, each file goes here as the walk meets it instead of into `listing`.
    std::function<void(WalkedFile, int folder)> on_file;

    void opened(const platform::WalkFolder& folder) override {
        if (folder_excluded(folder.depth()) || !folder.contains(".gitignore")) return;
        auto rules = platform::read_gitignore(folder.fd(), ".gitignore");
        // A rule file that cannot be read adds no rules; malformed patterns match nothing.
        if (!rules || rules->empty()) return;
        rule_sets_.push_back({folder.depth(), folder.path().size(), std::move(*rules)});
    }

    void left(const platform::WalkFolder& folder) override {
        while (!rule_sets_.empty() && rule_sets_.back().depth == folder.depth()) rule_sets_.pop_back();
    }

    bool visit(const platform::WalkEntry& e) override {
        if (!is_listable_name(e.name)) return false;
        if (e.type != platform::EntryType::file && e.type != platform::EntryType::directory) return false;
        bool is_dir = e.type == platform::EntryType::directory;
        bool excluded = folder_excluded(e.depth - 1) || excluded_by_rules(e.path, is_dir);
        if (is_dir) {
            // Recorded by depth rather than cleared on leaving the folder: a folder that cannot
            // be opened is never left, and its verdict must not pass to what the walk meets next.
            if (excluded_dirs_.size() <= e.depth) excluded_dirs_.resize(e.depth + 1);
            excluded_dirs_[e.depth] = excluded;
            return true;
        }
        if (on_file) {
            on_file({with_forward_slashes(e.path), std::string(e.path), std::string(e.name), excluded}, e.parent_fd);
            return false;
        }
        // Time and size come later, from several threads at once (read_statuses).
        std::string path = with_forward_slashes(e.path);
        raw_paths.emplace_back(path == e.path ? std::string() : std::string(e.path));
        listing.files.push_back({std::move(path), std::string(e.name), 0, 0, excluded});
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

    struct RuleSet {
        std::size_t depth;     // of the folder holding the file
        std::size_t base_len;  // length of that folder's path
        platform::GitignoreRules rules;
    };

    // The nearest folder with a matching pattern decides.
    bool excluded_by_rules(std::string_view path, bool is_dir) const {
        for (auto it = rule_sets_.rbegin(); it != rule_sets_.rend(); ++it) {
            std::string_view below = path.substr(it->base_len == 0 ? 0 : it->base_len + 1);
            auto m = it->rules.match(below, is_dir);
            if (m != platform::IgnoreMatch::none) return m == platform::IgnoreMatch::ignore;
        }
        return false;
    }

    std::vector<RuleSet> rule_sets_;
    std::vector<bool> excluded_dirs_;  // by depth: the verdict of the folder last visited there
};

// Reads every listed file's own status (links not followed). On a large vault the status
// queries are most of the listing's cost, and they are independent, so several threads share
// them; a file whose status cannot be read moves to "unreadable".
void read_statuses(const std::string& vault, VaultListing& listing, const std::vector<std::string>& raw_paths) {
    auto& files = listing.files;
    const std::size_t n = files.size();
    int root = ::open(vault.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    std::vector<std::uint8_t> failed(n, 0);
    std::atomic<std::size_t> next{0};
    constexpr std::size_t kBlock = 256;
    auto work = [&] {
        std::string joined;
        // The walk met no link on the way to a file, so a folder that is one now has been swapped
        // since: the file is not looked at through it.
        platform::FolderCursor folders(root);
        for (;;) {
            std::size_t begin = next.fetch_add(kBlock, std::memory_order_relaxed);
            if (begin >= n) return;
            for (std::size_t i = begin, end = std::min(n, begin + kBlock); i < end; ++i) {
                const std::string& rel = raw_paths[i].empty() ? files[i].path : raw_paths[i];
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
            listing.unreadable.push_back(std::move(files[i].path));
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

std::expected<void, std::string> check_vault_folder(const std::string& vault) {
    struct stat st;
    // A NUL would cut the path short and name another folder.
    if (vault.find('\0') != std::string::npos || ::stat(vault.c_str(), &st) != 0)
        return std::unexpected(std::string(VAULT_NOT_FOUND) + vault);
    if (!S_ISDIR(st.st_mode)) return std::unexpected(std::string(NOT_A_DIRECTORY) + vault);
    return {};
}

}  // namespace

std::expected<void, std::string> walk_vault_files(const std::string& vault,
                                                  const std::function<void(WalkedFile, int folder)>& found) {
    if (auto ok = check_vault_folder(vault); !ok) return ok;
    ListingWalk walk;
    walk.on_file = found;
    platform::DirWalker walker;
    walker.walk(vault, walk);
    return {};
}

std::expected<VaultListing, std::string> list_vault_entries(std::string vault) {
    if (auto ok = check_vault_folder(vault); !ok) return std::unexpected(std::move(ok).error());

    ListingWalk walk;
    platform::DirWalker walker;
    walker.walk(vault, walk);
    VaultListing listing = std::move(walk.listing);
    read_statuses(vault, listing, walk.raw_paths);

    std::stable_sort(listing.files.begin(), listing.files.end(),
                     [](const NoteEntry& a, const NoteEntry& b) { return a.modified > b.modified; });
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
    out.reserve(estimate);
    out += "{\"files\":[";
    bool first = true;
    for (const auto& f : listing.files) {
        if (!first) out.push_back(',');
        first = false;
        out += "{\"path\":";
        platform::append_json_string(out, f.path);
        out += ",\"title\":";
        platform::append_json_string(out, f.title);
        out += ",\"modified\":";
        platform::append_json_uint(out, f.modified);
        out += ",\"size\":";
        platform::append_json_uint(out, f.size);
        out += f.ignored ? ",\"ignored\":true}" : ",\"ignored\":false}";
    }
    out += "],\"unreadable\":[";
    first = true;
    for (const auto& u : listing.unreadable) {
        if (!first) out.push_back(',');
        first = false;
        platform::append_json_string(out, u);
    }
    out += "],\"caseSensitive\":null,\"rootReadable\":";
    out += listing.root_readable ? "true}" : "false}";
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

}  // namespace norvel::vault
