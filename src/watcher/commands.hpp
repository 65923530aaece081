#pragma once
#include <span>

#include "host/api/command.hpp"

namespace norvel::watcher {

// vault_watch_start and vault_watch_stop.
std::span<const host::Command> watch_commands();

}  // namespace norvel::watcher
