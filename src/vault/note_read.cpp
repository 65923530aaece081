#include "vault/note_read.hpp"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>

#include "platform/file_system.hpp"
#include "platform/json_record.hpp"
#include "platform/utf8.hpp"
#include "vault/answers.hpp"
#include "vault/file_errors.hpp"
#include "vault/file_time.hpp"
#include "vault/path_guard.hpp"

namespace norvel::vault {

namespace {

// The file the path names, opened below the held vault folder without blocking on a pipe or
// device; a link is followed only while it stays inside the vault.
std::expected<platform::UniqueFd, std::string> open_guarded(std::string_view vault, std::string_view path) {
    if (auto checked = resolve_vault_relative(vault, path); !checked) return std::unexpected(checked.error());
    auto held = hold_vault(vault);
    if (!held) return std::unexpected(std::move(held).error());
    auto file = platform::open_beneath(*held, path, O_RDONLY | O_NONBLOCK);
    if (!file) return std::unexpected(guarded_failure("read failed: ", file.error()));
    return std::move(*file);
}

}  // namespace

std::expected<NoteText, std::string> read_note(std::string_view vault, std::string_view path) {
    auto file = open_guarded(vault, path);
    if (!file) return std::unexpected(std::move(file).error());
    auto text = platform::read_all(file->get());
    if (!text) return std::unexpected(failure_text("read failed: ", text.error()));
    if (!platform::is_valid_utf8(*text))
        return std::unexpected(std::string("read failed: stream did not contain valid UTF-8"));
    // The status of the file that was read, not of whatever the path names a moment later, so a
    // note replaced meanwhile cannot pair its new time with the old text.
    struct stat st;
    if (::fstat(file->get(), &st) != 0) {
        return std::unexpected(failure_text("stat failed: ", platform::SystemError{errno, {}}));
    }
    return NoteText{std::string(path), std::move(*text), modified_ms(st)};
}

std::string to_json(const NoteText& note) {
    std::string out;
    out.reserve(note.markdown.size() + note.path.size() + 64);
    platform::JsonRecord(out)
        .string("path", note.path)
        .string("markdown", note.markdown)
        .number("modified", note.modified)
        .close();
    return out;
}

std::expected<std::vector<std::uint8_t>, std::string> read_vault_bytes(std::string_view vault, std::string_view path) {
    auto file = open_guarded(vault, path);
    if (!file) return std::unexpected(std::move(file).error());
    auto bytes = platform::read_all_bytes(file->get());
    if (!bytes) return std::unexpected(failure_text("read failed: ", bytes.error()));
    return std::move(*bytes);
}

host::Answer vault_read(host::Call& call) {
    host::Args args(call);
    NORVEL_ARG(vault, args.string("vault"));
    NORVEL_ARG(path, args.string("path"));
    return answer_json(read_note(vault, path), [](const NoteText& note) { return to_json(note); });
}

host::Answer vault_read_bytes(host::Call& call) {
    host::Args args(call);
    NORVEL_ARG(vault, args.string("vault"));
    NORVEL_ARG(path, args.string("path"));
    auto bytes = read_vault_bytes(vault, path);
    if (!bytes) return host::Answer::error(bytes.error());
    return host::Answer::raw(std::move(*bytes));
}

}  // namespace norvel::vault
