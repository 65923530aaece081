#include "watcher/vault_snapshot.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <system_error>
#include <thread>
#include <vector>

#include "vault/ignore_rules.hpp"
#include "vault/listing.hpp"
#include "platform/parallel.hpp"

namespace norvel::watcher {

namespace {

constexpr std::size_t kReadPiece = 16384;
// Below this many files the threads cost more than they save.
constexpr std::size_t kParallelFrom = 512;
constexpr std::size_t kChunk = 64;

struct Slot {
    bool ok = false;
    FileFingerprint fingerprint;
};

void fingerprint_one(const std::string& full, const std::string& rel, const VaultSnapshot& previous,
                     std::vector<std::uint8_t>& buffer, Slot& slot) {
    struct stat st;
    if (::stat(full.c_str(), &st) != 0) return;
    FileFingerprint& f = slot.fingerprint;
    f.identity = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
    f.size = static_cast<std::uint64_t>(st.st_size);
    if (st.st_mtim.tv_nsec >= 0 && st.st_mtim.tv_nsec < 1'000'000'000)
        f.modified = FileTime{static_cast<std::int64_t>(st.st_mtim.tv_sec), static_cast<std::uint32_t>(st.st_mtim.tv_nsec)};
    if (auto it = previous.find(rel); it != previous.end()) {
        const FileFingerprint& before = it->second;
        if (before.modified == f.modified && before.size == f.size && before.identity == f.identity) {
            f.sha256 = before.sha256;
            slot.ok = true;
            return;
        }
    }
    auto digest = platform::sha256_file(full.c_str(), buffer);
    if (!digest) return;
    f.sha256 = *digest;
    slot.ok = true;
}

// Status and hash of every file; the result does not depend on how the work was split.
void fingerprint_all(const std::string& base, const std::vector<const std::string*>& files,
                     const VaultSnapshot& previous, std::vector<Slot>& slots) {
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        std::vector<std::uint8_t> buffer(kReadPiece);
        std::string full = base;
        for (;;) {
            std::size_t from = next.fetch_add(kChunk);
            if (from >= files.size()) return;
            std::size_t to = std::min(files.size(), from + kChunk);
            for (std::size_t i = from; i < to; ++i) {
                full.resize(base.size());
                full += *files[i];
                fingerprint_one(full, *files[i], previous, buffer, slots[i]);
            }
        }
    };
    platform::run_on_threads(files.size() >= kParallelFrom ? platform::threads_for(files.size(), 1, 8) : 1, work);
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
    std::vector<const std::string*> files;
    files.reserve(listing->files.size());
    for (const auto& entry : listing->files)
        if (!entry.ignored) files.push_back(&entry.path);

    std::string base = vault.native();
    if (base.empty() || base.back() != '/') base.push_back('/');
    std::vector<Slot> slots(files.size());
    fingerprint_all(base, files, previous, slots);

    VaultSnapshot next;
    next.reserve(files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (slots[i].ok) next.emplace(*files[i], slots[i].fingerprint);
        else unreadable.insert(*files[i]);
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
