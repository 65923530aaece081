#include <array>

#include "shell/commands.hpp"
#include "shell/windows.hpp"

namespace norvel::shell {

std::span<const host::Command> shell_commands() {
    static constexpr std::array commands{
        host::Command{"open_quick_note", host::Runs::sync, &open_quick_note},
        host::Command{"focus_window_now", host::Runs::sync, &focus_window_now},
    };
    return commands;
}

}  // namespace norvel::shell
