#include "shell/quick_note_file.hpp"

#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "platform/file_system.hpp"

namespace norvel::shell {

namespace {

bool is_json_whitespace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

std::optional<std::string> parse_quick_note_shortcut(std::string_view bytes) {
    const std::string fallback(DEFAULT_QUICK_NOTE_SHORTCUT);
    // The JSON reader takes a NUL byte for the end of its input, so "\"Ctrl+K\"\0junk" would pass
    // as one string; no JSON text holds a raw NUL, so such bytes are simply not a stored value.
    if (bytes.find('\0') != std::string_view::npos) return fallback;
    // Only a string or null can be a stored value: anything else is refused before the reader
    // builds it, so a large array or object in the file costs nothing at start.
    std::size_t first = 0;
    while (first < bytes.size() && is_json_whitespace(bytes[first])) ++first;
    if (first == bytes.size() || (bytes[first] != '"' && bytes[first] != 'n')) return fallback;
    // The reader takes only JSON whitespace around the one value and rejects trailing text; a
    // byte-order mark is not whitespace and was refused by the test above.
    nlohmann::json value = nlohmann::json::parse(bytes.begin(), bytes.end(), nullptr, false);
    if (value.is_discarded()) return fallback;
    if (value.is_null()) return std::nullopt;
    if (value.is_string()) return value.get<std::string>();
    return fallback;
}

std::optional<std::string> stored_quick_note_shortcut(host::App& app) {
    const std::string fallback(DEFAULT_QUICK_NOTE_SHORTCUT);
    auto dir = app.config_dir();
    if (!dir) return fallback;
    // Read without blocking and only from a regular file: a folder, a pipe or a device of that
    // name is a file that cannot be read, never a reason for start-up to wait or to fail.
    auto fd = platform::open_read((*dir / "quick-note-shortcut.json").string());
    if (!fd) return fallback;
    struct stat st;
    if (::fstat(fd->get(), &st) != 0 || !S_ISREG(st.st_mode)) return fallback;
    auto bytes = platform::read_all(fd->get());
    if (!bytes) return fallback;
    return parse_quick_note_shortcut(*bytes);
}

}  // namespace norvel::shell
