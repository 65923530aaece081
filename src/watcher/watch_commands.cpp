#include <array>

#include "watcher/commands.hpp"

namespace norvel::watcher {

std::span<const host::Command> watch_commands() {
    static constexpr std::array<host::Command, 0> commands{};
    return commands;
}

}  // namespace norvel::watcher
