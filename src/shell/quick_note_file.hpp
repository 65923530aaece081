#pragma once
// The stored quick-note accelerator in "quick-note-shortcut.json".

#include <optional>
#include <string>
#include <string_view>

#include "host/api/app.hpp"

namespace norvel::shell {

inline constexpr std::string_view DEFAULT_QUICK_NOTE_SHORTCUT = "Ctrl+Alt+N";

// What the stored file's bytes ask for: an accelerator, or none for a stored null. Anything
// that is not exactly one JSON string or null gives the default.
std::optional<std::string> parse_quick_note_shortcut(std::string_view bytes);

// The accelerator to register at start: read from the configuration folder, default on failure.
std::optional<std::string> stored_quick_note_shortcut(host::App& app);

}  // namespace norvel::shell
