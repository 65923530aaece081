#pragma once
// The system-wide quick-note shortcut: which accelerator is registered, swapping it for
// another, the key handler and the two commands of the settings page.

#include <optional>
#include <string>

#include "host/api/app.hpp"
#include "host/api/call.hpp"
#include "host/api/global_shortcut.hpp"

namespace norvel::shell {

// Registers `accelerator` (none: no shortcut) in place of the one registered now. Fails with
// "Invalid shortcut", "Shortcut is unavailable" or "Could not replace shortcut", and then the
// previous registration stands.
host::Status replace_quick_note_shortcut(host::App& app, std::optional<std::string> accelerator);
std::optional<std::string> current_quick_note_shortcut(host::App& app);
void on_quick_note_shortcut(host::App& app, const platform::Accelerator& accelerator, host::ShortcutState state);

host::Answer get_quick_note_shortcut(host::Call& call);
host::Answer set_quick_note_shortcut(host::Call& call);

}  // namespace norvel::shell
