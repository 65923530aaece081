#include <array>

#include "shell/commands.hpp"
#include "shell/host_commands.hpp"
#include "shell/windows.hpp"

namespace norvel::shell {

std::span<const host::Command> shell_commands() {
    static constexpr std::array commands{
        host::Command{"open_quick_note", host::Runs::sync, &open_quick_note},
        host::Command{"focus_window_now", host::Runs::sync, &focus_window_now},
        host::Command{"open_in_new_window", host::Runs::sync, &open_in_new_window},
        host::Command{"take_opened_file", host::Runs::sync, &take_opened_file},
        host::Command{"take_opened_url", host::Runs::sync, &take_opened_url},
        host::Command{"save_file", host::Runs::sync, &save_file},
        host::Command{"print_note", host::Runs::sync, &print_note},
        host::Command{"set_default_md_handler", host::Runs::sync, &set_default_md_handler},
    };
    return commands;
}

}  // namespace norvel::shell
