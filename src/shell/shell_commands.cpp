/*
 * Lists the shell's page commands as one static table, each row pairing the name a page sends with
 * how it runs and its handler; all twelve rows run synchronously, and the handlers live in the
 * window, quick-note shortcut, capture-note and host-command units included above.
 */
#include <array>

#include "shell/capture_note.hpp"
#include "shell/commands.hpp"
#include "shell/quick_note_shortcut.hpp"
#include "shell/windows.hpp"
// The host commands: opened files, saving, printing.
#include "shell/host_commands.hpp"

namespace norvel::shell {

// The array is static and constexpr, so the returned span refers to storage that lives for the
// whole program and callers may keep it.
std::span<const host::Command> shell_commands() {
    // Adding a command means declaring its handler in an included header and adding a row here.
    static constexpr std::array commands{
        host::Command{"open_in_new_window", host::Runs::sync, &open_in_new_window},
        host::Command{"take_opened_file", host::Runs::sync, &take_opened_file},
        host::Command{"take_opened_url", host::Runs::sync, &take_opened_url},
        host::Command{"save_file", host::Runs::sync, &save_file},
        host::Command{"print_note", host::Runs::sync, &print_note},
        host::Command{"set_default_md_handler", host::Runs::sync, &set_default_md_handler},
        host::Command{"open_quick_note", host::Runs::sync, &open_quick_note},
        host::Command{"focus_window_now", host::Runs::sync, &focus_window_now},
        host::Command{"get_quick_note_shortcut", host::Runs::sync, &get_quick_note_shortcut},
        host::Command{"set_quick_note_shortcut", host::Runs::sync, &set_quick_note_shortcut},
        host::Command{"show_capture_note", host::Runs::sync, &show_capture_note},
        host::Command{"take_capture_note", host::Runs::sync, &take_capture_note},
    };
    return commands;
}

}  // namespace norvel::shell
