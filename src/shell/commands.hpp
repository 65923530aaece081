#pragma once
#include <span>

#include "host/api/command.hpp"

namespace norvel::shell {

// The desktop shell's own commands (windows, capture, shortcut, host commands).
std::span<const host::Command> shell_commands();

}  // namespace norvel::shell
