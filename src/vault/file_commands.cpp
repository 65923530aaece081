#include <array>

#include "vault/commands.hpp"

namespace norvel::vault {

std::span<const host::Command> file_commands() {
    static constexpr std::array<host::Command, 0> commands{};
    return commands;
}

}  // namespace norvel::vault
