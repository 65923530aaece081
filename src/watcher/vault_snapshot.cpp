#include "watcher/vault_snapshot.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <memory_resource>
#include <set>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/beneath.hpp"
#include "platform/parallel.hpp"
#include "platform/sha256.hpp"
#include "vault/ignore_rules.hpp"
#include "vault/listing.hpp"

namespace norvel::watcher {

namespace {

constexpr std::size_t READ_PIECE = 16384;
// Below this many files the threads cost more than they save.
constexpr std::size_t PARALLEL_FROM = 512;
constexpr std::size_t CHUNK = 64;

struct Slot {
    bool ok = false;
    FileFingerprint fingerprint;
};

// The file is reached from the vault folder's handle through no link: the listing found it so,
// and a folder swapped for a link since might lead out of the vault.
void fingerprint_one(platform::FolderCursor& folders, const std::pmr::string& rel, const VaultSnapshot& previous,
                     std::vector<std::uint8_t>& buffer, Slot& slot) {
    auto [dir, name] = folders.holder(rel);
    if (dir < 0) return;
    struct stat st;
    if (::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISLNK(st.st_mode)) return;
    FileFingerprint& f = slot.fingerprint;
    f.identity = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
    f.size = static_cast<std::uint64_t>(st.st_size);
    if (st.st_mtim.tv_nsec >= 0 && st.st_mtim.tv_nsec < 1'000'000'000)
        f.modified = FileTime{static_cast<std::int64_t>(st.st_mtim.tv_sec),
                              static_cast<std::uint32_t>(st.st_mtim.tv_nsec)};
    if (auto it = previous.find(std::string(rel)); it != previous.end()) {
        const FileFingerprint& before = it->second;
        if (before.modified == f.modified && before.size == f.size && before.identity == f.identity) {
            f.sha256 = before.sha256;
            slot.ok = true;
            return;
        }
    }
    int fd;
    // A file swapped for a pipe or device since it was listed must not block the caller forever.
    do fd = ::openat(dir, name, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) return;
    platform::UniqueFd file(fd);
    auto digest = platform::sha256_open_file(file.get(), buffer);
    if (!digest) return;
    f.sha256 = *digest;
    slot.ok = true;
}

// Status and hash of every file; the result does not depend on how the work was split.
void fingerprint_all(int vault_fd, const std::vector<const std::pmr::string*>& files, const VaultSnapshot& previous,
                     std::vector<Slot>& slots) {
    // Taken folder by folder (the listing comes sorted by time), so that each thread opens each
    // folder about once.
    auto parent = [](const std::pmr::string& path) {
        const std::size_t slash = path.rfind('/');
        return std::string_view(path).substr(0, slash == std::string::npos ? 0 : slash);
    };
    std::unordered_map<std::string_view, std::uint32_t> folder_ids;
    std::vector<std::uint32_t> folder_of(files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
        folder_of[i] =
            folder_ids.try_emplace(parent(*files[i]), static_cast<std::uint32_t>(folder_ids.size())).first->second;
    }
    std::vector<std::size_t> start(folder_ids.size() + 1, 0);
    for (std::uint32_t id : folder_of) ++start[id + 1];
    for (std::size_t f = 1; f < start.size(); ++f) start[f] += start[f - 1];
    std::vector<std::size_t> order(files.size());
    for (std::size_t i = 0; i < files.size(); ++i) order[start[folder_of[i]]++] = i;
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        std::vector<std::uint8_t> buffer(READ_PIECE);
        platform::FolderCursor folders(vault_fd);
        for (;;) {
            std::size_t from = next.fetch_add(CHUNK);
            if (from >= files.size()) return;
            std::size_t to = std::min(files.size(), from + CHUNK);
            for (std::size_t k = from; k < to; ++k) {
                const std::size_t i = order[k];
                fingerprint_one(folders, *files[i], previous, buffer, slots[i]);
            }
        }
    };
    platform::run_on_threads(files.size() >= PARALLEL_FROM ? platform::threads_for(files.size(), 1, 8) : 1, work);
}

// True when `path` is, or lies below, a path the scan could not read ("" is the whole vault).
bool covered(const std::set<std::string, std::less<>>& unreadable, const std::string& path) {
    if (unreadable.empty()) return false;
    if (unreadable.contains(std::string_view{})) return true;
    for (std::size_t cut = path.find('/'); cut != std::string::npos; cut = path.find('/', cut + 1))
        if (unreadable.contains(std::string_view(path).substr(0, cut))) return true;
    return unreadable.contains(path);
}

}  // namespace

std::expected<VaultSnapshot, std::string> take_vault_snapshot(const std::filesystem::path& vault,
                                                              const VaultSnapshot& previous) {
    auto listing = vault::list_vault_entries(vault.string());
    if (!listing) return std::unexpected(std::move(listing).error());

    std::set<std::string, std::less<>> unreadable(listing->unreadable.begin(), listing->unreadable.end());
    std::vector<const std::pmr::string*> files;
    files.reserve(listing->files.size());
    for (const auto& entry : listing->files)
        if (!entry.ignored) files.push_back(&entry.path);

    // A vault folder that cannot be opened now leaves every file unread this time.
    platform::UniqueFd vault_fd(::open(vault.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    std::vector<Slot> slots(files.size());
    fingerprint_all(vault_fd.get(), files, previous, slots);

    VaultSnapshot next;
    next.reserve(files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (slots[i].ok) next.emplace(*files[i], slots[i].fingerprint);
        else unreadable.emplace(*files[i]);
    }

    // A file this scan did not see, because it could not be read or has just become ignored,
    // keeps its last fingerprint rather than counting as removed. A file the scan did read keeps
    // its fresh fingerprint.
    vault::IgnoreRuleCache rules(vault);
    for (const auto& [path, fingerprint] : previous) {
        if (next.contains(path)) continue;
        bool keep = covered(unreadable, path);
        if (!keep) {
            auto ignored = vault::is_path_ignored(rules, path);
            keep = !ignored || *ignored;
        }
        if (keep) next.emplace(path, fingerprint);
    }
    return next;
}

}  // namespace norvel::watcher
