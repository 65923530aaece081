#include "shell/dispatch.hpp"

namespace norvel::shell {

// Supplies no extra commands unless a strong definition is linked in.
[[gnu::weak]] std::span<const host::Command> extra_commands() { return {}; }

}  // namespace norvel::shell
