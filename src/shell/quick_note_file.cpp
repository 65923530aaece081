#include "shell/quick_note_file.hpp"

#include <fstream>
#include <iterator>

#include <nlohmann/json.hpp>

namespace norvel::shell {

std::optional<std::string> parse_quick_note_shortcut(std::string_view bytes) {
    const std::string fallback(DEFAULT_QUICK_NOTE_SHORTCUT);
    if (bytes.starts_with("\xEF\xBB\xBF")) return fallback;  // a byte-order mark is not JSON whitespace
    // The JSON reader takes only JSON whitespace around the one value and rejects trailing text.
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
    std::ifstream in(*dir / "quick-note-shortcut.json", std::ios::binary);
    if (!in) return fallback;
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return fallback;
    return parse_quick_note_shortcut(bytes);
}

}  // namespace norvel::shell
