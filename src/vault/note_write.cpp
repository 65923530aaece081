#include "vault/note_write.hpp"

#include <cerrno>
#include <vector>

#include <sys/stat.h>

#include "platform/file_system.hpp"
#include "platform/json_text.hpp"
#include "vault/file_errors.hpp"
#include "vault/file_time.hpp"
#include "vault/path_guard.hpp"

namespace norvel::vault {

namespace {

namespace fs = platform;

std::unexpected<std::string> conflict(std::uint64_t current) {
    std::string text(CONFLICT_PREFIX);
    platform::append_json_uint(text, current);
    return std::unexpected(std::move(text));
}

// The note's current time when it is newer than the time the page last saw.
std::optional<std::uint64_t> newer_than(const std::string& note, std::optional<std::uint64_t> expected) {
    if (!expected) return std::nullopt;
    auto st = fs::status(note);
    if (!st) return std::nullopt;  // gone (or unreadable): nothing to protect, write anew
    std::uint64_t current = modified_ms(*st);
    if (current > *expected) return current;
    return std::nullopt;
}

// What a failed write leaves behind is removed again: its temporary file and the folders it made.
struct Cleanup {
    std::string temp;
    std::vector<std::string> made_folders;
    bool armed = true;
    ~Cleanup() {
        if (!armed) return;
        if (!temp.empty()) (void)fs::unlink(temp);
        fs::remove_directories(made_folders);
    }
};

std::string folder_of(const std::string& path) {
    std::string folder = fs::parent_path(path);
    return folder.empty() ? std::string(".") : folder;
}

}  // namespace

std::expected<std::uint64_t, std::string> write_note_checked(std::string_view vault, std::string_view path,
                                                             std::string_view markdown,
                                                             std::optional<std::uint64_t> expected_mtime) {
    auto resolved = guard_vault_path(vault, path);
    if (!resolved) return std::unexpected(std::move(resolved).error());
    const std::string& note = *resolved;

    if (auto current = newer_than(note, expected_mtime)) return conflict(*current);

    const std::string folder = folder_of(note);
    auto made = fs::create_directories(folder);
    if (!made) return std::unexpected(failure_text("mkdir failed: ", made.error()));
    Cleanup cleanup{{}, std::move(*made)};

    std::string temp = note;
    while (temp.size() > 1 && temp.back() == '/') temp.pop_back();
    temp += TEMP_NOTE_SUFFIX;
    // Made afresh rather than truncated, so that a link, pipe or second hard link that happens to
    // carry the temporary name can neither redirect the write nor block it.
    (void)fs::unlink(temp);
    auto file = fs::create_exclusive(temp, 0666);
    if (!file) return std::unexpected(failure_text("tmp write failed: ", file.error()));
    cleanup.temp = temp;
    auto tmp_failed = [](const platform::SystemError& e) {
        return std::unexpected(failure_text("tmp write failed: ", e));
    };
    if (auto w = fs::write_all(file->get(), markdown); !w) return tmp_failed(w.error());
    // The text must be on the disk before the rename makes it the note.
    if (auto s = fs::data_sync(file->get()); !s) return tmp_failed(s.error());
    struct stat written;
    if (::fstat(file->get(), &written) != 0) {
        return std::unexpected(failure_text("stat after write failed: ", platform::SystemError{errno, {}}));
    }
    if (auto c = file->close(); !c) return tmp_failed(c.error());

    // Another program may have saved the note while this one was writing.
    if (auto current = newer_than(note, expected_mtime)) return conflict(*current);

    if (auto r = fs::rename(temp, note); !r) return std::unexpected(failure_text("rename failed: ", r.error()));
    cleanup.armed = false;

    // The rename and any folders made for the note last only once their folders are flushed.
    if (auto s = fs::sync_directory(folder); !s) return std::unexpected(failure_text("rename failed: ", s.error()));
    for (auto it = cleanup.made_folders.rbegin(); it != cleanup.made_folders.rend(); ++it) {
        if (auto s = fs::sync_directory(folder_of(*it)); !s) {
            return std::unexpected(failure_text("rename failed: ", s.error()));
        }
    }
    // The time of the file just written, even if the path is replaced again at once.
    return modified_ms(written);
}

std::expected<std::string, std::string> mtime_result_for_ipc(const std::expected<std::uint64_t, std::string>& outcome) {
    if (!outcome) return std::unexpected(outcome.error());
    std::string number;
    platform::append_json_uint(number, *outcome);
    return number;
}

}  // namespace norvel::vault
