#include "vault/note_write.hpp"

#include <cerrno>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "host/api/command.hpp"
#include "platform/file_system.hpp"
#include "platform/json_text.hpp"
#include "vault/file_errors.hpp"
#include "vault/file_time.hpp"
#include "vault/path_guard.hpp"

namespace norvel::vault {

namespace {

std::unexpected<std::string> conflict(std::uint64_t current) {
    std::string text(CONFLICT_PREFIX);
    platform::append_json_uint(text, current);
    return std::unexpected(std::move(text));
}

// The note's current time when it is newer than the time the page last saw.
std::optional<std::uint64_t> newer_than(const platform::EntryAt& note, std::optional<std::uint64_t> expected) {
    if (!expected) return std::nullopt;
    auto st = platform::entry_status(note);
    if (!st) return std::nullopt;  // gone (or unreadable): nothing to protect, write anew
    std::uint64_t current = modified_ms(*st);
    if (current > *expected) return current;
    return std::nullopt;
}

// What a failed write leaves behind is removed again: its temporary file and the folders it made.
struct Cleanup {
    platform::UniqueFd folder;  // its own handle: the note's entry may be gone before this runs
    std::string temp;
    platform::MadeFolders made;
    bool armed = true;
    ~Cleanup() {
        if (!armed) return;
        if (!temp.empty()) ::unlinkat(folder.get(), temp.c_str(), 0);
        made.remove();
    }
};

}  // namespace

// Every step acts on the handle of the note's own folder, reached from the held vault folder: the
// folders made for the note, the temporary file, the flush and the rename.
std::expected<std::uint64_t, std::string> write_note_checked(std::string_view vault, std::string_view path,
                                                             std::string_view markdown,
                                                             std::optional<std::uint64_t> expected_mtime) {
    if (auto checked = resolve_vault_relative(vault, path); !checked) return std::unexpected(checked.error());
    auto held = hold_vault(vault);
    if (!held) return std::unexpected(std::move(held).error());

    Cleanup cleanup;
    // Folders are made only where none exist, and a note that does not exist has no time to
    // conflict with, so making them first changes nothing a conflict would have kept.
    auto note = platform::locate_beneath(*held, path, &cleanup.made);
    if (!note) return std::unexpected(guarded_failure(MKDIR_FAILED, note.error()));
    if (auto current = newer_than(*note, expected_mtime)) return conflict(*current);
    const int folder = note->dir();
    cleanup.folder = platform::UniqueFd(::fcntl(folder, F_DUPFD_CLOEXEC, 0));

    std::string temp = note->name();
    while (temp.size() > 1 && temp.back() == '/') temp.pop_back();
    temp += TEMP_NOTE_SUFFIX;
    auto tmp_failed = [](const platform::SystemError& e) {
        return std::unexpected(failure_text("tmp write failed: ", e));
    };
    if (temp.find('\0') != std::string::npos) return tmp_failed({0, platform::NUL_IN_PATH});
    // Made afresh rather than truncated, so that a link, pipe or second hard link that happens to
    // carry the temporary name can neither redirect the write nor block it.
    ::unlinkat(folder, temp.c_str(), 0);
    int fd = ::openat(folder, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return tmp_failed({errno, {}});
    platform::UniqueFd file(fd);
    cleanup.temp = temp;
    if (auto w = platform::write_all(file.get(), markdown); !w) return tmp_failed(w.error());
    // The text must be on the disk before the rename makes it the note.
    if (auto s = platform::data_sync(file.get()); !s) return tmp_failed(s.error());
    struct stat written;
    if (::fstat(file.get(), &written) != 0) {
        return std::unexpected(failure_text("stat after write failed: ", platform::SystemError{errno, {}}));
    }
    if (auto c = file.close(); !c) return tmp_failed(c.error());

    // Another program may have saved the note while this one was writing.
    if (auto current = newer_than(*note, expected_mtime)) return conflict(*current);

    if (::renameat(folder, temp.c_str(), folder, note->name().c_str()) != 0) {
        return std::unexpected(failure_text(RENAME_FAILED, platform::SystemError{errno, {}}));
    }
    cleanup.armed = false;

    // The rename and any folders made for the note last only once their folders are flushed.
    if (auto s = platform::sync_folder(folder); !s) return std::unexpected(failure_text(RENAME_FAILED, s.error()));
    if (auto s = cleanup.made.sync_parents(); !s) return std::unexpected(failure_text(RENAME_FAILED, s.error()));
    // The time of the file just written, even if the path is replaced again at once.
    return modified_ms(written);
}

std::expected<std::string, std::string> mtime_result_for_ipc(const std::expected<std::uint64_t, std::string>& outcome) {
    if (!outcome) return std::unexpected(outcome.error());
    std::string number;
    platform::append_json_uint(number, *outcome);
    return number;
}

host::Answer vault_write(host::Call& call) {
    host::Args args(call);
    NORVEL_ARG(vault, args.string("vault"));
    NORVEL_ARG(path, args.string("path"));
    NORVEL_ARG(markdown, args.string("markdown"));
    NORVEL_ARG(expected_mtime, args.optional_u64("expectedMtime"));
    return host::json_answer(mtime_result_for_ipc(write_note_checked(vault, path, markdown, expected_mtime)));
}

}  // namespace norvel::vault
